// The real player through real sound servers: a private PulseAudio, and a
// private PipeWire with WirePlumber and its PulseAudio service, each with a
// null sink whose monitor is recorded while the player runs under a
// pseudo-terminal. The recording must be the renderer's song with no gap or
// skip anywhere, equal byte for byte for its first 13 s (later, a few drum
// stretches depend on where the live writer's blocks begin), and the server
// must not have seen the player's stream run dry. Idle and with both cores
// kept busy.
//
// Needs the programs of the sound-server packages (their paths are compiled
// in).
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/player/recording_check.h"
#include "tests/player/sound_servers.h"

namespace kzt::test {
namespace {

constexpr double kPlaySeconds = 20;
constexpr size_t kExactFrames = 13 * kSecondFrames;
constexpr size_t kTailFrames = kSecondFrames / 4;

// PipeWire with WirePlumber as its session manager and pipewire-pulse for
// the recorder, on a private session bus (WirePlumber needs one). The graph
// runs at 44 100 Hz so nothing is resampled; the null sink is a node that
// outlives the tool that made it. PipeWire logs at info level every cycle in
// which a stream was not ready ("client too slow") and every xrun.
class PipeWireServer final : public SoundServer {
 public:
  PipeWireServer() {
    const std::string bus = dir_ + "/bus";
    logPath_ = dir_ + "/pipewire.log";
    env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus);
    env_.emplace_back("PULSE_SERVER", "unix:" + dir_ + "/pulse/native");
    ScopedEnv scoped(env_);
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{KZT_DBUS_DAEMON, "--session", "--nofork", "--address=unix:path=" + bus}, "",
        dir_ + "/bus.log");
    if (!AwaitPath(bus, 30, *bus_)) return;
    {
      ScopedEnv logging(Env{{"PIPEWIRE_DEBUG", "3"}});
      server_ = std::make_unique<Child>(std::vector<std::string>{KZT_PIPEWIRE}, "", logPath_);
    }
    if (!AwaitPath(dir_ + "/pipewire-0", 30, *server_)) return;
    sessionManager_ = std::make_unique<Child>(std::vector<std::string>{KZT_WIREPLUMBER}, "", dir_ + "/wireplumber.log");
    pulseService_ = std::make_unique<Child>(std::vector<std::string>{KZT_PIPEWIRE_PULSE}, "", dir_ + "/pulse.log");
  }

  bool AwaitReady(double seconds) override {
    if (!pulseService_ || !AwaitPath(dir_ + "/pulse/native", seconds, *pulseService_)) return false;
    ScopedEnv scoped(env_);
    const CommandResult rate = RunProgram({KZT_PW_METADATA, "-n", "settings", "0", "clock.force-rate", "44100"});
    // The graph runs in cycles of the largest quantum PipeWire allows by
    // default (2 048 frames, 46 ms): what the player's request of 8 192
    // frames gets when no other stream asks for less. Left alone, this
    // private graph keeps its default of 1 024.
    const CommandResult quantum =
        RunProgram({KZT_PW_METADATA, "-n", "settings", "0", "clock.force-quantum", "2048"});
    const CommandResult sink = RunProgram(
        {KZT_PW_CLI, "create-node", "adapter",
         "{ factory.name=support.null-audio-sink node.name=" + std::string(kSinkName) +
             " media.class=Audio/Sink object.linger=true audio.rate=44100 audio.channels=2"
             " audio.position=[ FL FR ] }"});
    if (rate.status != 0 || quantum.status != 0 || sink.status != 0) return false;
    // The sink is there once the PulseAudio service lists it.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (RunProgram({KZT_PACTL, "list", "short", "sinks"}).out.find(kSinkName) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  const char* SdlDriver() const override { return "pipewire"; }
  // Only the player's stream (named "Music") counts; the recorder is the
  // test's own.
  size_t Underruns() const override {
    const std::string log = ReadText(logPath_);
    const std::string slow = LinesWith(log, "client too slow"), xruns = LinesWith(log, "XRun");
    return CountLines(slow, "(Music-") + CountLines(xruns, "(Music-");
  }
  std::string Logs() const override {
    return ReadText(logPath_) + ReadText(dir_ + "/wireplumber.log") + ReadText(dir_ + "/pulse.log");
  }

 private:
  std::string logPath_;
  // Stopped in the reverse order: the PulseAudio service first, the bus last.
  std::unique_ptr<Child> bus_, server_, sessionManager_, pulseService_;
};

// The player for 20 s through `server`, idle and then with both cores busy.
void PlayThrough(const std::function<std::unique_ptr<SoundServer>()>& startServer) {
  const std::vector<int16_t>& song = RenderedSong();
  ASSERT_GT(song.size(), 2 * kExactFrames);
  for (const int busyLoops : {0, 2}) {
    SCOPED_TRACE(testing::Message() << busyLoops << " busy loops");
    std::unique_ptr<SoundServer> server = startServer();
    ASSERT_TRUE(server->AwaitReady(30)) << server->Logs();
    const std::string recordingPath = server->dir() + "/recording.raw";
    std::unique_ptr<Child> recorder = server->Record(recordingPath, 30);
    ASSERT_TRUE(recorder) << ReadText(server->dir() + "/recorder.log") << server->Logs();

    BusyLoops busy(busyLoops);
    Env env = server->env();
    env.emplace_back("SDL_AUDIODRIVER", server->SdlDriver());
    const size_t underrunsBefore = server->Underruns();
    PlayerOnTerminal player(env, server->dir() + "/player.err");
    player.Await([] { return false; }, kPlaySeconds);
    // Counted before the stop, which ends the stream with one.
    const size_t underruns = server->Underruns() - underrunsBefore;
    player.Type("q");
    const int status = player.AwaitExit(60);
    EXPECT_EQ(status, 0) << ReadText(server->dir() + "/player.err");
    EXPECT_TRUE(SameSettings(player.Settings(), player.initial())) << "terminal settings not restored";
    EXPECT_EQ(underruns, 0u) << "the server ran out of the player's audio:\n"
                             << LinesWith(server->Logs(), "underrun of") << LinesWith(server->Logs(), "too slow")
                             << LinesWith(server->Logs(), "XRun") << LinesWith(server->Logs(), "Music");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames reach the recorder
    recorder->Stop();

    const RecordingCheck check = CheckRecording(Samples(ReadFileBytes(recordingPath), 0), song, kTailFrames);
    ASSERT_TRUE(check.songFound) << "the recording does not hold the song's start";
    // Sound begins one lap (2 s) after the start; 20 s of play leave about 18.
    EXPECT_GE(check.comparedFrames, 15 * kSecondFrames);
    EXPECT_GE(check.equalPrefixFrames, kExactFrames) << "the first 13 s differ";
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    EXPECT_LT(check.longestDifferingFrames, kSecondFrames) << "a second or more differs from the song";
    std::cout << server->SdlDriver() << ", " << busyLoops << " busy loops: " << underruns << " underruns, "
              << check.faults.size() << " gaps or skips, " << check.equalPrefixFrames << " frames equal from the start\n";
  }
}

TEST(PlayerOnSoundServer, PlaysTheSongWithoutAGapOnPulseAudioIdleAndWithBothCoresBusy) {
  PlayThrough([] { return std::make_unique<PulseAudioServer>(); });
}

TEST(PlayerOnSoundServer, PlaysTheSongWithoutAGapOnPipeWireIdleAndWithBothCoresBusy) {
  PlayThrough([] { return std::make_unique<PipeWireServer>(); });
}

// The first recorded frame of `recording` that is not silent; npos when none.
size_t FirstSoundFrame(const std::vector<int16_t>& recording) {
  for (size_t frame = 0; 2 * frame + 1 < recording.size(); ++frame) {
    if (recording[2 * frame] != 0 || recording[2 * frame + 1] != 0) return frame;
  }
  return std::string::npos;
}

// One past the last recorded frame that is not silent; 0 when none.
size_t EndOfSound(const std::vector<int16_t>& recording) {
  for (size_t frame = recording.size() / 2; frame > 0; --frame) {
    if (recording[2 * frame - 2] != 0 || recording[2 * frame - 1] != 0) return frame;
  }
  return 0;
}

// The song frame in [from, to) at which `frames` frames of `recording` from
// `at` are the song byte for byte; npos when nowhere.
size_t FindInSong(const std::vector<int16_t>& song, size_t from, size_t to, const std::vector<int16_t>& recording,
                  size_t at, size_t frames) {
  if (2 * (at + frames) > recording.size()) return std::string::npos;
  for (size_t frame = from; frame < to && 2 * (frame + frames) <= song.size(); ++frame) {
    if (std::memcmp(song.data() + 2 * frame, recording.data() + 2 * at, 4 * frames) == 0) return frame;
  }
  return std::string::npos;
}

// The server is killed while the player plays and started again on the same
// socket: the player must say that the device is lost, reopen it once the new
// server answers, and go on with the song from where the old server stopped,
// neither from its start nor repeating what was heard. Then it stops with
// status 0, since the device came back.
TEST(PlayerOnSoundServer, GoesOnFromTheListenersPositionAfterThePulseAudioServerIsKilledAndRestarted) {
  const std::vector<int16_t>& song = RenderedSong();
  auto server = std::make_unique<PulseAudioServer>();
  ASSERT_TRUE(server->AwaitReady(30)) << server->Logs();
  const std::string firstPath = server->dir() + "/before-kill.raw";
  std::unique_ptr<Child> recorder = server->Record(firstPath, 30);
  ASSERT_TRUE(recorder) << ReadText(server->dir() + "/recorder.log") << server->Logs();

  const Env env = [&] {
    Env with = server->env();
    with.emplace_back("SDL_AUDIODRIVER", server->SdlDriver());
    return with;
  }();
  PlayerOnTerminal player(env, server->dir() + "/player.err");
  // The ring's first lap is silent: about 4 s of the song are heard.
  player.Await([] { return false; }, 6);
  server->Kill();
  recorder->Stop();
  EXPECT_TRUE(player.Await([&] { return player.output().find("sound device lost") != std::string::npos; }, 10))
      << "the status line never said that the device was lost";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the player tries a server that is not there
  EXPECT_EQ(player.AwaitExit(0), -1) << "the player ended when the device went away";

  server->Restart("server-restarted.log");
  ASSERT_TRUE(server->AwaitReady(30)) << server->Logs();
  const std::string secondPath = server->dir() + "/after-restart.raw";
  recorder = server->Record(secondPath, 30);
  ASSERT_TRUE(recorder) << ReadText(server->dir() + "/recorder.log") << server->Logs();
  server->Publish();
  // Back-off of at most 2 s, then 3 s of the song on the new server.
  player.Await([] { return false; }, 6);
  const std::string shown = player.output();
  player.Type("q");
  const int status = player.AwaitExit(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames reach the recorder
  recorder->Stop();
  EXPECT_EQ(status, 0) << ReadText(server->dir() + "/player.err");
  const size_t lostAt = shown.rfind("sound device lost");
  ASSERT_NE(lostAt, std::string::npos);
  EXPECT_NE(shown.find('*', lostAt), std::string::npos) << "the counter did not come back after the loss";

  // Where the old server stopped: the end of the song's sound in its recording.
  const std::vector<int16_t> before = Samples(ReadFileBytes(firstPath), 0);
  const RecordingCheck check = CheckRecording(before, song, kTailFrames);
  ASSERT_TRUE(check.songFound) << "the recording before the kill does not hold the song's start";
  for (const std::string& fault : check.faults) ADD_FAILURE() << "before the kill: " << fault;
  const size_t heardUntil = EndOfSound(before) - check.songStartFrame;
  EXPECT_GE(heardUntil, 2 * kSecondFrames) << "too little of the song was heard before the kill";

  // The new server's first sound continues the song there: no restart, no
  // repeat of more than a moment, and at most the audio the killed server
  // held (its buffer and the recorder's) skipped.
  const std::vector<int16_t> after = Samples(ReadFileBytes(secondPath), 0);
  const size_t resumedAt = FirstSoundFrame(after);
  ASSERT_NE(resumedAt, std::string::npos) << "nothing was played on the new server";
  const size_t from = heardUntil > kSecondFrames ? heardUntil - kSecondFrames : 0;
  const size_t songAt = FindInSong(song, from, heardUntil + 2 * kSecondFrames, after, resumedAt, kCheckBlockFrames);
  ASSERT_NE(songAt, std::string::npos) << "the new server's first sound is not the song near " << heardUntil;
  EXPECT_GE(songAt + kSecondFrames / 20, heardUntil) << "heard again from " << songAt << " (until " << heardUntil << ")";
  EXPECT_LE(songAt, heardUntil + kSecondFrames) << "skipped from " << heardUntil << " to " << songAt;
  // And plays on from there without a gap or a skip.
  const size_t heardAfter = EndOfSound(after) - resumedAt;
  ASSERT_GE(heardAfter, 2 * kSecondFrames) << "less than 2 s of the song on the new server";
  EXPECT_EQ(std::memcmp(after.data() + 2 * resumedAt, song.data() + 2 * songAt, 4 * (heardAfter - kTailFrames)), 0)
      << "the song on the new server differs from the song from frame " << songAt;
  std::cout << "heard until song frame " << heardUntil << " before the kill, from " << songAt
            << " on the new server, " << heardAfter << " frames there\n";
}

}  // namespace
}  // namespace kzt::test
