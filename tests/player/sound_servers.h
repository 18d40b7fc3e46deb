#pragma once
// Private sound servers for the player's tests: a process started with its
// own environment, and a PulseAudio server with a null sink whose monitor is
// recorded with parec. Used by the player's test on Linux and by the Windows
// player's test under Wine, which reaches the server through Wine's
// PulseAudio driver.
//
// Needs the paths of pulseaudio and parec compiled in (KZT_PULSEAUDIO,
// KZT_PAREC).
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsp/constants.h"
#include "renderer/wav_writer.h"
#include "tests/player/terminal_harness.h"

namespace kzt::test {

inline constexpr size_t kSecondFrames = kSampleRate;
inline constexpr const char* kSinkName = "kzt_test_sink";
// The recorder asks for no less latency than the player: PipeWire runs its
// whole graph at the smallest latency a stream asks for, and a desktop that
// only plays music runs at the player's.
inline constexpr int kRecorderLatencyMs = 200;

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

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines of `text` that contain `part`.
inline std::string LinesWith(const std::string& text, const std::string& part) {
  std::string lines;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    lines += text.substr(start == std::string::npos ? 0 : start + 1,
                         end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1)) + "\n";
  }
  return lines;
}

inline size_t CountLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<int16_t> samples((bytes.size() - std::min(from, bytes.size())) / 4 * 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + from, samples.size() * sizeof(int16_t));
  return samples;
}

// The song as the renderer writes it, rendered once for all runs.
inline const std::vector<int16_t>& RenderedSong() {
  static const std::vector<int16_t> song = [] {
    const std::string dir = MakeTempDir();
    EXPECT_EQ(RunProgram({BinaryPath("renderer")}, dir).status, 0);
    return Samples(ReadFileBytes(dir + "/tovrik__orvanta.wav"), kWavHeaderSize);
  }();
  return song;
}

// Waits until `path` exists or `seconds` pass; false also when `process`
// ended meanwhile.
inline bool AwaitPath(const std::string& path, double seconds, Child& process) {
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
    socket_ = listening_ = dir_ + "/native";
    env_.emplace_back("PULSE_SERVER", "unix:" + socket_);
    Launch(dir_ + "/server.log");
  }

  // Ends the server at once, as a crash does: its clients learn of it only
  // from the closed connection.
  void Kill() {
    if (server_) kill(server_->pid(), SIGKILL);
    server_.reset();
  }
  // A new server, logging to `logName` in the folder. Its socket is kept
  // out of the player's sight under another name until Publish moves it to
  // where the player looks, so that the recorder can start first.
  void Restart(const std::string& logName) {
    unlink(socket_.c_str());  // left behind by the killed one
    listening_ = socket_ + "-hidden";
    SetServerSocket(listening_);
    Launch(dir_ + "/" + logName);
  }
  void Publish() {
    ASSERT_EQ(rename(listening_.c_str(), socket_.c_str()), 0);
    listening_ = socket_;
    SetServerSocket(socket_);
  }

  bool AwaitReady(double seconds) override { return AwaitPath(listening_, seconds, *server_); }
  const char* SdlDriver() const override { return "pulseaudio"; }
  size_t Underruns() const override { return CountLines(ReadText(logPath_), "underrun of"); }
  std::string Logs() const override { return ReadText(logPath_); }

 private:
  void SetServerSocket(const std::string& socket) {
    for (auto& [name, value] : env_) {
      if (name == "PULSE_SERVER") value = "unix:" + socket;
    }
  }
  void Launch(const std::string& logPath) {
    logPath_ = logPath;
    ScopedEnv scoped(env_);
    server_ = std::make_unique<Child>(
        std::vector<std::string>{KZT_PULSEAUDIO, "-n", "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--log-target=stderr", "--log-level=debug",
                                 "--load=module-null-sink sink_name=" + std::string(kSinkName) +
                                     " rate=44100 channels=2 format=s16le",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + listening_},
        "", logPath_);
    // The server's I/O thread takes real-time scheduling itself; its main
    // thread, which also passes audio on, gets it here when allowed, so that
    // the busy loops judge the player and not the server.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(server_->pid(), SCHED_FIFO, &param);
  }

  std::string socket_, listening_, logPath_;
  std::unique_ptr<Child> server_;
};

}  // namespace kzt::test
