// The player end to end: the real program under a pseudo-terminal with SDL's
// disk driver capturing what it plays, its stops and its failures; and the
// SDL device layer in-process with a signal that makes every frame distinct.
//
// SDL writes a few buffers of silence before playback begins (a device is
// paused when opened), so the captures are matched after a prelude of whole
// device buffers; everything after it is compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/banner.h"
#include "player/console_clock.h"
#include "player/stream_output.h"
#include "renderer/wav_writer.h"
#include "tests/player/player_fixture.h"
#include "tests/player/terminal_harness.h"

namespace kzt::test {
namespace {

constexpr size_t kLapBytes = kRingBytes;
constexpr size_t kSecondBytes = kRingBytes / 2;
constexpr size_t kDeviceBufferBytes = kDeviceBufferFrames * kRingBytesPerFrame;
constexpr size_t kMaxPreludeBytes = kSecondBytes;  // far more than SDL ever writes

// The prelude (a whole number of device buffers, at most kMaxPreludeBytes)
// after which the capture holds one lap of silence and then `song`; nullopt
// when there is none.
std::optional<size_t> PreludeBeforeLapAndSong(const std::vector<uint8_t>& capture, const uint8_t* song,
                                              size_t songBytes) {
  const auto firstSound = std::find_if(capture.begin(), capture.end(), [](uint8_t b) { return b != 0; });
  const size_t silentBytes = static_cast<size_t>(firstSound - capture.begin());
  for (size_t prelude = 0; prelude <= kMaxPreludeBytes; prelude += kDeviceBufferBytes) {
    const size_t songStart = prelude + kLapBytes;
    if (songStart > silentBytes) break;
    if (capture.size() < songStart + songBytes) break;
    if (std::memcmp(capture.data() + songStart, song, songBytes) == 0) return prelude;
  }
  return std::nullopt;
}

size_t Occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The counts of the counter lines after the banner. Every line must be a
// well-formed "%10d %s\r" line whose marker matches its count; nothing may
// follow the last carriage return.
std::vector<int32_t> CounterValues(const std::string& output) {
  const std::string_view banner = Banner();
  EXPECT_EQ(output.compare(0, banner.size(), banner), 0) << "the output does not begin with the banner";
  EXPECT_EQ(Occurrences(output, banner), 1u);
  std::vector<int32_t> values;
  size_t start = banner.size();
  for (size_t end; (end = output.find('\r', start)) != std::string::npos; start = end + 1) {
    const std::string line = output.substr(start, end + 1 - start);
    if (line.size() != static_cast<size_t>(kCounterLineLength)) {
      ADD_FAILURE() << "malformed counter line: " << line;
      break;
    }
    const int32_t ms = std::atoi(line.substr(0, 10).c_str());
    char expected[kCounterLineBufferSize];
    FormatCounterLine(ms, expected);
    EXPECT_EQ(line, expected);
    values.push_back(ms);
  }
  EXPECT_EQ(start, output.size()) << "output after the last counter line";
  return values;
}

TEST(PlayerEndToEnd, PlaysTheSongOneLapBehindUntilAKeyIsPressed) {
  const std::string dir = MakeTempDir();
  const std::string capture = dir + "/capture.raw";
  PlayerOnTerminal player({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}}, dir + "/stderr.txt");

  // About eight seconds of sound: one silent lap, then four seconds of song
  // to compare, with room for the prelude.
  const off_t wanted = static_cast<off_t>(8 * kSecondBytes);
  ASSERT_TRUE(player.Await([&] { return FileSize(capture) >= wanted; }, 120))
      << "captured only " << FileSize(capture) << " bytes; output:\n" << player.output();
  const termios playing = player.Settings();
  EXPECT_EQ(playing.c_lflag & (ICANON | ECHO), 0u) << "not in key mode while playing";

  player.Type("q");
  ASSERT_EQ(player.AwaitExit(60), 0);
  EXPECT_TRUE(SameSettings(player.Settings(), player.initial())) << "terminal settings not restored";

  const std::vector<int32_t> counts = CounterValues(player.output());
  ASSERT_GE(counts.size(), 10u);
  EXPECT_EQ(counts.front(), 0) << "nothing is heard during the first lap";
  EXPECT_GE(counts.back(), 2000) << "six seconds of sound went by";
  for (size_t i = 1; i < counts.size(); ++i) {
    // Only a drift correction may set the counter back, and never by much.
    ASSERT_GT(counts[i], counts[i - 1] - 2000) << "line " << i;
  }

  const std::string renderDir = MakeTempDir();
  ASSERT_EQ(RunProgram({BinaryPath("renderer")}, renderDir).status, 0);
  const std::vector<uint8_t> wav = ReadFileBytes(renderDir + "/tovrik__orvanta.wav");
  ASSERT_GE(wav.size(), kWavHeaderSize + 4 * kSecondBytes);
  const std::vector<uint8_t> sound = ReadFileBytes(capture);
  const std::optional<size_t> prelude =
      PreludeBeforeLapAndSong(sound, wav.data() + kWavHeaderSize, 4 * kSecondBytes);
  EXPECT_TRUE(prelude.has_value())
      << "the capture is not one silent lap followed by the renderer's first four seconds";
}

TEST(PlayerEndToEnd, StopSignalsEndThePlayerLikeAKey) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string dir = MakeTempDir();
    PlayerOnTerminal player({{"SDL_AUDIODRIVER", "dummy"}}, dir + "/stderr.txt");
    const size_t bannerSize = Banner().size();
    ASSERT_TRUE(player.Await([&] { return player.output().find('\r', bannerSize) != std::string::npos; }, 60))
        << player.output();
    kill(player.pid(), signal);
    EXPECT_EQ(player.AwaitExit(60), 0);
    EXPECT_TRUE(SameSettings(player.Settings(), player.initial())) << "terminal settings not restored";
    CounterValues(player.output());
  }
}

TEST(PlayerEndToEnd, InputThatHasEndedStopsBeforeTheFirstCounterLine) {
  ScopedEnv env(Env{{"SDL_AUDIODRIVER", "dummy"}});
  const CommandResult result = RunProgram({BinaryPath("player")});  // standard input is empty
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string(Banner()));
}

TEST(PlayerEndToEnd, WithoutAUsableDeviceItExitsWithTheReasonAndNoBanner) {
  const Env cases[] = {
      // ALSA asked for a card that does not exist, on this machine or any other.
      {{"SDL_AUDIODRIVER", "alsa"}, {"AUDIODEV", "hw:99"}},
      {{"SDL_AUDIODRIVER", "no-such-driver"}},
  };
  const std::string prefix = "player: cannot open the sound device: ";
  for (const Env& env : cases) {
    SCOPED_TRACE(env[0].second);
    ScopedEnv scoped(env);
    const CommandResult result = RunProgram({BinaryPath("player")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const size_t at = result.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << result.err;
    const size_t lineEnd = result.err.find('\n', at);
    EXPECT_GT(lineEnd, at + prefix.size()) << "no reason given";
  }
}

// The SDL device layer and the writer thread together, in this process: what
// the disk driver writes is silence for one lap, then every frame the engine
// rendered, in order.
TEST(PlayerSdlDevice, DiskDriverPlaysTheRingFromItsFirstFrame) {
  const std::string dir = MakeTempDir();
  const std::string capture = dir + "/capture.raw";
  ScopedEnv env(Env{{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
  StreamOutput output;
  std::string error;
  ASSERT_TRUE(OpenSoundOutput(output, &error)) << error;
  RampEngine ramp;
  StartWriterThread(output, ramp.engine());
  const off_t wanted = static_cast<off_t>(kLapBytes + 2 * kSecondBytes + kMaxPreludeBytes);
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (FileSize(capture) < wanted && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StopWriterThread(output);
  CloseSoundOutput(output);
  EXPECT_TRUE(output.playbackError.empty()) << output.playbackError;

  RampEngine reference;
  const std::vector<int16_t> song = RenderTicksPcm(reference.engine(), kRingFrames / 2261 + 1);
  const std::vector<uint8_t> sound = ReadFileBytes(capture);
  ASSERT_GE(sound.size(), static_cast<size_t>(wanted));
  const std::optional<size_t> prelude =
      PreludeBeforeLapAndSong(sound, reinterpret_cast<const uint8_t*>(song.data()), 2 * kSecondBytes);
  EXPECT_TRUE(prelude.has_value()) << "the capture is not one silent lap followed by the rendered frames";
}

}  // namespace
}  // namespace kzt::test
