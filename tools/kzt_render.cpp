// kzt render MODULE|SONG [-o OUT.wav] [--ticks N] [--block N] [--threads N] [--solo NAMES] [--mute NAMES]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef KZT_HAVE_ANALYSIS
#include <ebur128.h>
#endif

#include "engine/engine.h"
#include "machines/registry.h"
#include "engine/module_format.h"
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

// Watches the written samples for clipping: samples at the 16-bit limits,
// and, where the measuring library is built in, a true peak (4x
// oversampled) above 0 dBTP, which a player's resampling or a lossy encoder
// turns into clipping. The oversampling would cost about half a render, so
// it is done only for runs of blocks that come within 1 dB of full scale,
// each run with the block before and the block after it around it: a peak
// between the samples lies at most a few tenths of a dB above them in music.
// Each run is measured from silence; the block before a run stays under
// -1 dBFS, so the step from silence into it cannot ring above full scale.
class ClipWatch {
 public:
  ClipWatch() = default;
  ~ClipWatch() { EndRun(); }
  ClipWatch(const ClipWatch&) = delete;
  ClipWatch& operator=(const ClipWatch&) = delete;

  void Add(const int16_t* samples, int frames) {
    int peak = 0;
    for (int s = 0; s < 2 * frames; ++s) {
      if (samples[s] == 32767 || samples[s] == -32768) ++fullScale_;
      peak = std::max(peak, std::abs(static_cast<int>(samples[s])));
    }
#ifdef KZT_HAVE_ANALYSIS
    if (peak >= kNearFullScale) {
      if (run_ == nullptr) {
        run_ = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
        if (run_ != nullptr && !previous_.empty()) ebur128_add_frames_short(run_, previous_.data(), previous_.size() / 2);
      }
      if (run_ != nullptr) ebur128_add_frames_short(run_, samples, static_cast<size_t>(frames));
    } else if (run_ != nullptr) {
      ebur128_add_frames_short(run_, samples, static_cast<size_t>(frames));
      EndRun();
    }
    previous_.assign(samples, samples + 2 * static_cast<size_t>(frames));
#endif
  }

  // "N samples at full scale, true peak +X.X dBTP", or "" when it does not
  // clip. Ends the watch.
  std::string Warning() {
    EndRun();
    const bool overZero = truePeakKnown_ && truePeak_ > 1.0;
    if (fullScale_ == 0 && !overZero) return "";
    std::string text = std::to_string(fullScale_) + " sample" + (fullScale_ == 1 ? "" : "s") + " at full scale";
    if (truePeakKnown_ && truePeak_ > 0) {
      char peak[48];
      std::snprintf(peak, sizeof peak, ", true peak %+.1f dBTP", 20 * std::log10(truePeak_));
      text += peak;
    }
    return text;
  }

 private:
  // Takes the measured run's true peak into the whole render's.
  void EndRun() {
#ifdef KZT_HAVE_ANALYSIS
    if (run_ == nullptr) return;
    double left = 0, right = 0;
    if (ebur128_true_peak(run_, 0, &left) == EBUR128_SUCCESS && ebur128_true_peak(run_, 1, &right) == EBUR128_SUCCESS) {
      truePeak_ = std::max(truePeak_, std::max(left, right));
      truePeakKnown_ = true;
    }
    ebur128_destroy(&run_);
    run_ = nullptr;
#endif
  }

  static constexpr int kNearFullScale = 29204;  // -1 dBFS
  uint64_t fullScale_ = 0;
  double truePeak_ = 0;
  bool truePeakKnown_ = false;
#ifdef KZT_HAVE_ANALYSIS
  ebur128_state* run_ = nullptr;
  std::vector<int16_t> previous_;  // the last block, the context of a run that starts next
#endif
};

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
  SetupEngine(*engine, input.module.data(), MachineClasses());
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
  ClipWatch clips;
  const auto watch = [&clips](const int16_t* samples, int frames) { clips.Add(samples, frames); };
  const bool ok =
      RenderWav(*engine, output, ticks, static_cast<int>(block), progress, &error, routes, watch) && output.Commit(&error);
  if (showProgress) std::fprintf(stderr, "\r%70s\r", "");
  if (!ok) {
    output.Abort();
    PrintWriteFailure("render", outputPath, error);
    return kExitFailure;
  }
  const std::string warning = clips.Warning();
  if (!warning.empty()) {
    std::fprintf(stderr, "kzt render: warning: %s clips: %s\n", outputPath == "-" ? "the output" : outputPath.c_str(),
                 warning.c_str());
  }
  return kExitOk;
}

}  // namespace kzt::tool
