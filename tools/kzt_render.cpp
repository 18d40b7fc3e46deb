// kzt render MODULE|SONG [-o OUT.wav] [--ticks N] [--block N] [--threads N] [--solo NAMES] [--mute NAMES]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/module_format.h"
#include "engine/threaded_walk.h"
#include "renderer/wav_writer.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_options.h"

namespace kzt::tool {
namespace {

constexpr char kUsage[] =
    "usage: kzt render MODULE|SONG [-o OUT.wav] [--ticks N] [--block N] [--threads N]\n"
    "                              [--solo NAME[,NAME...]] [--mute NAME[,NAME...]]\n"
    "Validates MODULE (or compiles the song source SONG), then renders it to a\n"
    "16-bit stereo 44 100 Hz WAV file with the same engine and writer as the\n"
    "renderer program.\n"
    "  -o OUT.wav   output file (default: the input with its extension replaced by .wav;\n"
    "               '-': standard output)\n"
    "  --ticks N    render N ticks instead of the module's song length\n"
    "  --block N    render each tick as blocks of at most N frames (1..88200),\n"
    "               as a live player splits ticks; default: one block per tick\n"
    "  --threads N  render each block's machines on N threads (1..64), with the\n"
    "               same output as one; default: one per core\n"
    "  --solo NAMES hear only these machines: every generator whose sound does not\n"
    "               reach one of them is muted\n"
    "  --mute NAMES the output of these machines is not routed on\n"
    "A machine is named by its index, by its name in SONG, or, for a module, by\n"
    "the name 'kzt decompile' gives it: type and index, like poly1, drum2, delay5.\n";

}  // namespace

int RenderCommand(int argc, char** argv) {
  std::string modulePath, outputPath, soloList, muteList;
  long long ticks = -1, block = 0, threads = DefaultThreadsOption();
  const int parsed = CommandLine("render", kUsage, "MODULE")
                         .Text("-o", &outputPath, "-o needs a file name")
                         .Count("--ticks", 0, 1LL << 31, &ticks, "--ticks needs a number of ticks")
                         .Count("--block", 1, kMixBufferFrames, &block, "--block needs a number of frames from 1 to 88200")
                         .Count("--threads", 1, kMaxRenderThreads, &threads, "--threads needs a number from 1 to 64")
                         .SoloAndMute(&soloList, &muteList)
                         .Parse(argc, argv, &modulePath);
  if (parsed != CommandLine::kGoOn) return parsed;
  if (outputPath.empty()) outputPath = ReplaceExtension(modulePath, ".wav");

  SongInput input;
  const int loaded = ReadSongInput(modulePath, &input);
  if (loaded != kExitOk) return loaded;

  auto engine = std::make_unique<Engine>();
  SetupEngine(*engine, input.module.data());
  if (ticks < 0) ticks = engine->SongLength > 0 ? engine->SongLength : 0;
  RouteMask routes;
  const int routed = ResolveSoloAndMute(input.module, input.names, soloList, muteList, "render", modulePath, &routes);
  if (routed != kExitOk) return routed;
  SetRenderThreads(*engine, static_cast<int>(threads));

  AtomicOutput output;
  std::string error;
  if (!output.Open(outputPath, &error)) {
    PrintWriteFailure("render", outputPath, error);
    return kExitFailure;
  }
  const bool showProgress = isatty(STDERR_FILENO);
  const auto progress = [showProgress](int q) {
    if (!showProgress) return;
    std::fprintf(stderr, "\rrendering [%.*s%.*s]", q, "************************************************************",
                 60 - q, "............................................................");
  };
  progress(0);
  const bool ok = RenderWav(*engine, output, ticks, static_cast<int>(block), progress, &error, routes) && output.Commit(&error);
  if (showProgress) std::fprintf(stderr, "\r%70s\r", "");
  if (!ok) {
    output.Abort();
    PrintWriteFailure("render", outputPath, error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kzt::tool
