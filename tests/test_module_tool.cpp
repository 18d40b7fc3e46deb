// Module validation and the kzt info / validate / render commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "data/embedded_module.h"
#include "engine/module_builder.h"
#include "engine/module_reader.h"
#include "engine/module_validate.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::BinaryPath;
using test::MakeTempDir;
using test::ReadFileBytes;
using test::RunProgram;
using test::RenderTicksPcm;
using test::SmallModule;
using test::TestEngine;
using test::WriteFileBytes;

// Checks which song modules are accepted and how the kzt command line program reports on them and
// renders them. The first tests call ValidateModule directly on byte vectors, breaking single
// bytes of a known module or building unusual ones, and compare rendered PCM where a stored byte
// must have no effect. The ModuleTool tests write modules into a temporary directory, run the
// built programs there as separate processes, and compare exit status, output text and the files
// left behind. Many expected offsets are tied to the exact layout of SmallModule, so a change to
// that module means working out these numbers again.
TEST(ModuleValidation, ReportsEachBrokenRuleAtItsOffset) {
  struct Case {
    const char* name;
    // Edits a copy of the valid module in place. It may also resize it, which is how the empty,
    // truncated and trailing-byte cases are made.
    std::function<void(std::vector<uint8_t>&)> breakIt;
    size_t offset;
    const char* message;
  };
  // The offsets follow the 122-byte layout: three type bytes from 11, three order entries from 14,
  // connections from 18 and the PolySynth pattern from 36. That pattern has 4 rows of 19 bytes and
  // ends at 112; the next record's pattern starts at 119 and fills the last 3 bytes. For the slow
  // tempo, 60 * 44100 / (1 * 29) is about 91 241 frames per tick, over the limit of 88 200. For
  // the slow master entry, 60 BPM at 9 ticks per beat gives 4900 frames, more than twice the
  // header's 2261.
  const Case cases[] = {
      {"empty file", [](auto& m) { m.clear(); }, 0, "header runs past the end"},
      {"truncated header", [](auto& m) { m.resize(9); }, 0, "header runs past the end"},
      {"signature", [](auto& m) { m[2] = 'X'; }, 0, "signature"},
      {"zero BPM", [](auto& m) { m[4] = 0; }, 4, "BPM is 0"},
      {"zero TPB", [](auto& m) { m[5] = 0; }, 5, "TPB is 0"},
      {"slow tempo", [](auto& m) { m[4] = 1; m[5] = 29; }, 4, "at most 88200"},
      {"no machines", [](auto& m) { m[10] = 0; }, 10, "machine count is 0"},
      {"machine 0 not master", [](auto& m) { m[11] = 4; }, 11, "machine 0 has type 4"},
      {"second master", [](auto& m) { m[13] = 0; }, 13, "only machine 0 may be the master"},
      {"order entry too big", [](auto& m) { m[14] = 3; }, 14, "names machine 3"},
      {"order not ending in 0", [](auto& m) { m[16] = 2; }, 16, "does not end with machine 0"},
      {"connection source", [](auto& m) { m[18] = 7; }, 18, "has source 7"},
      {"connection destination", [](auto& m) { m[22] = 3; }, 22, "has destination 3"},
      {"master BPM entry 0", [](auto& m) { m[28] = 0; }, 28, "master track BPM entry 0 is 0"},
      {"master tempo too slow", [](auto& m) { m[28] = 60; }, 28, "more than twice the header's"},
      {"track count 11", [](auto& m) { m[35] = 11; }, 35, "track count 11"},
      {"truncated record", [](auto& m) { m.resize(m.size() - 1); }, 119, "pattern runs past the end"},
      {"row count too large", [](auto& m) { m[33] = 0xFF; m[34] = 0xFF; }, 36, "pattern runs past the end"},
      {"trailing bytes", [](auto& m) { m.push_back(0); }, 122, "1 bytes after the last machine record"},
  };
  const std::vector<uint8_t> valid = SmallModule();
  // The unbroken module must pass first, otherwise a problem found below could not be put down to
  // the edit.
  ASSERT_TRUE(ValidateModule(valid.data(), valid.size()).empty());
  // Pins the size that the truncation and trailing-byte cases count on; a different length would
  // shift their offsets.
  ASSERT_EQ(valid.size(), 122u);
  for (const Case& c : cases) {
    std::vector<uint8_t> module = valid;
    c.breakIt(module);
    const auto problems = ValidateModule(module.data(), module.size());
    // Has to be an assertion that leaves the test, because the message after the loop reads
    // problems[0].
    ASSERT_FALSE(problems.empty()) << c.name;
    bool found = false;
    // One changed byte may lead to several problems, so the expected one is looked for anywhere in
    // the list. Offset and text must match in the same entry.
    for (const auto& p : problems) {
      if (p.offset == c.offset && p.message.find(c.message) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << c.name << ": first problem at " << problems[0].offset << ": " << problems[0].message;
  }
}

TEST(ModuleValidation, AcceptsTheEmbeddedModuleAndUnusualButValidOnes) {
  EXPECT_TRUE(ValidateModule(kEmbeddedModule, kEmbeddedModuleSize).empty());
  ModuleBuilder b(30, 1, 0);  // 88 200 frames per tick, the slowest allowed
  b.AddMaster();
  b.AddEmpty(6);
  b.AddEmpty(200);
  b.AddMachine(kPolySynth, 0, 10);  // no rows, ten tracks
  b.AddMachine(kDrumSynth, 2, 5);
  // Five machines need five entries here. Machines 4 and 0 appear twice, 1 and 2 not at all, yet
  // each entry is below 5 and the last is 0, which is what the rules ask for.
  b.SetOrder({4, 4, 3, 0, 0});  // not a permutation: allowed
  const std::vector<uint8_t> m = b.Build();
  const auto problems = ValidateModule(m.data(), m.size());
  // The streamed operand is evaluated only when the expectation fails, so problems[0] is not read
  // for an empty list.
  EXPECT_TRUE(problems.empty()) << problems[0].message;
}

// A MonoSynth and a DrumSynth playing notes into a Filter; the track byte of
// each is given.
std::vector<uint8_t> TrackByteModule(uint8_t monoTracks, uint8_t drumTracks, uint8_t filterTracks) {
  ModuleBuilder b(130, 9, 12);
  b.AddMaster();
  const int mono = b.AddMachine(kMonoSynth, 12, monoTracks);
  const int drum = b.AddMachine(kDrumSynth, 12, drumTracks);
  const int filter = b.AddMachine(kFilter, 1, filterTracks);
  b.SetRow(mono, 0, {2, 1, 200, 150, 140, 1, 150, 60, 40, 128, 0x45});
  // Byte 10 is the note column of the 11-byte MonoSynth row, so this starts a second note at row 6
  // and leaves the parameters of that row alone.
  b.SetByte(mono, 6, 10, 0x4A);
  b.SetRow(drum, 0, {100, 60, 20, 128, 40, 128, 80, 128, 30, 128, 50, 128, 30, 128, 200, 200, 200});
  b.SetRow(drum, 8, {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 150, 0, 220});
  b.SetRow(filter, 0, {1, 180, 60});
  // Both generators pass through the filter on their way to the master, so a track byte that
  // changed the sound of one of the three machines could show up in the one PCM stream that is
  // compared.
  b.Connect(mono, filter, 255);
  b.Connect(drum, filter, 200);
  b.Connect(filter, 0, 255);
  return b.Build();
}

TEST(ModuleValidation, TrackByteOfTypesOtherThanThePolySynthIsStoredAndIgnored) {
  struct Case {
    const char* machine;
    uint8_t mono, drum, filter;
  };
  // Each case changes one track byte and keeps the others at the reference values 1, 1, 0. The
  // values include 0 and numbers above 10, the limit that applies to a PolySynth.
  const Case cases[] = {
      {"MonoSynth", 10, 1, 0}, {"MonoSynth", 11, 1, 0}, {"MonoSynth", 255, 1, 0}, {"MonoSynth", 0, 1, 0},
      {"DrumSynth", 1, 0, 0},  {"DrumSynth", 1, 10, 0}, {"DrumSynth", 1, 11, 0},  {"DrumSynth", 1, 255, 0},
      {"Filter", 1, 1, 10},    {"Filter", 1, 1, 11},    {"Filter", 1, 1, 158},    {"Filter", 1, 1, 255},
  };
  // Some machines convert parameters once per block, so each block size has
  // its own reference.
  constexpr int kBlockSizes[] = {0, 300, 1};
  // Holds one reference per entry of kBlockSizes, in the same order, so index k below pairs a
  // block size with its reference.
  std::vector<std::vector<int16_t>> expected;
  for (int blockFrames : kBlockSizes) {
    TestEngine reference(TrackByteModule(1, 1, 0));
    expected.push_back(RenderTicksPcm(reference.engine, 12, blockFrames));
    // Without this check, two silent renders would compare equal and the test would prove nothing.
    ASSERT_TRUE(std::any_of(expected.back().begin(), expected.back().end(), [](int16_t v) { return v != 0; }));
  }
  for (const Case& c : cases) {
    // The first letter of the machine name selects which of the three track bytes goes into the
    // label.
    const std::string label = std::string(c.machine) + " with track byte " +
                              std::to_string(c.machine[0] == 'M' ? c.mono : c.machine[0] == 'D' ? c.drum : c.filter);
    std::vector<uint8_t> module = TrackByteModule(c.mono, c.drum, c.filter);
    const auto problems = ValidateModule(module.data(), module.size());
    EXPECT_TRUE(problems.empty()) << label << ": " << problems[0].message;
    for (size_t k = 0; k < std::size(kBlockSizes); ++k) {
      // Rendering moves the engine forward, so each block size starts from a new one.
      TestEngine engine(module);
      // The last record must still end at the end of the module. A reader that used the track byte
      // to size these patterns would stop somewhere else.
      EXPECT_EQ(ReadRecords(module.data()).back().End(), module.size()) << label;
      // Comparing inside EXPECT_TRUE keeps a failure message down to the label instead of printing
      // whole sample vectors.
      EXPECT_TRUE(RenderTicksPcm(engine.engine, 12, kBlockSizes[k]) == expected[k])
          << label << ", blocks of " << kBlockSizes[k];
    }
  }
}

// Fixture that gives each test its own directory with a valid song.kzt in it. GoogleTest builds a
// new fixture object for each test, so files written by one are not seen by the next.
class ModuleTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    valid_ = dir_ + "/song.kzt";
    WriteFileBytes(valid_, SmallModule());
  }
  // Puts the program path in front of the arguments and runs it with dir_ as working directory,
  // which is why tests can pass bare names such as "ten.wav" and then read them from dir_.
  test::CommandResult Kzt(std::vector<std::string> args) {
    args.insert(args.begin(), BinaryPath("kzt"));
    return RunProgram(args, dir_);
  }
  std::string dir_, valid_;
};

TEST_F(ModuleTool, UsageErrorsExitWithTwo) {
  // Covers a missing or unknown command, a wrong number of operands, unknown options, options
  // without a value, and values that are not numbers or lie just outside the range, such as 88201
  // for --block and 65 for --threads.
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"frobnicate"},
      {"info"},
      {"validate", "a", "b"},
      {"render", valid_, "--bogus"},
      {"render", valid_, "--ticks"},
      {"render", valid_, "--ticks", "x"},
      {"render", valid_, "--block", "0"},
      {"render", valid_, "--block", "88201"},
      {"render", valid_, "--threads", "0"},
      {"render", valid_, "--threads", "65"},
      {"render", valid_, "--threads", "two"},
      {"render", valid_, "-o"},
      {"info", "--verbose", valid_},
  };
  for (const auto& call : calls) {
    const auto result = Kzt(call);
    // The first call has no arguments, so call[0] may not be read for it.
    EXPECT_EQ(result.status, 2) << (call.empty() ? "(none)" : call[0]);
    EXPECT_NE(result.err.find("usage: kzt"), std::string::npos) << result.err;
  }
  // Help that was asked for is a success: status 0 and text on standard output, while the usage
  // errors above print to standard error.
  for (const char* command : {"info", "validate", "render"}) {
    const auto result = Kzt({command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_NE(result.out.find(std::string("usage: kzt ") + command), std::string::npos);
  }
}

TEST_F(ModuleTool, ValidateReportsProblemsAndStatus) {
  auto result = Kzt({"validate", valid_});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> broken = SmallModule();
  // Byte 35 is the PolySynth's track count; 11 is one above the limit.
  broken[35] = 11;
  WriteFileBytes(dir_ + "/broken.kzt", broken);
  result = Kzt({"validate", dir_ + "/broken.kzt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, dir_ + "/broken.kzt: offset 35: machine 1 has track count 11 (at most 10)\n");
  // Status 2 means the file could not be read at all, while status 1 means it was read and found
  // invalid. Scripts can tell the two apart, so keep them distinct.
  result = Kzt({"validate", dir_ + "/missing.kzt"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, dir_ + "/missing.kzt: No such file or directory\n");
  result = Kzt({"validate", dir_});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, dir_ + ": is a directory\n");
}

TEST_F(ModuleTool, InfoDescribesTheModule) {
  const auto result = Kzt({"info", valid_});
  ASSERT_EQ(result.status, 0) << result.err;
  // The spaces are part of the match, so a change of column widths in the output fails here. The
  // numbers after PolySynth are its track byte, row count and bytes per row.
  for (const char* expected : {"130 BPM, 9 ticks per beat, 2261 frames per tick", "PolySynth      2      4  19  0-65535",
                               "order        1 2 0", "1 -> 2    amount 255", "master track 1 entries",
                               "bytes read   122 of 122"}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

// info gives the tempo the song plays at and the length the WAV has, also
// when the master track's first entry overrides the header's tempo.
TEST_F(ModuleTool, InfoAgreesWithTheRenderedWav) {
  struct Case {
    const char* label;
    int bpm, tpb;
    std::vector<uint8_t> masterTpb, masterBpm;
    const char* tempo;  // the tempo line's text
    bool headerNote;    // the line that names the header's own tempo
  };
  // The frames come from 60 * 44100 / (BPM * TPB), rounded down: 130 * 9 gives 2261 and 90 * 9
  // gives 3266. A 255 in the master's TPB or BPM column leaves that value as it was. In the last
  // case TPB 18 halves the tick to 1130 frames from tick 2 on, so a length worked out from the
  // first tempo alone would be wrong.
  const Case cases[] = {
      {"the header's tempo", 130, 9, {9}, {130}, "130 BPM, 9 ticks per beat, 2261 frames per tick", false},
      {"overridden at tick 0", 124, 9, {255}, {90}, "90 BPM, 9 ticks per beat, 3266 frames per tick", true},
      {"changed at tick 2", 130, 9, {255, 255, 18}, {255, 255, 255}, "130 BPM, 9 ticks per beat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ModuleBuilder b(static_cast<uint8_t>(c.bpm), static_cast<uint8_t>(c.tpb), 300);
    // The first column is filled with 255 and takes its length from the TPB column, so the three
    // columns have equally many entries.
    b.AddMaster(std::vector<uint8_t>(c.masterTpb.size(), 255), c.masterTpb, c.masterBpm);
    WriteFileBytes(dir_ + "/tempo.kzt", b.Build());
    const auto info = Kzt({"info", "tempo.kzt"});
    ASSERT_EQ(info.status, 0) << info.err;
    ASSERT_EQ(Kzt({"render", "tempo.kzt", "-o", "tempo.wav"}).status, 0);
    // The WAV file has a 44-byte header and then 4 bytes per frame, two channels of 16 bits.
    const size_t frames = (ReadFileBytes(dir_ + "/tempo.wav").size() - 44) / 4;
    char length[64];
    // The text stops after the seconds, without a closing bracket, so info may print more behind
    // them.
    std::snprintf(length, sizeof length, "song length  300 ticks (%.2f s", frames / 44100.0);
    EXPECT_NE(info.out.find(std::string("tempo        ") + c.tempo), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(length), std::string::npos) << length << "\n" << info.out;
    // Comparing two bools checks both ways: the line must be present when headerNote is true, and
    // this text must be absent when it is false.
    EXPECT_EQ(info.out.find("the header says 124 BPM, 9 ticks per beat") != std::string::npos, c.headerNote)
        << info.out;
  }
}

TEST_F(ModuleTool, InfoShowsTheStoredTrackByte) {
  WriteFileBytes(dir_ + "/tracks.kzt", TrackByteModule(11, 255, 158));
  const auto result = Kzt({"info", dir_ + "/tracks.kzt"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Reads as track byte, row count and bytes per row. The track byte is printed as stored, even
  // 255, and the row width stays the same whatever it holds.
  for (const char* expected : {"MonoSynth     11     12  11", "DrumSynth    255     12  17", "Filter       158      1   3"}) {
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
}

// A changed type byte: validate reports what it found and no follow-on
// problem of the records it can no longer locate; render prints one line.
TEST_F(ModuleTool, BrokenTypeListGivesOneLine) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t type;
    const char* problem;
  };
  // Type 9 has 9 bytes per row. Read that way, the PolySynth's 4 rows end at 36 + 36 = 72, and 7
  // header bytes later machine 2's pattern would start at 79, in the middle of note data. For the
  // Filter, one row of 9 bytes from 119 would need 128 bytes where there are 122.
  const Case cases[] = {
      {"second master", 12, 0, "offset 12: machine 1 has type 0; only machine 0 may be the master"},
      {"machine 0 not the master", 11, 4, "offset 11: machine 0 has type 4, not 0 (master)"},
      {"PolySynth read as Equalizer", 12, 9, "offset 79: machine 2 pattern runs past the end"},
      {"Filter read as Equalizer", 13, 9, "offset 119: machine 2 pattern runs past the end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> broken = SmallModule();
    broken[c.offset] = c.type;
    const std::string path = dir_ + "/broken.kzt";
    WriteFileBytes(path, broken);
    const auto validate = Kzt({"validate", path});
    EXPECT_EQ(validate.status, 1) << c.name;
    // A single newline proves that no follow-on problem was printed.
    EXPECT_EQ(std::count(validate.err.begin(), validate.err.end(), '\n'), 1) << c.name << "\n" << validate.err;
    // rfind with position 0 matches only at the start, so this is a prefix test; the message may
    // go on after the given text.
    EXPECT_EQ(validate.err.rfind(path + ": " + c.problem, 0), 0u) << c.name << "\n" << validate.err;
    const auto render = Kzt({"render", path});
    EXPECT_EQ(render.status, 1) << c.name;
    EXPECT_EQ(render.err, validate.err) << c.name;
  }
  // Independent problems: validate lists each, render the first alone.
  std::vector<uint8_t> broken = SmallModule();
  // These two bytes do not affect where the records lie, so both problems can be reported, in
  // order of offset.
  broken[14] = 3;
  broken[18] = 7;
  WriteFileBytes(dir_ + "/two.kzt", broken);
  const auto validate = Kzt({"validate", dir_ + "/two.kzt"});
  EXPECT_EQ(validate.err, dir_ + "/two.kzt: offset 14: processing order entry 0 names machine 3 (only 3 machines)\n" +
                              dir_ + "/two.kzt: offset 18: connection 0 has source 7 (only 3 machines)\n");
  const auto render = Kzt({"render", dir_ + "/two.kzt"});
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err, dir_ + "/two.kzt: offset 14: processing order entry 0 names machine 3 (only 3 machines)\n");
}

TEST_F(ModuleTool, RenderWritesTheSameBytesAsTheRenderer) {
  const std::string module = dir_ + "/embedded.kzt";
  WriteFileBytes(module, std::vector<uint8_t>(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize));
  ASSERT_EQ(Kzt({"render", module}).status, 0);  // default output: embedded.wav
  ASSERT_EQ(RunProgram({BinaryPath("renderer")}, dir_).status, 0);
  const auto fromTool = ReadFileBytes(dir_ + "/embedded.wav");
  // The fixed size keeps two equally empty or cut-off files from passing the comparison below. It
  // stands for (41095980 - 44) / 4 = 10 273 984 frames.
  ASSERT_EQ(fromTool.size(), 41095980u);
  EXPECT_TRUE(fromTool == ReadFileBytes(dir_ + "/tovrik__orvanta.wav"));
}

TEST_F(ModuleTool, RenderTicksAndOutputs) {
  auto result = Kzt({"render", valid_, "--ticks", "10", "--block", "300", "-o", "ten.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Ten ticks of 2261 frames make 44 + 90 440 = 90 484 bytes. Blocks of 300 do not divide a tick
  // evenly, and the length must not depend on that.
  EXPECT_EQ(ReadFileBytes(dir_ + "/ten.wav").size(), 44u + 4u * 2261u * 10u);
  // A device is written in place and stays a device.
  result = Kzt({"render", valid_, "-o", "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  // Output that was written to a temporary file and renamed over the target would leave a regular
  // file here.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // On Linux, writes to /dev/full fail with "No space left on device", which tests a failed write
  // without filling a disk. It gives status 1, not the 2 of a usage error.
  result = Kzt({"render", valid_, "-o", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "kzt render: cannot write \"/dev/full\": No space left on device\n");
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ModuleTool, InvalidModuleNeverReachesTheEngine) {
  std::vector<uint8_t> broken = SmallModule();
  broken[18] = 9;  // connection source out of range: would index past the buffers
  WriteFileBytes(dir_ + "/broken.kzt", broken);
  const auto result = Kzt({"render", dir_ + "/broken.kzt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("offset 18: connection 0 has source 9"), std::string::npos) << result.err;
  struct stat info;
  // stat must fail: the default output name would be broken.wav, and a rejected module may not
  // leave such a file behind.
  EXPECT_NE(stat((dir_ + "/broken.wav").c_str(), &info), 0);
}

}  // namespace
}  // namespace kzt
