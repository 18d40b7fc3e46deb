// The WAV writer, the renderer program and its failure handling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "engine/module_builder.h"
#include "renderer/wav_writer.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::ListDir;
using test::RunProgram;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(WavWriter, HeaderSizesAndProgressSteps) {
  struct Case {
    int songLength;
    std::vector<int> progress;  // values reported after the ticks
  };
  std::vector<int> rises120;
  for (int q = 1; q <= 59; ++q) rises120.push_back(q);
  const Case cases[] = {{0, {}}, {1, {}}, {120, rises120}, {7, {8, 17, 25, 34, 42, 51}}};
  for (const Case& c : cases) {
    ModuleBuilder b(130, 9, c.songLength);
    b.AddMaster();
    test::TestEngine t(b.Build());
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/out.wav";
    AtomicOutput output;
    std::string error;
    ASSERT_TRUE(output.Open(path, &error)) << error;
    std::vector<int> progress;
    ASSERT_TRUE(RenderWav(t.engine, output, c.songLength, 0, [&](int q) { progress.push_back(q); }, &error));
    ASSERT_TRUE(output.Commit(&error)) << error;
    const std::vector<uint8_t> wav = ReadFileBytes(path);
    const uint32_t dataBytes = 4u * 2261u * c.songLength;
    EXPECT_EQ(wav.size(), 44 + dataBytes) << c.songLength;
    EXPECT_EQ(Le32(wav, 40), dataBytes);
    EXPECT_EQ(Le32(wav, 4), 36 + dataBytes);
    EXPECT_EQ(progress, c.progress) << c.songLength;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.wav"});
  }
}

TEST(WavWriter, FixedHeaderFields) {
  uint8_t header[kWavHeaderSize];
  FillWavHeader(header, 1344000);
  const uint8_t expected[kWavHeaderSize] = {'R', 'I', 'F', 'F', 0x24, 0x82, 0x14, 0x00, 'W', 'A', 'V', 'E',
                                            'f', 'm', 't', ' ', 16,   0,    0,    0,    1,   0,   2,   0,
                                            0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,    4,   0,   16,  0,
                                            'd', 'a', 't', 'a', 0x00, 0x82, 0x14, 0x00};
  EXPECT_EQ(std::memcmp(header, expected, kWavHeaderSize), 0);
}

TEST(WavWriter, TempoChangesCountIntoTheDataSize) {
  ModuleBuilder b(130, 9, 4);
  b.AddMaster({255, 255}, {255, 18}, {255, 255});  // from tick 1 on: 1 130 frames per tick
  test::TestEngine t(b.Build());
  EXPECT_EQ(CountFrames(t.engine, 4), 2261u + 3u * 1130u);
}

class RendererProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  std::string dir_;
};

TEST_F(RendererProgram, WritesTheWholeSongWithItsConsoleLines) {
  const auto result = RunProgram({BinaryPath("renderer")}, dir_);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string& out = result.out;
  const std::string head = "\n ( KZT-Module -> WAV                  )\n ( Standalone version                 )\n ( Tovrik/QXL @ ";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
  // Build date (11 characters) and time (8 characters).
  const size_t stamp = head.size();
  ASSERT_GT(out.size(), stamp + 24);
  EXPECT_EQ(out.substr(stamp + 11, 2), ", ");
  EXPECT_EQ(out[stamp + 13 + 2], ':');
  EXPECT_EQ(out.substr(stamp + 21, 3), " )\n");
  std::string tail = "\n Output file is ( tovrik__orvanta.wav )\n\n Rendering WAV [" + std::string(60, '.') +
                     "]\r Rendering WAV [" + std::string(60, '*') + "\n\n";
  EXPECT_EQ(out.substr(stamp + 24), tail);

  const std::vector<uint8_t> wav = ReadFileBytes(dir_ + "/tovrik__orvanta.wav");
  ASSERT_EQ(wav.size(), 41095980u);
  EXPECT_EQ(Le32(wav, 40), 41095936u);
  EXPECT_EQ(Le32(wav, 4), 41095972u);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"tovrik__orvanta.wav"});

  // A second run overwrites the file with the same bytes.
  test::WriteFileBytes(dir_ + "/tovrik__orvanta.wav", {1, 2, 3});
  ASSERT_EQ(RunProgram({BinaryPath("renderer")}, dir_).status, 0);
  EXPECT_EQ(ReadFileBytes(dir_ + "/tovrik__orvanta.wav"), wav);
}

TEST_F(RendererProgram, FailedWriteKeepsTheEarlierFile) {
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  test::WriteFileBytes(dir_ + "/tovrik__orvanta.wav", earlier);
  test::RunOptions options;
  options.workDir = dir_;
  options.fileSizeLimit = 1 << 20;  // the write fails after 1 MiB
  const auto result = RunProgram({BinaryPath("renderer")}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "renderer: cannot write \"tovrik__orvanta.wav\": File too large\n")
      << result.err;
  EXPECT_EQ(ReadFileBytes(dir_ + "/tovrik__orvanta.wav"), earlier);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"tovrik__orvanta.wav"});
}

TEST_F(RendererProgram, OutputNameTakenByADirectoryFails) {
  ASSERT_EQ(mkdir((dir_ + "/tovrik__orvanta.wav").c_str(), 0755), 0);
  const auto result = RunProgram({BinaryPath("renderer")}, dir_);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("renderer: cannot write \"tovrik__orvanta.wav\": is a directory"), std::string::npos)
      << result.err;
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"tovrik__orvanta.wav"});
}

// An output written through each way of making it: an unnamed file linked
// into place, or the named temporary file beside the target. Either way the
// target ends up with the bytes and an existing file's permissions, and no
// other file is left.
TEST(AtomicOutputFile, CommitLeavesOnlyTheTarget) {
  for (const bool named : {false, true}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named temporary" : "unnamed file") + (exists ? ", replacing" : ", new"));
      AtomicOutput::UseNamedTemporaryOnly(named);
      const std::string dir = MakeTempDir();
      const std::string path = dir + "/out.bin";
      if (exists) {
        test::WriteFileBytes(path, {9, 9});
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      }
      AtomicOutput output;
      std::string error;
      ASSERT_TRUE(output.Open(path, &error)) << error;
      const uint8_t bytes[] = {1, 2, 3};
      ASSERT_TRUE(output.Write(bytes, sizeof bytes, &error)) << error;
      // While it is written, only the named way shows a file of its own.
      std::vector<std::string> during = ListDir(dir);
      if (named) {
        ASSERT_FALSE(during.empty());
        EXPECT_EQ(during.front().rfind(".out.bin.tmp-", 0), 0u) << during.front();
        during.erase(during.begin());
      }
      EXPECT_EQ(during, exists ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
      ASSERT_TRUE(output.Commit(&error)) << error;
      EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({1, 2, 3}));
      EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.bin"});
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      if (exists) {
        EXPECT_EQ(info.st_mode & 0777, 0640u);
      }
    }
  }
  AtomicOutput::UseNamedTemporaryOnly(false);
}

// Starts a program with the usual signal dispositions (a test run in the
// background may have SIGINT ignored), its output thrown away.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Renders stopped part-way by SIGINT, SIGTERM or SIGKILL, early, in the
// middle and late: the earlier output stays exactly as it was and no other
// file appears. All renders start together and are stopped one by one, so
// the table takes about as long as its longest wait.
TEST(KilledRender, LeavesTheTargetAsItWasAndNothingElse) {
  struct Case {
    bool renderer;  // else kzt render
    int signal;
    int afterMs;
    std::string dir, target;
    pid_t pid = -1;
  };
  std::vector<Case> cases;
  for (const bool renderer : {true, false}) {
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
      for (const int afterMs : {500, 1500, 3000}) cases.push_back(Case{renderer, signal, afterMs, "", ""});
    }
  }
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const std::string song = test::SourcePath("data/tovrik__orvanta.song");
  for (Case& c : cases) {
    c.dir = MakeTempDir();
    c.target = c.renderer ? "tovrik__orvanta.wav" : "out.wav";
    test::WriteFileBytes(c.dir + "/" + c.target, earlier);
  }
  const auto start = std::chrono::steady_clock::now();
  for (Case& c : cases) {
    // kzt renders far past the song's end on one thread, so it is still
    // writing when the last signal comes.
    c.pid = c.renderer ? Spawn({BinaryPath("renderer")}, c.dir)
                       : Spawn({BinaryPath("kzt"), "render", song, "-o", "out.wav", "--ticks", "400000", "--threads", "1"},
                               c.dir);
    ASSERT_GT(c.pid, 0);
  }
  std::vector<Case*> byTime;
  for (Case& c : cases) byTime.push_back(&c);
  std::stable_sort(byTime.begin(), byTime.end(), [](const Case* a, const Case* b) { return a->afterMs < b->afterMs; });
  for (Case* c : byTime) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(c->afterMs));
    kill(c->pid, c->signal);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.renderer ? "renderer" : "kzt render") + ", " + strsignal(c.signal) + " after " +
                 std::to_string(c.afterMs) + " ms");
    int status = 0;
    ASSERT_EQ(waitpid(c.pid, &status, 0), c.pid);
    EXPECT_EQ(ListDir(c.dir), std::vector<std::string>{c.target});
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The render finished before the signal: the whole song is in place.
      EXPECT_EQ(ReadFileBytes(c.dir + "/" + c.target).size(), 41095980u);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(ReadFileBytes(c.dir + "/" + c.target), earlier);
  }
}

// Where unnamed files cannot be made, the named temporary file is removed
// when SIGINT, SIGTERM or SIGHUP stops the program, which then ends by that
// signal as it would have without the clean-up.
TEST(KilledRender, NamedTemporaryIsRemovedOnSignals) {
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    const std::string dir = MakeTempDir();
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    test::WriteFileBytes(dir + "/out.wav", earlier);
    const pid_t pid = fork();
    if (pid == 0) {
      // A test run in the background may have the signal ignored.
      struct sigaction current {};
      sigaction(number, nullptr, &current);
      if (current.sa_handler == SIG_IGN) signal(number, SIG_DFL);
      AtomicOutput::UseNamedTemporaryOnly(true);
      AtomicOutput output;
      std::string error;
      if (!output.Open(dir + "/out.wav", &error)) _exit(2);
      const std::vector<uint8_t> block(4096, 7);
      for (;;) {
        if (!output.Write(block.data(), block.size(), &error)) _exit(3);
        usleep(1000);
      }
    }
    ASSERT_GT(pid, 0);
    // Wait until the temporary file exists, then stop the writer.
    for (int waited = 0; ListDir(dir).size() < 2 && waited < 5000; waited += 5) usleep(5000);
    EXPECT_EQ(ListDir(dir).size(), 2u);
    kill(pid, number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
    EXPECT_EQ(ListDir(dir), std::vector<std::string>{"out.wav"});
    EXPECT_EQ(ReadFileBytes(dir + "/out.wav"), earlier);
  }
}

}  // namespace
}  // namespace kzt
