#pragma once
// Compiles a song source into module bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/lexer.h"

namespace kzt::song {

struct CompiledSong {
  std::vector<uint8_t> module;
  std::vector<std::string> machineNames;  // by machine index; "master" first
};

// Compiles `text`. On success fills `song` and returns true; otherwise
// appends every problem found, in source order, to `errors` and leaves
// `song` untouched. A module produced here always passes ValidateModule.
bool CompileSong(std::string_view text, CompiledSong* song, std::vector<Diagnostic>* errors);

}  // namespace kzt::song
