// The WAV writer, the renderer program and its failure handling.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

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

}  // namespace
}  // namespace kzt
