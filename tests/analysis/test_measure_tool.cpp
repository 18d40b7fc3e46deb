// kzt measure from the command line: inputs, ranges, sections, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stored_output_modules.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::RunProgram;

// Runs the built kzt program as a separate process and judges it by its exit status, standard
// output and standard error. GoogleTest makes a new fixture for each test, so SetUp picks the
// working directory before the body runs. A test first puts its input files there and then starts
// the program, which finds them by relative name. The statuses expected here are 0 for success, 1
// for input that cannot be read or output that cannot be written, and 2 for a command line that is
// refused.
class MeasureToolTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTempDir(); }
  // Takes the arguments by value because the program's path is inserted in front of them.
  test::CommandResult Kzt(std::vector<std::string> args) {
    args.insert(args.begin(), test::BinaryPath("kzt"));
    return RunProgram(args, dir_);
  }
  void Write(const std::string& name, const std::string& text) {
    test::WriteFileBytes(dir_ + "/" + name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string dir_;
};

// Four bars of 8 ticks, a tone in bars 0-1 and silence after; two sections
// named in a comment block.
constexpr char kSong[] = R"(# Sections (bars):
#   0-1  loud   a tone
#   2-3  quiet  nothing
#
song bpm=120 tpb=4 bar=8 length=4
machine tone PolySynth window=0..2
route tone -> master
set tone bend=128 wave1=sine wave2=sine level1=200 level2=0 detune=128
set tone attack=1 decay=0 sustain=254 hold=254 release=1 filter=bypass
pattern tone_on for tone step=8
  note
  C-5
arrange tone
  0 tone_on
)";

TEST_F(MeasureToolTest, SongFiguresFollowItsBarsAndSections) {
  Write("s.song", kSong);
  const test::CommandResult json = Kzt({"measure", "s.song", "--json"});
  ASSERT_EQ(0, json.status) << json.err;
  // Bars of 8 ticks start at ticks 0, 8, 16 and 24, so tick 24 is the start of bar 3, the last
  // one. JSON has no NaN, so the loudness of silence appears as null. Each search only shows that
  // the text occurs somewhere in the output, not which bar or section it belongs to.
  for (const char* expected : {"\"bar_count\": 4", "\"name\": \"loud\"", "\"name\": \"quiet\"",
                               "\"first_bar\": 2", "\"tick\": 24", "\"integrated_lufs\": null"}) {
    EXPECT_NE(std::string::npos, json.out.find(expected)) << expected << "\n" << json.out;
  }
  // Both ends of the range are included and bars count from 0. Bars 1-2 cut into both sections:
  // loud 0-1 shrinks to 1-1 and quiet 2-3 to 2-2.
  const test::CommandResult text = Kzt({"measure", "s.song", "--from", "1", "--to", "2"});
  ASSERT_EQ(0, text.status) << text.err;
  EXPECT_NE(std::string::npos, text.out.find("measured bars 1-2")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("loud 1-1")) << text.out;
  EXPECT_NE(std::string::npos, text.out.find("quiet 2-2")) << text.out;
}

TEST_F(MeasureToolTest, ArrangeRowsMakeSectionsWithoutACommentBlock) {
  std::string song = kSong;
  song = song.substr(song.find("song bpm"));  // no comment block
  // This works because the arrange block ends kSong, so the indented row continues it. Rows at
  // bars 0 and 2 split the four bars: the first part ends just before the next row, the second at
  // the song's end.
  song += "  2 tone_on\n";                    // a second arrange row at bar 2
  Write("s.song", song);
  const test::CommandResult r = Kzt({"measure", "s.song"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("part1 0-1")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("part2 2-3")) << r.out;
}

TEST_F(MeasureToolTest, RefusesWhatItCannotMeasure) {
  Write("s.song", kSong);
  test::WriteFileBytes(dir_ + "/m.kzt", test::SmallModule());
  Write("bad.wav", "RIFF\x04\x00\x00\x00WAVE");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // The song has bars 0 to 3, so --to 4 is one too far, as 65 is for the threads. bad.wav alone
  // gives status 1, but with --solo it gives 2: the option is refused for a WAV whatever the file
  // holds.
  const Case cases[] = {
      {{"measure", "s.song", "--from", "3", "--to", "2"}, 2, "outside"},
      {{"measure", "s.song", "--to", "4"}, 2, "bars 0-3"},
      {{"measure", "s.song", "--solo", "nothing"}, 2, "no machine 'nothing'"},
      {{"measure", "bad.wav"}, 1, "bad.wav: "},
      {{"measure", "bad.wav", "--solo", "tone"}, 2, "need a module or a song source"},
      {{"measure", "missing.kzt"}, 1, "missing.kzt: "},
      {{"measure"}, 2, "no input"},
      {{"measure", "m.kzt", "--loud"}, 2, "unknown option"},
      {{"report", "s.song", "--threads", "65"}, 2, "--threads needs a number from 1 to 64"},
  };
  for (const Case& c : cases) {
    const test::CommandResult r = Kzt(c.args);
    // The last argument labels the failing case.
    EXPECT_EQ(c.status, r.status) << c.args.back();
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

TEST_F(MeasureToolTest, MeasuresTheRenderedWavLikeTheModule) {
  // A module and the WAV rendered from it give the same loudness; the WAV
  // is counted in seconds.
  test::WriteFileBytes(dir_ + "/m.kzt", test::SmallModule());
  ASSERT_EQ(0, Kzt({"render", "m.kzt", "--ticks", "200", "-o", "m.wav"}).status);
  const test::CommandResult wav = Kzt({"measure", "m.wav", "--json"});
  ASSERT_EQ(0, wav.status) << wav.err;
  EXPECT_NE(std::string::npos, wav.out.find("\"unit\": \"second\"")) << wav.out;
  // Cuts from the first occurrence of the quoted name up to the next comma, key included, and
  // gives an empty string when the name is absent.
  const auto field = [](const std::string& json, const std::string& name) {
    const size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? std::string() : json.substr(at, json.find(',', at) - at);
  };
  const test::CommandResult module = Kzt({"measure", "m.kzt", "--json"});
  ASSERT_EQ(0, module.status) << module.err;
  // Without this check, two outputs that both lack the field would compare equal as empty strings.
  EXPECT_NE("", field(wav.out, "sample_peak_dbfs"));
  EXPECT_EQ(field(wav.out, "sample_peak_dbfs"), field(module.out, "sample_peak_dbfs"));
}

TEST_F(MeasureToolTest, FiguresAndReportDoNotDependOnTheThreadCount) {
  // Drums sharing their noise and every effect: the figures and the page,
  // per-machine levels included, are those of one thread.
  test::WriteFileBytes(dir_ + "/d.kzt", test::StoredDrumsAndEffects().Build());
  const test::CommandResult one = Kzt({"measure", "d.kzt", "--json", "--threads", "1"});
  ASSERT_EQ(0, one.status) << one.err;
  const test::CommandResult three = Kzt({"measure", "d.kzt", "--json", "--threads", "3"});
  ASSERT_EQ(0, three.status) << three.err;
  // The whole text is compared, so even a difference in the last printed digit or in the order of
  // entries fails.
  EXPECT_EQ(one.out, three.out);
  for (const char* threads : {"1", "3"}) {
    const test::CommandResult r = Kzt({"report", "d.kzt", "-o", std::string("d") + threads + ".html", "--threads", threads});
    ASSERT_EQ(0, r.status) << r.err;
  }
  const std::vector<uint8_t> page = test::ReadFileBytes(dir_ + "/d1.html");
  EXPECT_FALSE(page.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pages byte by byte.
  EXPECT_TRUE(page == test::ReadFileBytes(dir_ + "/d3.html"));
  // Zero is just below the accepted range of 1 to 64.
  EXPECT_EQ(2, Kzt({"measure", "d.kzt", "--threads", "0"}).status);
}

TEST_F(MeasureToolTest, ReportToStandardOutput) {
  // `-o -` writes the page that `-o FILE` writes; standard output that cannot
  // be written gives the one line every command prints.
  Write("s.song", kSong);
  ASSERT_EQ(0, Kzt({"report", "s.song", "-o", "s.html"}).status);
  const test::CommandResult piped = Kzt({"report", "s.song", "-o", "-"});
  ASSERT_EQ(0, piped.status) << piped.err;
  const std::vector<uint8_t> page = test::ReadFileBytes(dir_ + "/s.html");
  EXPECT_FALSE(page.empty());
  EXPECT_TRUE(std::vector<uint8_t>(piped.out.begin(), piped.out.end()) == page);
  // Kzt only sets the working directory, so redirecting standard output needs the options form of
  // RunProgram.
  test::RunOptions options;
  options.workDir = dir_;
  // On Linux this device opens normally but fails each write with "No space left on device", which
  // is where the end of the expected message comes from.
  options.stdoutPath = "/dev/full";
  const test::CommandResult full = RunProgram({test::BinaryPath("kzt"), "report", "s.song", "-o", "-"}, options);
  EXPECT_EQ(1, full.status);
  EXPECT_EQ("kzt report: cannot write standard output: No space left on device\n", full.err);
}

}  // namespace
}  // namespace kzt
