// The module tool's song commands, run as a composer runs them: compile,
// decompile, and render with --solo and --mute.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "renderer/wav_writer.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::RunProgram;

// Two drums: `kick` straight to the master, `hat` through the effect `grit`.
constexpr char kDrumSong[] = R"(song bpm=130 tpb=9 bar=32 length=2
machine kick DrumSynth
machine hat  DrumSynth
machine grit Distortion
route kick -> master
route hat -> grit -> master
set kick sweep_pitch=70 tone_pitch=3 sweep_time=14 tone_decay=90
set hat noise_decay=20 noise_shape=200
set grit drive=30 clip=200
pattern beat for kick step=8
  tone
  200
  .
  200
  .
pattern ticks for hat step=4
  noise
  .
  120
arrange kick   hat
  0     beat*2 ticks*8
)";

std::string WriteText(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SongTool, CompileAndDecompileFiles) {
  const std::string dir = MakeTempDir();
  const std::string kzt = BinaryPath("kzt");
  WriteText(dir, "drums.song", kDrumSong);
  ASSERT_EQ(RunProgram({kzt, "compile", "drums.song"}, dir).status, 0);
  const std::vector<uint8_t> module = ReadFileBytes(dir + "/drums.kzt");
  ASSERT_FALSE(module.empty());

  const test::CommandResult printed = RunProgram({kzt, "decompile", "drums.kzt"}, dir);
  ASSERT_EQ(printed.status, 0) << printed.err;
  ASSERT_EQ(RunProgram({kzt, "decompile", "drums.kzt", "-o", "back.song"}, dir).status, 0);
  EXPECT_EQ(ReadText(dir + "/back.song"), printed.out);
  EXPECT_NE(printed.out.find("machine drum1 DrumSynth"), std::string::npos) << printed.out;

  ASSERT_EQ(RunProgram({kzt, "compile", "back.song", "-o", "back.kzt"}, dir).status, 0);
  EXPECT_EQ(ReadFileBytes(dir + "/back.kzt"), module);
}

TEST(SongTool, ErrorsAreReportedAndNothingIsWritten) {
  const std::string dir = MakeTempDir();
  const std::string kzt = BinaryPath("kzt");
  std::string bad = kDrumSong;
  bad.replace(bad.find("tone_decay=90"), 13, "tone_decay=900");
  WriteText(dir, "bad.song", bad);
  WriteText(dir, "old.kzt", "old");

  const test::CommandResult result = RunProgram({kzt, "compile", "bad.song", "-o", "old.kzt"}, dir);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "bad.song:7:63: tone_decay value 900 is outside 0..254\n");
  EXPECT_EQ(ReadText(dir + "/old.kzt"), "old");

  EXPECT_EQ(RunProgram({kzt, "compile", "bad.song"}, dir).status, 1);
  EXPECT_TRUE(ReadFileBytes(dir + "/bad.kzt").empty());

  const test::CommandResult missing = RunProgram({kzt, "compile", "drums.song"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "drums.song: No such file or directory\n");

  // A module cut short is not decompiled.
  WriteText(dir, "drums.song", kDrumSong);
  ASSERT_EQ(RunProgram({kzt, "compile", "drums.song"}, dir).status, 0);
  std::vector<uint8_t> module = ReadFileBytes(dir + "/drums.kzt");
  module.resize(module.size() - 1);
  test::WriteFileBytes(dir + "/cut.kzt", module);
  const test::CommandResult cut = RunProgram({kzt, "decompile", "cut.kzt", "-o", "cut.song"}, dir);
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("cut.kzt: offset"), std::string::npos) << cut.err;
  EXPECT_TRUE(ReadFileBytes(dir + "/cut.song").empty());
}

TEST(SongTool, RenderSoloAndMute) {
  const std::string dir = MakeTempDir();
  const std::string kzt = BinaryPath("kzt");
  WriteText(dir, "drums.song", kDrumSong);
  ASSERT_EQ(RunProgram({kzt, "compile", "drums.song"}, dir).status, 0);
  const auto render = [&](const std::string& input, std::vector<std::string> options) {
    std::vector<std::string> argv = {kzt, "render", input, "-o", "out.wav"};
    argv.insert(argv.end(), options.begin(), options.end());
    const test::CommandResult result = RunProgram(argv, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/out.wav");
    return std::vector<uint8_t>(wav.begin() + std::min(wav.size(), kWavHeaderSize), wav.end());
  };
  const auto silent = [](const std::vector<uint8_t>& data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
  };

  const std::vector<uint8_t> full = render("drums.kzt", {});
  EXPECT_EQ(render("drums.song", {}), full);
  EXPECT_TRUE(silent(render("drums.song", {"--mute", "kick,hat"})));

  // Names from the song, generated names of the module and indices agree.
  const std::vector<uint8_t> kickAlone = render("drums.song", {"--solo", "kick"});
  EXPECT_FALSE(silent(kickAlone));
  EXPECT_NE(kickAlone, full);
  EXPECT_EQ(render("drums.song", {"--mute", "hat"}), kickAlone);
  EXPECT_EQ(render("drums.kzt", {"--solo", "drum1"}), kickAlone);
  EXPECT_EQ(render("drums.kzt", {"--mute", "2"}), kickAlone);
  // Soloing an effect keeps the generators that feed it.
  EXPECT_EQ(render("drums.song", {"--solo", "grit"}), render("drums.song", {"--mute", "kick"}));

  const test::CommandResult unknown = RunProgram({kzt, "render", "drums.song", "--solo", "snare"}, dir);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no machine 'snare'"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("master kick hat grit"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace kzt
