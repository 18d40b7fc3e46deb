#pragma once
// Compiles a song source into module bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/lexer.h"

namespace kzt::song {

// One pattern placed by an `arrange` row: it plays on `machine` from tick
// `startTick` for `lengthTicks` ticks (its length times its repeat count).
struct PlacedPattern {
  int machine = 0;
  std::string pattern;
  int64_t startTick = 0;
  int64_t lengthTicks = 0;
};

struct CompiledSong {
  std::vector<uint8_t> module;
  std::vector<std::string> machineNames;  // by machine index; "master" first
  int64_t barTicks = 0;                   // ticks per bar
  std::vector<PlacedPattern> placements;  // in source order
};

// Compiles `text`. On success fills `song` and returns true; otherwise
// appends every problem found, in source order, to `errors` and leaves
// `song` untouched. A module produced here always passes ValidateModule.
bool CompileSong(std::string_view text, CompiledSong* song, std::vector<Diagnostic>* errors);

}  // namespace kzt::song
