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
  // Without -o the output takes the input's name with the extension .kzt, in the working
  // directory.
  ASSERT_EQ(RunProgram({kzt, "compile", "drums.song"}, dir).status, 0);
  const std::vector<uint8_t> module = ReadFileBytes(dir + "/drums.kzt");
  ASSERT_FALSE(module.empty());

  // Without -o the text goes to standard output, and it must equal what -o writes to a file.
  const test::CommandResult printed = RunProgram({kzt, "decompile", "drums.kzt"}, dir);
  ASSERT_EQ(printed.status, 0) << printed.err;
  ASSERT_EQ(RunProgram({kzt, "decompile", "drums.kzt", "-o", "back.song"}, dir).status, 0);
  EXPECT_EQ(ReadText(dir + "/back.song"), printed.out);
  // A module holds no names, so kick comes back under a name made from its type and a number.
  EXPECT_NE(printed.out.find("machine drum1 DrumSynth"), std::string::npos) << printed.out;

  ASSERT_EQ(RunProgram({kzt, "compile", "back.song", "-o", "back.kzt"}, dir).status, 0);
  // The names have changed but the bytes have not, so names leave no trace in a module.
  EXPECT_EQ(ReadFileBytes(dir + "/back.kzt"), module);
}

TEST(SongTool, ErrorsAreReportedAndNothingIsWritten) {
  const std::string dir = MakeTempDir();
  const std::string kzt = BinaryPath("kzt");
  std::string bad = kDrumSong;
  bad.replace(bad.find("tone_decay=90"), 13, "tone_decay=900");
  WriteText(dir, "bad.song", bad);
  // A file already at the output path shows whether a failed compile touches it.
  WriteText(dir, "old.kzt", "old");

  const test::CommandResult result = RunProgram({kzt, "compile", "bad.song", "-o", "old.kzt"}, dir);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "bad.song:7:63: tone_decay value 900 is outside 0..254\n");
  EXPECT_EQ(ReadText(dir + "/old.kzt"), "old");

  // Here no output exists beforehand; reading a missing file gives no bytes, so empty means
  // nothing was written.
  EXPECT_EQ(RunProgram({kzt, "compile", "bad.song"}, dir).status, 1);
  EXPECT_TRUE(ReadFileBytes(dir + "/bad.kzt").empty());

  // This must run before drums.song is written further down, as it needs the file to be missing.
  const test::CommandResult missing = RunProgram({kzt, "compile", "drums.song"}, dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "drums.song: No such file or directory\n");

  // A module cut short is not decompiled.
  WriteText(dir, "drums.song", kDrumSong);
  ASSERT_EQ(RunProgram({kzt, "compile", "drums.song"}, dir).status, 0);
  std::vector<uint8_t> module = ReadFileBytes(dir + "/drums.kzt");
  // Dropping one byte leaves the header intact but makes the last record run past the end, which
  // is reported with an offset.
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
  // Each call overwrites out.wav, so results are compared as returned bytes. The status check is
  // an EXPECT because ASSERT cannot be used in a lambda that returns a value.
  const auto render = [&](const std::string& input, std::vector<std::string> options) {
    std::vector<std::string> argv = {kzt, "render", input, "-o", "out.wav"};
    argv.insert(argv.end(), options.begin(), options.end());
    const test::CommandResult result = RunProgram(argv, dir);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/out.wav");
    // The header is cut off so that only samples are compared; the min keeps the iterator in range
    // when the file is missing or short.
    return std::vector<uint8_t>(wav.begin() + std::min(wav.size(), kWavHeaderSize), wav.end());
  };
  // No data at all also counts as silent, so a failed run has to be caught by the status check in
  // render.
  const auto silent = [](const std::vector<uint8_t>& data) {
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
  };

  // Both arrangements fill the song's 2 * 32 = 64 ticks: beat has 4 rows of 8 ticks, played twice,
  // and ticks has 2 rows of 4, played 8 times. The source and its compiled module must render
  // alike.
  const std::vector<uint8_t> full = render("drums.kzt", {});
  EXPECT_EQ(render("drums.song", {}), full);
  // With both generators muted the effect has no input, so it must not produce sound of its own.
  EXPECT_TRUE(silent(render("drums.song", {"--mute", "kick,hat"})));

  // Names from the song, generated names of the module and indices agree.
  const std::vector<uint8_t> kickAlone = render("drums.song", {"--solo", "kick"});
  EXPECT_FALSE(silent(kickAlone));
  EXPECT_NE(kickAlone, full);
  // With only two generators, muting one is the same as soloing the other.
  EXPECT_EQ(render("drums.song", {"--mute", "hat"}), kickAlone);
  EXPECT_EQ(render("drums.kzt", {"--solo", "drum1"}), kickAlone);
  // Indices count from the master at 0, so 2 is hat.
  EXPECT_EQ(render("drums.kzt", {"--mute", "2"}), kickAlone);
  // Soloing an effect keeps the generators that feed it.
  EXPECT_EQ(render("drums.song", {"--solo", "grit"}), render("drums.song", {"--mute", "kick"}));

  const test::CommandResult unknown = RunProgram({kzt, "render", "drums.song", "--solo", "snare"}, dir);
  // A wrong option value exits with 2, unlike the 1 for an input that cannot be compiled or read.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no machine 'snare'"), std::string::npos) << unknown.err;
  // The message lists every valid name in index order, the master first.
  EXPECT_NE(unknown.err.find("master kick hat grit"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace kzt

namespace kzt {
namespace {

// A kick at full level, routed to the master once (no clipping) or twice
// (6 dB more: its peaks are cut at full scale).
std::string KickSong(int routes) {
  std::string text =
      "song bpm=110 tpb=8 bar=32 length=1\n"
      "machine kick DrumSynth\n";
  // Repeating the same route is allowed and its signals add up, so two routes double the kick's
  // level.
  for (int r = 0; r < routes; ++r) text += "route kick -> master\n";
  // Four hits 8 ticks apart fill the single bar of 32 ticks.
  return text +
         "set kick sweep_pitch=70 tone_pitch=3 sweep_time=14 sweep_shape=254 tone_decay=90 tone_shape=100\n"
         "pattern four for kick step=8\n  tone\n  254\n  254\n  254\n  254\n"
         "arrange kick\n  0 four\n";
}

// render says in one line when the output clips, with the count of samples
// at full scale that the file holds; a clean render says nothing.
TEST(SongTool, RenderWarnsOnceWhenTheOutputClips) {
  const std::string dir = MakeTempDir();
  for (const int routes : {1, 2}) {
    SCOPED_TRACE(std::to_string(routes) + " routes");
    // The paths are absolute because the tool is run without a working directory, and the warning
    // repeats the output path as given.
    const std::string song = WriteText(dir, "kick.song", KickSong(routes));
    const auto result = RunProgram({BinaryPath("kzt"), "render", song, "-o", dir + "/kick.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> wav = ReadFileBytes(dir + "/kick.wav");
    size_t fullScale = 0;
    // Samples start after the 44-byte header and are little-endian: bytes FF 7F make 32767 and 00
    // 80 make -32768. Testing at + 1 keeps an odd last byte from being read as half a sample.
    for (size_t at = 44; at + 1 < wav.size(); at += 2) {
      const int16_t sample = static_cast<int16_t>(wav[at] | (wav[at + 1] << 8));
      fullScale += sample == 32767 || sample == -32768;
    }
    // Without clipping, standard error must be completely empty, so other messages would fail here
    // too.
    if (routes == 1) {
      EXPECT_EQ(fullScale, 0u);
      EXPECT_EQ(result.err, "");
      continue;
    }
    EXPECT_GT(fullScale, 1000u);
    const std::string line = "kzt render: warning: " + dir + "/kick.wav clips: " + std::to_string(fullScale) +
                             " samples at full scale";
    // Only the start of the line is compared, so the warning may go on after the count; the
    // newline count then ensures that it is the only line.
    EXPECT_EQ(result.err.compare(0, line.size(), line), 0) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

}  // namespace
}  // namespace kzt
