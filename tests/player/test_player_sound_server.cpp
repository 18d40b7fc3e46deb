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
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp/constants.h"
#include "renderer/wav_writer.h"
#include "tests/player/terminal_harness.h"
#include "tests/player/recording_check.h"

namespace kzt::test {
namespace {

constexpr double kPlaySeconds = 20;
constexpr size_t kSecondFrames = kSampleRate;
constexpr size_t kExactFrames = 13 * kSecondFrames;
constexpr size_t kTailFrames = kSecondFrames / 4;
constexpr const char* kSinkName = "kzt_test_sink";
// The recorder asks for no less latency than the player: PipeWire runs its
// whole graph at the smallest latency a stream asks for, and a desktop that
// only plays music runs at the player's.
constexpr int kRecorderLatencyMs = 200;

// A child process started with `argv`, standard output to `outPath` (or
// /dev/null) and standard error to `errorPath`. Stopped by its own PID.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errorPath) {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int none = open("/dev/null", O_RDONLY);
      dup2(none, 0);
      dup2(out, 1);
      dup2(error, 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // A busy loop on one core.
  static pid_t Spin() {
    const pid_t pid = fork();
    if (pid == 0) {
      nice(19);
      volatile unsigned long turns = 0;
      for (;;) turns = turns + 1;
    }
    return pid;
  }
  ~Child() { Stop(); }
  pid_t pid() const { return pid_; }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // SIGTERM, then SIGKILL if it has not ended within five seconds.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct BusyLoops {
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) pids.push_back(Child::Spin());
  }
  ~BusyLoops() {
    for (const pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::vector<pid_t> pids;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines of `text` that contain `part`.
std::string LinesWith(const std::string& text, const std::string& part) {
  std::string lines;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    lines += text.substr(start == std::string::npos ? 0 : start + 1,
                         end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1)) + "\n";
  }
  return lines;
}

size_t CountLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<int16_t> samples((bytes.size() - std::min(from, bytes.size())) / 4 * 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + from, samples.size() * sizeof(int16_t));
  return samples;
}

// The song as the renderer writes it, rendered once for all runs.
const std::vector<int16_t>& RenderedSong() {
  static const std::vector<int16_t> song = [] {
    const std::string dir = MakeTempDir();
    EXPECT_EQ(RunProgram({BinaryPath("renderer")}, dir).status, 0);
    return Samples(ReadFileBytes(dir + "/tovrik__orvanta.wav"), kWavHeaderSize);
  }();
  return song;
}

// Waits until `path` exists or `seconds` pass; false also when `process`
// ended meanwhile.
bool AwaitPath(const std::string& path, double seconds, Child& process) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  struct stat info {};
  while (stat(path.c_str(), &info) != 0) {
    if (Clock::now() > deadline || !process.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A private sound server: its own runtime directory and sockets, no
// configuration read from the machine, a null sink at the player's format as
// its only output. Both kinds speak PulseAudio's protocol, so the sink's
// monitor is recorded with parec either way.
class SoundServer {
 public:
  virtual ~SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Waits until the server plays into its null sink; false with the reason
  // in the logs otherwise.
  virtual bool AwaitReady(double seconds) = 0;
  // SDL's audio driver for this server.
  virtual const char* SdlDriver() const = 0;
  // Times the server's log reports a stream that ran dry so far.
  virtual size_t Underruns() const = 0;
  // Every log of the server, for failure messages.
  virtual std::string Logs() const = 0;

  // Starts recording the sink's monitor into `path`, waiting until the
  // recorder delivers (a fresh null sink renders ahead at first, so the
  // player must not start before that; the recording also keeps the sink
  // from being suspended).
  std::unique_ptr<Child> Record(const std::string& path, double seconds) {
    ScopedEnv scoped(env_);
    auto recorder = std::make_unique<Child>(
        std::vector<std::string>{KZT_PAREC, "--device=" + std::string(kSinkName) + ".monitor",
                                 "--format=s16le", "--rate=44100", "--channels=2", "--raw",
                                 "--latency-msec=" + std::to_string(kRecorderLatencyMs)},
        path, dir_ + "/recorder.log");
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (FileSize(path) == 0) {
      if (Clock::now() > deadline || !recorder->Running()) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recorder;
  }

  const Env& env() const { return env_; }
  const std::string& dir() const { return dir_; }

 protected:
  SoundServer() : dir_(MakeTempDir()) {
    chmod(dir_.c_str(), 0700);
    const std::string home = dir_ + "/home";
    mkdir(home.c_str(), 0700);
    env_ = {{"XDG_RUNTIME_DIR", dir_}, {"HOME", home}};
  }
  std::string dir_;
  Env env_;
};

// PulseAudio with module-null-sink. It logs at debug level, which names every
// underrun of a stream. It runs as root too (with a warning) without system
// mode.
class PulseAudioServer final : public SoundServer {
 public:
  PulseAudioServer() {
    socket_ = dir_ + "/native";
    logPath_ = dir_ + "/server.log";
    env_.emplace_back("PULSE_SERVER", "unix:" + socket_);
    ScopedEnv scoped(env_);
    server_ = std::make_unique<Child>(
        std::vector<std::string>{KZT_PULSEAUDIO, "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--log-target=stderr", "--log-level=debug",
                                 "--load=module-null-sink sink_name=" + std::string(kSinkName) +
                                     " rate=44100 channels=2 format=s16le",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        "", logPath_);
    // The server's I/O thread takes real-time scheduling itself; its main
    // thread, which also passes audio on, gets it here when allowed, so that
    // the busy loops judge the player and not the server.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(server_->pid(), SCHED_FIFO, &param);
  }

  bool AwaitReady(double seconds) override { return AwaitPath(socket_, seconds, *server_); }
  const char* SdlDriver() const override { return "pulseaudio"; }
  size_t Underruns() const override { return CountLines(ReadText(logPath_), "underrun of"); }
  std::string Logs() const override { return ReadText(logPath_); }

 private:
  std::string socket_, logPath_;
  std::unique_ptr<Child> server_;
};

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

}  // namespace
}  // namespace kzt::test
