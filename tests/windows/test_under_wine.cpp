// The Windows programs (./build.sh windows) under Wine: renderer.exe writes
// the golden song, kzt.exe compiles and renders every module to the native
// programs' bytes on 1, 2 and 4 threads, and player.exe plays the song through
// DirectSound into a private PulseAudio server, the recording equal to the
// renderer's samples from the song's start, then stops on a key.
//
// Wine runs in a prefix of its own, made once and kept (KZT_WINE_PREFIX, or
// wine-prefix in the build folder); the time its first start takes is
// printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/player/recording_check.h"
#include "tests/player/sound_servers.h"
#include "tests/sha256_hex.h"
#include "tests/shipped_song_hashes.h"
#include "tests/stored_output_modules.h"
#include "tests/test_support.h"

namespace kzt::test {
namespace {

std::string WindowsProgram(const std::string& relative) { return std::string(KZT_WINDOWS_BUILD_DIR) + "/" + relative; }

// Wine's own variables: the prefix, and no debug chatter on standard error.
const Env& WineEnv() {
  static const Env env = [] {
    const char* chosen = std::getenv("KZT_WINE_PREFIX");
    const std::string prefix = chosen != nullptr && *chosen != '\0' ? chosen : std::string(KZT_BINARY_DIR) + "/wine-prefix";
    Env wine{{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    // Made on first use; later runs find it ready.
    const auto started = Clock::now();
    ScopedEnv scoped(wine);
    const CommandResult boot = RunProgram({KZT_WINE64, "wineboot", "--init"});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "wineboot: " << seconds << " s (prefix " << prefix << ")\n";
    EXPECT_EQ(boot.status, 0) << boot.err;
    return wine;
  }();
  return env;
}

std::vector<std::string> WithWineEnv(const Env& extra = {}) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : WineEnv()) entries.push_back(name + "=" + value);
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

CommandResult RunUnderWine(std::vector<std::string> argv, const std::string& workDir = "", const Env& extra = {}) {
  argv.insert(argv.begin(), KZT_WINE64);
  RunOptions options;
  options.workDir = workDir;
  options.environment = WithWineEnv(extra);
  return RunProgram(argv, options);
}

std::string FileSha256(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return Sha256Hex(bytes.data(), bytes.size());
}

TEST(WindowsPrograms, RendererWritesTheGoldenSong) {
  const std::string dir = MakeTempDir();
  const auto started = Clock::now();
  const CommandResult run = RunUnderWine({WindowsProgram("renderer/renderer.exe")}, dir);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FileSha256(dir + "/tovrik__orvanta.wav"), kShippedWavSha256);
  EXPECT_NE(run.out.find("Output file is ( tovrik__orvanta.wav )"), std::string::npos) << run.out;
  std::cout << "renderer.exe under Wine: " << seconds << " s\n";
}

// The modules: the shipped song, the examples (compiled by the native module
// tool, and by kzt.exe to the same bytes) and the stored-output modules.
TEST(WindowsPrograms, ModuleToolGivesTheNativeBytesOnOneTwoAndFourThreads) {
  const std::string dir = MakeTempDir();
  std::vector<std::string> modules = {std::string(KZT_BINARY_DIR) + "/tovrik__orvanta.kzt"};
  for (const char* example : {"drum_machine", "filter_sweep", "mono_lead", "slow_down"}) {
    const std::string song = SourcePath(std::string("examples/") + example + ".song");
    const std::string native = dir + "/" + example + ".kzt", windows = dir + "/" + example + "-windows.kzt";
    ASSERT_EQ(RunProgram({BinaryPath("kzt"), "compile", song, "-o", native}).status, 0) << example;
    const CommandResult compiled = RunUnderWine({WindowsProgram("tools/kzt.exe"), "compile", song, "-o", windows});
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_EQ(ReadFileBytes(windows), ReadFileBytes(native)) << example << ": kzt.exe compile";
    modules.push_back(native);
  }
  for (const StoredCase& stored : kStoredCases) {
    const std::string path = dir + "/" + stored.name + ".kzt";
    WriteFileBytes(path, stored.module().Build());
    if (std::find(modules.begin(), modules.end(), path) == modules.end()) modules.push_back(path);
  }
  for (const std::string& module : modules) {
    const std::string native = dir + "/native.wav";
    ASSERT_EQ(RunProgram({BinaryPath("kzt"), "render", module, "-o", native}).status, 0) << module;
    const std::string nativeSha = FileSha256(native);
    for (const char* threads : {"1", "2", "4"}) {
      const std::string out = dir + "/windows.wav";
      const CommandResult run =
          RunUnderWine({WindowsProgram("tools/kzt.exe"), "render", module, "--threads", threads, "-o", out});
      ASSERT_EQ(run.status, 0) << module << " on " << threads << " threads: " << run.err;
      EXPECT_EQ(FileSha256(out), nativeSha) << module << " on " << threads << " threads";
    }
  }
}

// A program under Wine whose standard input is a pipe the test writes to
// (a key for the player), standard output and error to files.
class PipedProgram {
 public:
  PipedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& outPath, const std::string& errorPath) {
    int input[2];
    if (pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      dup2(input[0], 0);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(error, 2);
      close(input[1]);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(input[0]);
    keys_ = input[1];
  }
  ~PipedProgram() {
    if (keys_ >= 0) close(keys_);
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The exit status, or -1 when the program has not ended within `seconds`.
  int AwaitExit(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
};

TEST(WindowsPlayer, PlaysTheSongThroughDirectSoundIntoPulseAudioAndStopsOnAKey) {
  constexpr double kPlaySeconds = 20;
  const std::vector<int16_t>& song = RenderedSong();
  WineEnv();  // the prefix is made before the clock of the play starts
  PulseAudioServer server;
  ASSERT_TRUE(server.AwaitReady(30)) << server.Logs();
  const std::string recordingPath = server.dir() + "/recording.raw";
  std::unique_ptr<Child> recorder = server.Record(recordingPath, 30);
  ASSERT_TRUE(recorder) << ReadText(server.dir() + "/recorder.log") << server.Logs();

  const std::string outPath = server.dir() + "/player.out", errorPath = server.dir() + "/player.err";
  // Wine's DirectSound mixes into its PulseAudio stream 10 ms at a time and
  // asks the server to hold only a few periods, so a mixer thread held back
  // on a busy machine is a gap (an underrun in the server's log), whatever
  // the player's writer, two seconds ahead, does. PulseAudio's client
  // library takes a larger latency from PULSE_LATENCY_MSEC, as a desktop
  // user of Wine sets it; 200 ms is what the recorder holds too.
  Env env = server.env();
  env.emplace_back("PULSE_LATENCY_MSEC", std::to_string(kRecorderLatencyMs));
  const std::vector<std::string> command = {KZT_WINE64, WindowsProgram("player/player.exe")};
  PipedProgram player(command, WithWineEnv(env), outPath, errorPath);
  // The play is timed from the banner, which the player prints as it starts
  // its device: Wine's own start-up takes from one to over ten seconds,
  // depending on how busy the machine is.
  const std::string bannerEnd = "This below is the millisec counter:\r\n\r\n";
  const auto startDeadline = Clock::now() + std::chrono::seconds(60);
  int endedEarly = -1;
  while (ReadText(outPath).find(bannerEnd) == std::string::npos && Clock::now() < startDeadline &&
         (endedEarly = player.AwaitExit(0)) == -1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(endedEarly, -1) << "the player ended before a key was pressed: " << ReadText(errorPath);
  std::this_thread::sleep_for(std::chrono::duration<double>(kPlaySeconds));
  EXPECT_EQ(player.AwaitExit(0), -1) << "the player ended before a key was pressed: " << ReadText(errorPath);
  // Counted before the stop, which ends the stream with one.
  const size_t underruns = server.Underruns();
  player.Type("q");
  const int status = player.AwaitExit(30);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames reach the recorder
  recorder->Stop();
  EXPECT_EQ(status, 0) << ReadText(errorPath);

  // The banner's lines end in CR LF as written (no CR added by a text-mode
  // stream), then come the counter lines, each "%10d " and 60 characters of
  // row ending in a lone CR.
  const std::string out = ReadText(outPath);
  const size_t counterStart = out.find(bannerEnd);
  ASSERT_NE(counterStart, std::string::npos) << out.substr(0, 2000);
  EXPECT_EQ(out.find("\r\r\n"), std::string::npos) << "a text-mode stream doubled the line ends";
  const std::string counter = out.substr(counterStart + bannerEnd.size());
  static const std::regex line(R"( {0,9}[0-9]{1,10} [.*]{60}\r)");
  ASSERT_GE(counter.size(), 72u);
  ASSERT_EQ(counter.size() % 72, 0u) << "the counter lines are not all 72 bytes";
  int lastMs = 0;
  for (size_t at = 0; at < counter.size(); at += 72) {
    const std::string one = counter.substr(at, 72);
    ASSERT_TRUE(std::regex_match(one, line)) << "line " << at / 72 << ": " << one;
    lastMs = std::stoi(one.substr(0, 10));
  }
  // About 20 s after the banner, less the ring's lap; a little over when the
  // key is read late.
  EXPECT_GE(lastMs, 14000);
  EXPECT_LE(lastMs, 21000);

  const RecordingCheck check = CheckRecording(Samples(ReadFileBytes(recordingPath), 0), song, kSecondFrames / 4);
  ASSERT_TRUE(check.songFound) << "the recording does not hold the song's start";
  EXPECT_GE(check.comparedFrames, 14 * kSecondFrames);
  EXPECT_GE(check.equalPrefixFrames, 13 * kSecondFrames) << "the first 13 s differ";
  // Wine mixes the DirectSound buffer into its PulseAudio stream 10 ms at a
  // time; a gap with an underrun in the server's log was Wine's mixer held
  // back (a loaded machine), not the player's writer, which is two seconds
  // ahead.
  for (const std::string& fault : check.faults) ADD_FAILURE() << fault << " (" << underruns << " underruns seen by the server)";
  std::cout << "player.exe under Wine: " << check.comparedFrames << " frames compared, " << check.equalPrefixFrames
            << " equal from the start, " << check.faults.size() << " gaps or skips, " << underruns
            << " underruns seen by the server, counter at " << lastMs << " ms\n";
}

// Wine's audio drivers turned off: DirectSound has no device. One line
// saying so, nothing on standard output, status 1, as on Linux.
TEST(WindowsPlayer, WithoutASoundDeviceSaysSoInOneLineAndEndsWithStatusOne) {
  const CommandResult run = RunUnderWine({WindowsProgram("player/player.exe")}, "",
                                         {{"WINEDLLOVERRIDES", "mscoree,mshtml=;winepulse.drv,winealsa.drv,wineoss.drv=d"}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("player: cannot open the sound device: DirectSoundCreate8 failed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kzt::test
