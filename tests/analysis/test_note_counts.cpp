// Notes and drum triggers per bar, counted from hand-built pattern rows.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/note_counts.h"
#include "engine/module_builder.h"

namespace kzt::analysis {
namespace {

TEST(NotesPerBarTest, CountsNoteOnsAndTriggersOnly) {
  constexpr int kRows = 10;  // two bars of 4 ticks, and two rows past the last bar
  ModuleBuilder b(120, 4, kRows);
  b.AddMaster();
  const int poly = b.AddMachine(kPolySynth, kRows, 2);
  const int mono = b.AddMachine(kMonoSynth, kRows);
  const int drum = b.AddMachine(kDrumSynth, kRows);
  const int filter = b.AddMachine(kFilter, kRows);
  // PolySynth: a two-note chord at tick 0; a 0 and a note-off that start
  // nothing, the highest note 254; a parameter byte; one note in bar 1,
  // a note-off, and a note after the two bars.
  b.SetByte(poly, 0, 17, 0x41);
  b.SetByte(poly, 0, 18, 0x45);
  b.SetByte(poly, 1, 17, 0);
  b.SetByte(poly, 2, 17, kNoChange - 1);
  b.SetByte(poly, 3, 18, kNoChange);
  b.SetByte(poly, 4, 3, 100);
  b.SetByte(poly, 5, 18, 0x30);
  b.SetByte(poly, 6, 17, 0xff);
  b.SetByte(poly, 9, 17, 0x30);
  // MonoSynth: a note, a note-off, a note.
  b.SetByte(mono, 3, 10, 0x40);
  b.SetByte(mono, 4, 10, 0xff);
  b.SetByte(mono, 7, 10, 0x41);
  // DrumSynth: tone and noise together, a zero level, then the body; a
  // parameter byte with a trigger-like value.
  b.SetByte(drum, 0, 14, 200);
  b.SetByte(drum, 0, 16, 100);
  b.SetByte(drum, 2, 15, 0);
  b.SetByte(drum, 6, 15, 50);
  b.SetByte(drum, 6, 13, 50);
  b.SetByte(filter, 1, 0, 10);
  b.Connect(poly, 0, 255);
  const std::vector<uint8_t> module = b.Build();
  const std::vector<MachineRecord> records = ReadRecords(module.data(), module.size());

  struct Case {
    int machine;
    std::vector<int> perBar;
  };
  const Case cases[] = {
      {poly, {3, 1}},
      {mono, {1, 1}},
      {drum, {2, 1}},
      {filter, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.perBar, NotesPerBar(records[c.machine], 4, 2)) << "machine " << c.machine;
  }
  // Counted over more bars, the note after bar 1 shows; bar 3 lies past the last row.
  EXPECT_EQ((std::vector<int>{3, 1, 1, 0}), NotesPerBar(records[poly], 4, 4));
}

}  // namespace
}  // namespace kzt::analysis
