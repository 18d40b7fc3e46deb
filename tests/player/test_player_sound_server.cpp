// The real player through a real sound server: a private PulseAudio with a
// null sink, whose monitor is recorded while the player runs under a
// pseudo-terminal. The recording must be the renderer's song with no gap or
// skip anywhere, equal byte for byte for its first 13 s (later, a few drum
// stretches depend on where the live writer's blocks begin). Idle and with
// both cores kept busy.
//
// Needs the programs `pulseaudio` and `parec` (their paths are compiled in).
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
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "renderer/wav_writer.h"
#include "tests/player/terminal_harness.h"
#include "tests/player/recording_check.h"

namespace kzt::test {
namespace {

constexpr double kPlaySeconds = 20;
constexpr size_t kExactFrames = 13 * 44100;
constexpr size_t kTailFrames = 44100 / 4;
constexpr const char* kSinkName = "kzt_test_sink";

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

// A private PulseAudio: its own runtime directory and socket, no
// configuration read, a null sink at the player's format as the only output,
// never exiting on idle. It logs at debug level, which names every underrun
// of a stream. It runs as root too (with a warning) without system mode.
class PrivateSoundServer {
 public:
  PrivateSoundServer() : dir_(MakeTempDir()) {
    chmod(dir_.c_str(), 0700);
    socket_ = dir_ + "/native";
    logPath_ = dir_ + "/server.log";
    const std::string home = dir_ + "/home";
    mkdir(home.c_str(), 0700);
    env_ = {{"XDG_RUNTIME_DIR", dir_}, {"HOME", home}, {"PULSE_SERVER", "unix:" + socket_}};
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

  // Waits until the server takes connections: its socket exists.
  bool AwaitReady(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    struct stat info {};
    while (stat(socket_.c_str(), &info) != 0) {
      if (Clock::now() > deadline || !server_->Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Starts recording the sink's monitor into `path`, waiting until the
  // recorder delivers (a fresh null sink renders ahead at first, so the
  // player must not start before that).
  std::unique_ptr<Child> Record(const std::string& path, double seconds) {
    ScopedEnv scoped(env_);
    auto recorder = std::make_unique<Child>(
        std::vector<std::string>{KZT_PAREC, "--device=" + std::string(kSinkName) + ".monitor",
                                 "--format=s16le", "--rate=44100", "--channels=2", "--raw"},
        path, dir_ + "/recorder.log");
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (FileSize(path) == 0) {
      if (Clock::now() > deadline || !recorder->Running()) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return recorder;
  }

  const Env& env() const { return env_; }
  std::string Log() const { return ReadText(logPath_); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, socket_, logPath_;
  Env env_;
  std::unique_ptr<Child> server_;
};

TEST(PlayerOnSoundServer, PlaysTheSongWithoutAGapIdleAndWithBothCoresBusy) {
  const std::vector<int16_t>& song = RenderedSong();
  ASSERT_GT(song.size(), 2 * kExactFrames);
  for (const int busyLoops : {0, 2}) {
    SCOPED_TRACE(testing::Message() << busyLoops << " busy loops");
    PrivateSoundServer server;
    ASSERT_TRUE(server.AwaitReady(30)) << server.Log();
    const std::string recordingPath = server.dir() + "/recording.raw";
    std::unique_ptr<Child> recorder = server.Record(recordingPath, 30);
    ASSERT_TRUE(recorder) << ReadText(server.dir() + "/recorder.log") << server.Log();

    BusyLoops busy(busyLoops);
    Env env = server.env();
    env.emplace_back("SDL_AUDIODRIVER", "pulseaudio");
    PlayerOnTerminal player(env, server.dir() + "/player.err");
    player.Await([] { return false; }, kPlaySeconds);
    // The server's underruns while the player runs (its stop ends the stream
    // with one). Shown, not judged: the null sink rewinds over a short one,
    // and what is heard is judged on the recording below.
    std::cout << "server underruns while playing: " << CountLines(server.Log(), "underrun of") << "\n";
    player.Type("q");
    const int status = player.AwaitExit(60);
    EXPECT_EQ(status, 0) << ReadText(server.dir() + "/player.err");
    EXPECT_TRUE(SameSettings(player.Settings(), player.initial())) << "terminal settings not restored";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames reach the recorder
    recorder->Stop();

    const RecordingCheck check = CheckRecording(Samples(ReadFileBytes(recordingPath), 0), song, kTailFrames);
    ASSERT_TRUE(check.songFound) << "the recording does not hold the song's start";
    // Sound begins one lap (2 s) after the start; 20 s of play leave about 18.
    EXPECT_GE(check.comparedFrames, 15 * 44100u);
    EXPECT_GE(check.equalPrefixFrames, kExactFrames) << "the first 13 s differ";
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    EXPECT_LT(check.longestDifferingFrames, 44100u) << "a second or more differs from the song";
  }
}

}  // namespace
}  // namespace kzt::test
