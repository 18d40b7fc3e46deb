#pragma once
// Writes a song source for a module.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kzt::song {

// A song source that compiles back to exactly the bytes of `module`, which
// must pass ValidateModule. Machines get the names GeneratedMachineName
// gives; each machine's rows are cut into bar-long patterns (identical bars
// share a pattern) or, for a machine with only a few rows that change
// anything, into `set` lines. The bar length is the one, among a few usual
// ones, that gives the shortest text.
std::string DecompileModule(const uint8_t* module, size_t size);

}  // namespace kzt::song
