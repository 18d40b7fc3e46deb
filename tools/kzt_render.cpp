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

namespace kzt::tool {
namespace {

constexpr char kUsage[] =
    "usage: kzt render MODULE|SONG [-o OUT.wav] [--ticks N] [--block N] [--threads N]\n"
    "                              [--solo NAME[,NAME...]] [--mute NAME[,NAME...]]\n"
    "Validates MODULE (or compiles the song source SONG), then renders it to a\n"
    "16-bit stereo 44 100 Hz WAV file with the same engine and writer as the\n"
    "renderer program.\n"
    "  -o OUT.wav   output file (default: the input with its extension replaced by .wav)\n"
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

std::string DefaultOutput(const std::string& module) {
  const size_t slash = module.find_last_of('/');
  const size_t dot = module.find_last_of('.');
  const std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
                               ? module.substr(0, dot)
                               : module;
  return stem + ".wav";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kzt render: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

}  // namespace

int RenderCommand(int argc, char** argv) {
  std::string modulePath, outputPath, soloList, muteList;
  long long ticks = -1, block = 0, threads = DefaultThreadsOption();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "-o") {
      if (!value(&outputPath) || outputPath.empty()) return UsageError("-o needs a file name");
    } else if (arg == "--ticks") {
      if (!value(&text) || !ParseCount(text, 1LL << 31, &ticks)) return UsageError("--ticks needs a number of ticks");
    } else if (arg == "--block") {
      if (!value(&text) || !ParseCount(text, kMixBufferFrames, &block) || block < 1) {
        return UsageError("--block needs a number of frames from 1 to 88200");
      }
    } else if (arg == "--threads") {
      if (!value(&text) || !ParseCount(text, kMaxRenderThreads, &threads) || threads < 1) {
        return UsageError("--threads needs a number from 1 to 64");
      }
    } else if (arg == "--solo") {
      if (!value(&soloList) || soloList.empty()) return UsageError("--solo needs machine names or indices");
    } else if (arg == "--mute") {
      if (!value(&muteList) || muteList.empty()) return UsageError("--mute needs machine names or indices");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else if (modulePath.empty()) {
      modulePath = arg;
    } else {
      return UsageError("more than one MODULE given");
    }
  }
  if (modulePath.empty()) return UsageError("no MODULE given");
  if (outputPath.empty()) outputPath = DefaultOutput(modulePath);

  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(modulePath, &bytes, &reason)) {
    std::fprintf(stderr, "%s: %s\n", modulePath.c_str(), reason.c_str());
    return kExitFailure;
  }
  SongInput input;
  const int loaded = LoadSongInput(modulePath, std::move(bytes), &input);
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
    std::fprintf(stderr, "kzt render: cannot write \"%s\": %s\n", outputPath.c_str(), error.c_str());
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
    std::fprintf(stderr, "kzt render: cannot write \"%s\": %s\n", outputPath.c_str(), error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kzt::tool
