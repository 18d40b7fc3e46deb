#pragma once
// What the rendering commands share: reading a module file or compiling a
// song source, naming machines, solo and mute, rendering into memory.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "song/compiler.h"

namespace kzt::tool {

struct SongInput {
  std::vector<uint8_t> module;
  std::vector<std::string> names;  // by machine index
  bool fromSource = false;         // compiled from a song source
  std::string sourceText;          // the source, when there is one
  int64_t barTicks = 0;            // the source's bar; 4 beats of the header's TPB for a module
  std::vector<song::PlacedPattern> placements;
};

// Reads and validates a module or reads and compiles a song source from
// `bytes` read from `path`, printing the module's first problem or every
// mistake of the source to stderr. Returns kExitOk or
// the status to exit with.
int LoadSongInput(const std::string& path, std::vector<uint8_t> bytes, SongInput* input);

// Reads the file at `path`, then as LoadSongInput.
int ReadSongInput(const std::string& path, SongInput* input);

// Resolves the comma-separated machine lists of --solo and --mute (indices
// or names, `names` by machine index) into the route mask of `module` (see
// SoloAndMuteMask). Prints the known names on an unknown one and returns
// kExitUsage; kExitOk otherwise.
int ResolveSoloAndMute(const std::vector<uint8_t>& module, const std::vector<std::string>& names,
                       const std::string& soloList, const std::string& muteList, const char* command,
                       const std::string& path, RouteMask* routes);

// Renders `ticks` ticks of a set-up engine with one block per tick into
// interleaved 16-bit samples, as the renderer writes them. `tickStartFrame`
// receives the first frame of every tick and, last, the total frame count.
void RenderToMemory(Engine& engine, const RouteMask& routes, int64_t ticks, std::vector<int16_t>* samples,
                    std::vector<size_t>* tickStartFrame);

// The routing graph in Graphviz DOT.
std::string RoutingGraphDot(const SongInput& input);

}  // namespace kzt::tool
