#pragma once
// Helpers shared by the unit tests: engines built from hand-made modules and
// drivers that render them the way the programs do.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/module_builder.h"

namespace kzt::test {

// An engine set up from module bytes that it keeps alive.
struct TestEngine {
  explicit TestEngine(std::vector<uint8_t> moduleBytes);
  ~TestEngine() { ReleaseEngine(engine); }
  std::vector<uint8_t> bytes;
  Engine engine;
};

// Runs the driver contract for `ticks` ticks: AdvanceTick, then blocks of at
// most `blockFrames` frames (0: one block per tick). Returns the interleaved
// float output of every block.
std::vector<float> RenderTicks(Engine& engine, int ticks, int blockFrames = 0, const RouteMask& routes = RouteMask());


// Rows given row by row, laid out column-major as a module stores a pattern
// (byte j of row i at i + j * rows.size()); every row as long as the first.
std::vector<uint8_t> ColumnMajor(const std::vector<std::vector<uint8_t>>& rows);

// The largest magnitude among the samples, or NaN when any sample is not
// finite (a NaN or an infinity anywhere spoils the whole sound).
float FinitePeak(const std::vector<float>& samples);

// Same, converted to 16-bit samples.
std::vector<int16_t> RenderTicksPcm(Engine& engine, int ticks, int blockFrames = 0);

// Path of a built program (renderer, kzt) and of the source tree.
std::string BinaryPath(const std::string& name);
std::string SourcePath(const std::string& relative);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the test program ends.
std::string MakeTempDir();
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// A small valid module: master (one entry: volume 255, TPB 9, BPM 130), a
// PolySynth with two tracks and four rows, a Filter; 1 -> 2 -> 0. Offsets:
// BPM 4, TPB 5, N 10, types 11..13, order 14..16, C 17, connections 18..23,
// master record 24 (L 24, volume 26, TPB 27, BPM 28), PolySynth record 29
// (R 33, T 35, pattern 36..111), Filter record 112 (pattern 119..121), end 122.
std::vector<uint8_t> SmallModule();
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

struct CommandResult {
  int status;          // exit status, or -1 when the program did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};
struct RunOptions {
  std::string workDir;                   // run there when not empty
  long long fileSizeLimit = -1;          // RLIMIT_FSIZE in bytes (writes beyond it fail)
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::string stdoutPath;                // standard output goes here (e.g. /dev/full) when not empty
};
// Runs a program with arguments (no shell), standard input from /dev/null.
CommandResult RunProgram(const std::vector<std::string>& argv, const std::string& workDir = "");
CommandResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

}  // namespace kzt::test
