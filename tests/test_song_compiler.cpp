// The song compiler: what a song source turns into, note names, the
// processing order, and the errors a composer gets for each kind of mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/module_builder.h"
#include "engine/module_validate.h"
#include "song/compiler.h"
#include "song/vocabulary.h"

namespace kzt {
namespace {

// Compiles a song that is meant to be valid and returns its module. Each diagnostic becomes a test
// failure of its own, so a refused song shows where it went wrong. The checks here do not stop the
// caller, because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<uint8_t> CompileOrFail(const std::string& text) {
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  const bool ok = song::CompileSong(text, &compiled, &errors);
  for (const song::Diagnostic& error : errors) ADD_FAILURE() << song::FormatDiagnostic("song", error);
  // Catches a refusal that came without any diagnostic, which the loop above would pass over.
  EXPECT_TRUE(ok);
  return compiled.module;
}

// Sets the note or trigger bytes of every row to 0, as an empty cell does.
void ClearColumns(ModuleBuilder& builder, int machine, int firstByte, int lastByte) {
  // Call this before setting notes in the same columns, since it wipes them in all rows. lastByte
  // is included: 17, 18 covers the note bytes of both lead tracks.
  for (int row = 0; row < builder.machine(machine).rowCount; ++row) {
    for (int j = firstByte; j <= lastByte; ++j) builder.SetByte(machine, row, j, 0);
  }
}

// Writes one song twice, as source and through the builder, and compares the modules byte for
// byte, so a difference in row counts, connections or processing order fails it as much as a wrong
// note.
TEST(SongCompiler, SmallSongMatchesHandBuiltModule) {
  const std::string text = R"(# Two bars of 8 ticks.
song bpm=120 tpb=4 bar=8 length=2

machine lead PolySynth tracks=2 window=0..1   # ticks 0..8
machine hat  DrumSynth
machine room StereoDelay

route lead -> room 200 -> master
route hat -> master 100

set lead wave1=saw cutoff=90
set lead 0+3 note2=A-4
set room dry_l=10 feedback_r=20
set master volume=200 bpm=125

pattern riff for lead step=2
  note1 | release
  C-4   | 5
  ...   | .
  off

pattern hat_on for hat step=4
  noise  noise_decay
  90     6
pattern hat_off for hat length=@4
  noise
sequence hats = hat_on hat_off

arrange lead  hat
  0     riff  hats*2
  @10   riff  .
)";
  // Two bars of 8 ticks make 16. The master's bpm=125 is an entry in its own track and leaves the
  // song's 120 alone; the tpb it does not set is 255.
  ModuleBuilder expected(120, 4, 16);
  expected.AddMaster({200}, {255}, {125});
  // The window is written in bars and stored in ticks: 0..1 becomes 0..8.
  const int lead = expected.AddMachine(kPolySynth, 16, 2, 0, 8);
  ClearColumns(expected, lead, 17, 18);
  expected.SetByte(lead, 0, 1, 2);
  expected.SetByte(lead, 0, 12, 90);
  // Position 0+3 is bar 0 plus 3 ticks, so row 3. Byte 18 is the second track's note, and 0x4A is
  // octave 4, semitone 10.
  expected.SetByte(lead, 3, 18, 0x4A);
  // The riff starts at bar 0 and at tick 10 (@ counts ticks). Its rows lie 2 ticks apart, so the
  // third one, the note off, lands 4 ticks after each start, on rows 4 and 14. The row of dots
  // between them writes nothing.
  for (int start : {0, 10}) {
    expected.SetByte(lead, start, 17, 0x41);
    expected.SetByte(lead, start, 10, 5);
    expected.SetByte(lead, start + 4, 17, 255);
  }
  const int hat = expected.AddMachine(kDrumSynth, 16, 1);
  ClearColumns(expected, hat, 14, 16);
  // hat_on is one row of 4 ticks and hat_off 4 silent ticks, so hats lasts 8 and hats*2 strikes on
  // ticks 0 and 8.
  for (int row : {0, 8}) {
    expected.SetByte(hat, row, 16, 90);
    expected.SetByte(hat, row, 12, 6);
  }
  // The delay has opening values only, so one row holds them, where the two synths have a row for
  // each tick.
  const int room = expected.AddMachine(kStereoDelay, 1);
  expected.SetByte(room, 0, 0, 10);
  expected.SetByte(room, 0, 9, 20);
  expected.Connect(lead, room, 200);
  // A route written without a number gets 255.
  expected.Connect(room, 0, 255);
  expected.Connect(hat, 0, 100);
  // Machines are numbered from 1 in the order of their declaration; the master is 0.
  expected.SetOrder({1, 2, 3, 0});
  EXPECT_EQ(CompileOrFail(text), expected.Build());
}

// A note byte holds the octave in its high four bits and the semitone, 1 for C to 12 for B, in the
// low four: F#5 is 5 and 7, 0x57.
TEST(SongCompiler, NoteNames) {
  struct Case {
    const char* name;
    int byte;  // -1: not a note name
  };
  // Accidentals carry over the octave: B#3 is C-4 (0x41) and Cb4 is B-3 (0x3C). Cb0 would fall
  // below the lowest note, so it is refused.
  const Case cases[] = {
      {"C-4", 0x41}, {"F#5", 0x57}, {"A-4", 0x4A}, {"Bb3", 0x3B}, {"B#3", 0x41}, {"Cb4", 0x3C},
      {"C-0", 0x01}, {"B-15", 0xFC}, {"c-2", 0x21}, {"Cb0", -1},  {"H-4", -1},   {"C4", -1},
      {"C-16", -1},  {"C-", -1},     {"C#-1", -1},
  };
  for (const Case& c : cases) {
    uint8_t byte = 0;
    const bool ok = song::ParseNoteName(c.name, &byte);
    EXPECT_EQ(ok, c.byte >= 0) << c.name;
    if (ok) {
      EXPECT_EQ(byte, c.byte) << c.name;
    }
  }
  // Every byte with a semitone of 1..12 has a name that reads back to it.
  for (int byte = 1; byte < 255; ++byte) {
    const std::string name = song::NoteName(static_cast<uint8_t>(byte));
    const int semitone = byte & 15;
    // Checks both directions: a byte outside the twelve semitones must have no name, and one
    // inside must have one.
    ASSERT_EQ(name.empty(), semitone < 1 || semitone > 12) << byte;
    uint8_t back = 0;
    if (!name.empty()) {
      EXPECT_TRUE(song::ParseNoteName(name, &back) && back == byte) << name;
    }
  }
}

TEST(SongCompiler, ProcessingOrder) {
  // Declared in this order, fx is 1, gen 2 and out 3, the numbers used in the expected lists.
  const std::string head = "song bpm=130 tpb=9 length=1\nmachine fx Filter\nmachine gen DrumSynth\nmachine out Distortion\n";
  struct Case {
    const char* body;
    std::vector<uint8_t> order;
  };
  const Case cases[] = {
      // Sources before destinations, whatever the declaration order.
      {"route gen -> fx -> out -> master\n", {2, 1, 3, 0}},
      // Machines without routes keep their declaration order.
      {"route out -> master\n", {1, 2, 3, 0}},
      // An explicit order is kept as written, even against the routes.
      {"route gen -> fx\norder fx out\norder gen master\n", {1, 3, 2, 0}},
      // A cycle is fine with an explicit order.
      {"route fx -> gen -> fx\norder gen fx out master\n", {2, 1, 3, 0}},
      {"order raw fx fx fx master\n", {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> module = CompileOrFail(head + c.body);
    // Stops before the slice below could run past the end of a module that failed to compile.
    ASSERT_GT(module.size(), 19u) << c.body;
    // The order list takes one byte per entry from offset 15, here four: three machines and the
    // master.
    EXPECT_EQ(std::vector<uint8_t>(module.begin() + 15, module.begin() + 19), c.order) << c.body;
  }
}

struct ErrorCase {
  const char* body;  // appended to kErrorHead, whose last line is line 4
  int line;
  int column;
  const char* message;  // a part of the message
};

// Valid as it stands, so the one mistake comes from the body. Cases rely on its numbers and
// routes: 4 bars of 16 ticks end the song at tick 64, and syn -> fx is what makes "route fx ->
// syn" a cycle.
constexpr char kErrorHead[] =
    "song bpm=130 tpb=9 bar=16 length=4\n"
    "machine syn PolySynth\n"
    "machine fx Filter\n"
    "route syn -> fx -> master\n";

// Each source has one mistake, reported once, where it was made.
const ErrorCase kErrorCases[] = {
    {"set nosuch cutoff=1\n", 5, 5, "unknown machine 'nosuch'"},
    {"set syn cutof=1\n", 5, 9, "has no column 'cutof' (did you mean 'cutoff'?)"},
    {"set syn cutoff=255\n", 5, 16, "outside 0..254"},
    {"set syn cutoff=300\n", 5, 16, "outside 0..254"},
    {"set syn cutoff 5\n", 5, 9, "expected NAME=VALUE, found 'cutoff'"},
    {"set syn wave1=sawtooth\n", 5, 15, "takes a value 0..254"},
    {"set syn cutoff=1 cutoff=2\n", 5, 18, "already set on line 5"},
    {"pattern p for syn\n  note\n  H-4\n", 7, 3, "'H-4' is not a note"},
    {"pattern p for syn\n  note\n  C-4 1\n", 7, 7, "2 cells"},
    {"pattern p for syn\n  nose\n  C-4\n", 6, 3, "has no column 'nose' (did you mean 'note'?)"},
    {"pattern p for syn step=4\n  note\n  C-4\n  C-4\narrange syn\n  0 p\n  @4 p\n", 11, 6, "overlaps 'p'"},
    {"pattern p for syn length=1\n  note\n  C-4\narrange syn\n  3 p*2\n", 9, 5, "past the song's end"},
    {"pattern p for syn\n  note\n  C-4\narrange fx\n  0 p\n", 9, 5, "cannot play on Filter"},
    {"arrange syn\n  0 nothing\n", 6, 5, "unknown pattern 'nothing'"},
    {"pattern p for syn\n  note\n  C-4\nsequence s = p p*0\n", 8, 18, "repeat count must be 1..65535"},
    {"pattern p for syn\n  note\n  C-4\npattern q for fx\n  mode\n  lp\nsequence s = p*2 q\n", 11, 18,
     "written for Filter, the sequence for PolySynth"},
    {"sequence s = later\npattern later for syn\n  note\n  C-4\n", 5, 14,
     "pattern 'later' is used before its definition on line 6"},
    {"pattern p for syn\n  cutoff\n  1\narrange syn\n  0 p\nset syn cutoff=3\n", 10, 9, "already written by pattern 'p'"},
    {"route fx -> syn\n", 5, 13, "closes a cycle"},
    {"route master -> fx\n", 5, 17, "master cannot feed"},
    {"machine syn Filter\n", 5, 9, "declared twice"},
    {"machine big PolySynth tracks=11\n", 5, 30, "tracks must be 0..10"},
    {"machine big DrumSynth tracks=256\n", 5, 30, "tracks must be 0..255"},
    {"machine late DrumSynth window=8..@70000\n", 5, 34, "outside 0..65535"},
    {"set master tpb=0\n", 5, 16, "would stop time"},
    {"set master 1 bpm=3\n", 5, 14, "frames"},
    {"order syn master\n", 5, 1, "lists 2 machines; the song has 3"},
    {"order syn syn master\n", 5, 11, "appears twice"},
    {"order master fx syn\n", 5, 17, "ends with the master"},
    {"hello world\n", 5, 1, "expected a statement"},
    {"machine x Sampler\n", 5, 11, "unknown machine type 'Sampler'"},
    // Mistakes that would otherwise compile into something never meant.
    {"machine w PolySynth window=2..1\n", 5, 28, "window 2..1 ends (tick 16) before it starts (tick 32)"},
    {"machine w PolySynth window=never:1..2\n", 5, 28, "'never:' is only for a window that ends before it starts"},
    {"set master 5 bpm=100\n", 5, 14, "master entry at tick 80 lies past the song's end (64 ticks)"},
    {"pattern m for master\n  volume\n  1\narrange master\n  4 m\n", 9, 5,
     "runs to tick 65 of the master track, past the song's end (64 ticks)"},
    {"pattern p for syn\n  note\n  C-4\narrange syn fx\n  0 p\n", 9, 3,
     "this row has 1 cell after its position, the arrangement 2 (syn fx)"},
    {"pattern p for syn\n  note\n  C-4\narrange syn fx\n  0 p . .\n", 9, 3, "this row has 3 cells"},
};

TEST(SongCompiler, ErrorsPointAtTheMistake) {
  for (const ErrorCase& c : kErrorCases) {
    song::CompiledSong compiled;
    std::vector<song::Diagnostic> errors;
    EXPECT_FALSE(song::CompileSong(std::string(kErrorHead) + c.body, &compiled, &errors)) << c.body;
    // A refused song must leave no partly built module behind.
    EXPECT_TRUE(compiled.module.empty());
    // The text is put together only when the count is wrong, so a list that is not empty then has
    // at least two entries and errors[1], the first surplus one, exists.
    ASSERT_EQ(errors.size(), 1u) << c.body << (errors.empty() ? "" : song::FormatDiagnostic("", errors[1]));
    EXPECT_EQ(errors[0].where.line, c.line) << c.body << errors[0].message;
    EXPECT_EQ(errors[0].where.column, c.column) << c.body << errors[0].message;
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << c.body << errors[0].message;
  }
}

// What the checks above refuse can still be written on purpose.
TEST(SongCompiler, WindowThatNeverOpensAndMasterRowsPastTheEnd) {
  const std::vector<uint8_t> module = CompileOrFail(std::string(kErrorHead) +
                                                    "machine w PolySynth window=never:2..1\n"
                                                    "machine master Master rows=81\n"
                                                    "set master 5 bpm=100\n");
  // Bars of 16 ticks turn never:2..1 into a window from 32 to 16, which ends before it starts.
  ModuleBuilder expected(130, 9, 64);
  std::vector<uint8_t> volume(81, 255), tpb(81, 255), bpm(81, 255);
  // Bar 5 is tick 80, the last of the 81 rows, although the song itself ends at tick 64.
  bpm[80] = 100;
  expected.AddMaster(volume, tpb, bpm);
  const int syn = expected.AddMachine(kPolySynth, 64, 1);
  ClearColumns(expected, syn, 17, 17);
  const int fx = expected.AddMachine(kFilter, 1);
  const int w = expected.AddMachine(kPolySynth, 64, 1, 32, 16);
  ClearColumns(expected, w, 17, 17);
  expected.Connect(syn, fx, 255);
  expected.Connect(fx, 0, 255);
  EXPECT_EQ(module, expected.Build());
}

TEST(SongCompiler, ReportsEveryMistakeInSourceOrder) {
  const std::string text = "machine a PolySynth\nset a cutoff=999\nset b cutoff=1\n";
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  EXPECT_FALSE(song::CompileSong(text, &compiled, &errors));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(song::FormatDiagnostic("x.song", errors[0]), "x.song:1:1: the song needs a 'song bpm=... tpb=... length=...' statement");
  EXPECT_EQ(errors[1].where.line, 2);
  EXPECT_EQ(errors[2].where.line, 3);
}

// Messages show every byte readably and no word without end: control bytes
// and bytes that are not UTF-8 escaped, invisible characters named, letters
// of any script kept, and a word longer than 60 characters cut.
TEST(SongCompiler, MessagesShowEveryByteReadably) {
  const std::string longWord(61, 'w');
  struct Case {
    std::string text, shown;
  };
  // Some literals are split after a hex escape, because a following b or e would be read as one
  // more hex digit.
  const Case cases[] = {
      {"found 'a\x01" "b'", "found 'a\\x01" "b'"},
      {"found '\t\x7f'", "found '\\x09\\x7f'"},
      {"found '\xEF\xBB\xBF#'", "found '<U+FEFF>#'"},
      {"found '\xE2\x80\x8B'", "found '<U+200B>'"},           // zero-width space
      {"found '\xC2\x85'", "found '<U+0085>'"},                // a C1 control
      {"found '\xff\xc3'", "found '\\xff\\xc3'"},          // not UTF-8, and cut short
      {"found '\xC0\xAF'", "found '\\xc0\\xaf'"},          // an overlong form
      {"found 'Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAA'", "found 'Gr\xC3\xBC\xC3\x9F" "e \xE2\x99\xAA'"},
      {std::string(60, 'k'), std::string(60, 'k')},                // the longest word kept whole
      {"found '" + longWord + "' here", "found '" + std::string(55, 'w') + "...' here"},
      {std::string(100000, '\x01'), [] {
         std::string cut;
         // A cut word keeps 56 characters of the source, counted before escaping, so these 56
         // bytes show as 224 characters and the dots. In the case above, the 56 are the opening
         // quote and 55 letters.
         for (int i = 0; i < 56; ++i) cut += "\\x01";
         return cut + "...";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(song::PrintableText(c.text), c.shown) << c.text.substr(0, 80);
  // The length 9 is given because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(song::FormatDiagnostic("s.song", song::Diagnostic{{2, 3}, std::string("found '\0'", 9)}), "s.song:2:3: found '\\x00'");
}

// A UTF-8 byte-order mark opens a song as editors save it; anywhere else it
// is a mistake, shown by name.
TEST(SongCompiler, ByteOrderMarkAtTheStartIsSkipped) {
  const std::string song = std::string(kErrorHead) + "set syn cutoff=40\n";
  // The mark must change nothing in the module, not just be accepted.
  EXPECT_EQ(CompileOrFail("\xEF\xBB\xBF" + song), CompileOrFail(song));
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  EXPECT_FALSE(song::CompileSong(song + "\xEF\xBB\xBFset syn cutoff=41\n", &compiled, &errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(song::FormatDiagnostic("s", errors[0]),
            "s:6:1: expected a statement (song, machine, route, order, pattern, sequence, arrange or set), found "
            "'<U+FEFF>set'");
}

}  // namespace
}  // namespace kzt
