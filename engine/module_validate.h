#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzt {

struct ModuleProblem {
  size_t offset;        // byte offset in the module where the problem lies
  std::string message;  // what is wrong, in plain words
};

// Checks every rule a module must follow for the engine to play it safely:
// signature, counts, types, processing order, connection indices, record
// bounds, the PolySynth's track count, tempo bytes and the frames per tick of every tick.
// Returns the problems found, in file order; empty means valid. Checking
// stops at the first problem that makes the rest unreadable: a broken type
// list or record leaves the records after it unchecked, since where they
// start is no longer known.
std::vector<ModuleProblem> ValidateModule(const uint8_t* data, size_t size);

}  // namespace kzt
