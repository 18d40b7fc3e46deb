// The compact build's programs and their packed files (tools/pack.sh): the
// renderer writes the golden WAV into its working folder, the player plays
// the golden bytes through SDL's disk driver, and the packed files leave
// nothing in the temporary folder they unpack into.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sha256_hex.h"
#include "tests/shipped_song_hashes.h"
#include "tests/test_support.h"
#if KZT_TEST_PLAYER
#include "player/banner.h"
#include "player/sound_ring.h"
#include "tests/player/terminal_harness.h"
#endif

namespace kzt::test {
namespace {

constexpr char kWavName[] = "tovrik__orvanta.wav";
constexpr size_t kWavHeaderBytes = 44;

// Renders the song with `program` in a fresh folder, with another fresh
// folder as its temporary one; the WAV's bytes.
std::vector<uint8_t> RenderWith(const std::string& program) {
  const std::string dir = MakeTempDir();
  const std::string tmp = MakeTempDir();
  RunOptions options;
  options.workDir = dir;
  options.environment = {"TMPDIR=" + tmp};
  const CommandResult result = RunProgram({BinaryPath(program)}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{kWavName});
  EXPECT_TRUE(ListDir(tmp).empty()) << "left in the temporary folder";
  return ReadFileBytes(dir + "/" + kWavName);
}

class CompactRenderer : public testing::TestWithParam<const char*> {};

TEST_P(CompactRenderer, WritesTheGoldenWav) {
  const std::vector<uint8_t> wav = RenderWith(GetParam());
  EXPECT_EQ(Sha256Hex(wav.data(), wav.size()), kShippedWavSha256);
}

INSTANTIATE_TEST_SUITE_P(PlainAndPacked, CompactRenderer, testing::Values("renderer", "renderer.packed"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "renderer" ? "Plain" : "Packed";
                         });

#if KZT_TEST_PLAYER
// The packed player on a terminal, recorded by SDL's disk driver: the banner,
// then after the ring's silent first lap the song's first four seconds as
// the renderer writes them; a key stops it with status 0.
TEST(PackedPlayer, PlaysTheGoldenBytesUntilAKey) {
  constexpr size_t kSecondBytes = kRingBytes / 2;
  const std::string dir = MakeTempDir();
  const std::string tmp = MakeTempDir();
  const std::string capture = dir + "/capture.raw";
  PlayerOnTerminal player({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}, {"TMPDIR", tmp}},
                          dir + "/stderr.txt", {BinaryPath("player.packed")});
  const off_t wanted = static_cast<off_t>(8 * kSecondBytes);
  ASSERT_TRUE(player.Await([&] { return FileSize(capture) >= wanted; }, 120))
      << "captured only " << FileSize(capture) << " bytes; output:\n" << player.output();
  EXPECT_TRUE(ListDir(tmp).empty()) << "left in the temporary folder while playing";
  player.Type("q");
  ASSERT_EQ(player.AwaitExit(60), 0);
  const std::string_view banner = Banner();
  EXPECT_EQ(player.output().compare(0, banner.size(), banner), 0) << player.output();

  const std::vector<uint8_t> wav = RenderWith("renderer");
  ASSERT_GE(wav.size(), kWavHeaderBytes + 4 * kSecondBytes);
  const std::vector<uint8_t> sound = ReadFileBytes(capture);
  const auto songStart = wav.begin() + kWavHeaderBytes;
  const auto found = std::search(sound.begin(), sound.end(), songStart, songStart + 4 * kSecondBytes);
  ASSERT_NE(found, sound.end()) << "the song's first four seconds are not in the capture";
  const size_t at = static_cast<size_t>(found - sound.begin());
  EXPECT_GE(at, kRingBytes) << "the song began before the ring's first lap was over";
  EXPECT_TRUE(std::all_of(sound.begin(), found, [](uint8_t b) { return b == 0; })) << "sound before the song";
}
#endif

}  // namespace
}  // namespace kzt::test
