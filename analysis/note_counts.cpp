/*
 * Counts note starts by scanning a machine's pattern rows. StartingBytes picks the columns that
 * can start a sound for the machine's type, and NotesPerBar walks the rows and adds each hit in
 * those columns to the bar its row falls in.
 */
#include "analysis/note_counts.h"

#include <algorithm>

#include "machines/generators/drum_synth.h"
#include "machines/generators/mono_synth.h"
#include "machines/generators/poly_synth.h"

namespace kzt::analysis {
namespace {

// The row bytes that start a sound with any value 1..254: a note byte
// (255 is the note-off, 0 nothing) or a drum trigger level (0 nothing).
std::vector<int> StartingBytes(const MachineRecord& record) {
  switch (record.type) {
    case kPolySynth: {
      std::vector<int> notes;
      // Track note bytes follow the parameter bytes, one per track.
      for (int t = 0; t < record.trackCount; ++t) notes.push_back(PolySynth::kParamCount + t);
      return notes;
    }
    case kMonoSynth:
      return {MonoSynth::kNoteByte};
    case kDrumSynth:
      return {DrumSynth::kToneTrigger, DrumSynth::kBodyTrigger, DrumSynth::kNoiseTrigger};
    default:
      return {};
  }
}

}  // namespace

std::vector<int> NotesPerBar(const MachineRecord& record, int64_t barTicks, int bars) {
  if (!IsGenerator(record.type) || record.pattern == nullptr || barTicks <= 0 || bars <= 0) return {};
  const std::vector<int> columns = StartingBytes(record);
  std::vector<int> counts(static_cast<size_t>(bars), 0);
  // Rows past the last bar are left out, which keeps the index below in range: with 4 bars of 16
  // ticks the last row is 63, in bar 3.
  const int64_t rows = std::min<int64_t>(record.rowCount, barTicks * bars);
  for (int64_t row = 0; row < rows; ++row) {
    for (int column : columns) {
      // A column beyond the stored row length has no byte to read in this row.
      if (column >= record.rowLength) continue;
      const uint8_t value = record.At(static_cast<int>(row), column);
      // Columns count separately, so three notes on one row add three.
      if (value != 0 && value != kNoChange) ++counts[static_cast<size_t>(row / barTicks)];
    }
  }
  return counts;
}

}  // namespace kzt::analysis
