// player: plays the embedded song live through the default sound device, two
// seconds behind its writer thread, under a fixed banner and a running
// millisecond counter, until a key is pressed. A sound device that goes away
// is reopened until it plays again, the song going on where it stopped.
// Exit status 0 after a normal stop, 1 when the sound device cannot be
// opened, playback cannot start, or the device was lost and had not come
// back when the player was stopped.
#include <signal.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <string>
#include <string_view>

#include "data/embedded_module.h"
#include "engine/engine.h"
#include "machines/registry.h"
#include "player/banner.h"
#include "player/console_clock.h"
#include "platform/key_poll.h"
#include "player/stream_output.h"

namespace {
// One pass per two steps of the marker (40 ms): the line is rewritten 25
// times a second, as smooth as a film, and the marker still sweeps the row
// every 1.2 s. Each wake-up of a sleeping thread costs 50-100 microseconds on
// an idle virtual machine, so 3 ms passes alone took about 1 % of a core and
// 20 ms passes 0.4 %, a fifth of the player's whole budget. Between passes
// the loop waits on the input rather than sleeping, so a key (or a stop
// signal) is answered at once.
constexpr int kConsoleSleepMs = 40;
}  // namespace

int main() {
  kzt::StreamOutput output;
  std::string error;
  if (!kzt::OpenSoundOutput(output, &error)) {
    std::fprintf(stderr, "player: cannot open the sound device: %s\n", error.c_str());
    return 1;
  }
  kzt::Engine engine;
  kzt::SetupEngine(engine, kzt::kEmbeddedModule, kzt::MachineClasses());

  // A closed output pipe must not kill the player with the terminal still in
  // key mode; the counter lines are then simply lost.
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#endif
  kzt::KeySession keys;
  keys.Begin();

#if defined(_WIN32)
  // The banner's lines end in CR LF and the counter line in a lone CR, as
  // they are; a text-mode console stream would add a CR before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::string_view banner = kzt::Banner();
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  kzt::MonotonicTimeSource time;
  kzt::ClockState clock;
  // Read before the writer starts: from then on the writer may replace the
  // device.
  const int32_t latencyFrames = output.device->LatencyFrames();
  kzt::StartWriterThread(output, engine);
  kzt::StartClock(clock, time, latencyFrames);

  // Runs until a key (or a stop signal), or until the writer has given up
  // because playback could not start.
  // While the device is lost the counter stands at the last time heard.
  char line[kzt::kCounterLineBufferSize];
  int32_t ms = 0;
  while (!keys.KeyWaiting() && output.StopState.load(std::memory_order_acquire) != kzt::kStopped) {
    const bool lost = output.recovery->Lost();
    if (!lost) ms = kzt::MillisecondClock(clock, output, time);
    const int length = lost ? kzt::FormatDeviceLostLine(ms, output.recovery->FailedTries(), line)
                            : kzt::FormatCounterLine(ms, line);
    std::fwrite(line, 1, static_cast<size_t>(length), stdout);
    std::fflush(stdout);
    keys.WaitForInput(kConsoleSleepMs);
  }

  kzt::StopWriterThread(output);
  keys.Restore();
  const std::string playbackError = output.playbackError;
  const bool stillLost = output.recovery->Lost();
  const std::string lostError = output.recovery->LastError();
  kzt::ReleaseEngine(engine);
  kzt::CloseSoundOutput(output);
  if (!playbackError.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nplayer: cannot start playback: %s\n", playbackError.c_str());
    return 1;
  }
  if (stillLost) {
    std::fflush(stdout);
    std::fprintf(stderr, "\nplayer: the sound device was lost and did not come back%s%s\n",
                 lostError.empty() ? "" : ": ", lostError.c_str());
    return 1;
  }
  return 0;
}
