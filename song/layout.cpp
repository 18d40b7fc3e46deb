/*
 * Settles how many rows each machine has, checks that placements and set writes fit them, and
 * turns both into row bytes. LayOutRows has to run first: it stores the rowCount that sizes the
 * buffer in FillRows and bounds the loop in CheckMasterTempo. Faults are appended to the problem
 * list and the checks go on, so the counts are kept usable even after an error.
 */
#include "song/layout.h"

#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "engine/module_format.h"

namespace kzt::song {
namespace {

class LayoutPass {
 public:
  LayoutPass(SongModel& model, std::vector<Diagnostic>* problems) : model_(model), problems_(problems) {}

  // The row counts come first because both checks compare against them.
  void Run() {
    DecideRowCounts();
    CheckPlacements();
    CheckSets();
  }

 private:
  void Error(Location where, std::string message) {
    problems_->push_back(Diagnostic{where, std::move(message)});
  }
  void DecideRowCounts();
  void CheckPlacements();
  void CheckSets();

  SongModel& model_;
  std::vector<Diagnostic>* problems_;
};

// Finds the end of each machine's last write, then chooses: an explicit rows= wins, a generator
// takes the song length, and the rest end with their last write. An effect whose last write is a
// set at tick 7 gets 8 rows.
void LayoutPass::DecideRowCounts() {
  std::vector<int64_t> lastEnd(model_.machines.size(), 0);
  for (const Placement& p : model_.placements) lastEnd[p.machine] = std::max(lastEnd[p.machine], p.End(model_.patterns));
  for (const SetWrite& s : model_.sets) lastEnd[s.machine] = std::max(lastEnd[s.machine], s.row + 1);
  for (size_t i = 0; i < model_.machines.size(); ++i) {
    MachineDecl& machine = model_.machines[i];
    if (!machine.HasRows()) continue;
    // An explicit count is taken even if writes reach past it; the checks that follow report those
    // writes.
    if (machine.rows) {
      machine.rowCount = *machine.rows;
    } else if (IsGenerator(machine.type)) {
      // A generator gets one row per tick of the song.
      const int64_t length = std::max<int64_t>(model_.songLength, 0);
      if (length > kMaxRows) {
        Error(machine.where, "the song is " + std::to_string(length) + " ticks long but a machine holds at most " +
                                 "65535 rows; give '" + machine.name + "' rows=");
      }
      // The count is capped even after the error above, so it stays within kMaxRows for the later
      // checks.
      machine.rowCount = std::min(length, kMaxRows);
    } else {
      // Effects and the master track end with their last written row; an
      // effect keeps at least the one row of its settings.
      const int64_t minimum = machine.type == kMaster ? 0 : 1;
      machine.rowCount = std::max(lastEnd[i], minimum);
      if (machine.rowCount > kMaxRows) machine.rowCount = kMaxRows;  // reported by the placement checks
    }
  }
}

// The master track is read once per tick of the song: an entry past the
// song's last tick would only lengthen the track (and is surely a mistyped
// position), unless the master's rows= asks for that length. Tick 0 is
// always allowed, for the settings of a song without ticks.
bool PastTheSongsEnd(const SongModel& model, int machine, int64_t tick) {
  // In a song of 64 ticks, tick 63 passes and tick 64 is past the end.
  return machine == 0 && !model.machines[0].rows && tick > 0 && tick >= model.songLength;
}

std::string SongEndText(const SongModel& model) {
  return "the song's end (" + std::to_string(std::max<int64_t>(model.songLength, 0)) +
         " ticks); give the master rows= to keep entries after it";
}

// Checks each placement against the end of its machine, then looks for placements on the same
// machine that overlap.
void LayoutPass::CheckPlacements() {
  for (const Placement& p : model_.placements) {
    const MachineDecl& machine = model_.machines[p.machine];
    const int64_t end = p.End(model_.patterns);
    // The end is exclusive, so the last tick the placement covers is end - 1.
    if (PastTheSongsEnd(model_, p.machine, end - 1)) {
      Error(p.where, "pattern '" + model_.patterns[p.pattern].name + "' at tick " + std::to_string(p.start) +
                         " runs to tick " + std::to_string(end) + " of the master track, past " + SongEndText(model_));
      // Without this the same placement could be reported a second time against the row count.
      continue;
    }
    if (end > machine.rowCount) {
      // A generator without rows= got its count from the song length, so the message speaks of the
      // song's end, not of the machine's last row.
      const bool songEnd = IsGenerator(machine.type) && !machine.rows;
      Error(p.where, "pattern '" + model_.patterns[p.pattern].name + "' at tick " + std::to_string(p.start) +
                         " runs to tick " + std::to_string(end) + ", past " +
                         (songEnd ? std::string("the song's end (") : "the last row of '" + machine.name + "' (") +
                         std::to_string(machine.rowCount) + " rows)");
    }
  }
  // Overlaps, per machine, reported at the placement written later.
  std::vector<size_t> sorted(model_.placements.size());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  // Sorting indices leaves the placements themselves in source order and brings those of one
  // machine together by start tick.
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    if (model_.placements[a].machine != model_.placements[b].machine) return model_.placements[a].machine < model_.placements[b].machine;
    return model_.placements[a].start < model_.placements[b].start;
  });
  // Comparing neighbours is enough to notice an overlap: if a placement reaches past the start of
  // a later one in this order, it also reaches past the start of the next one. Not every
  // overlapping pair gets its own message, though.
  for (size_t k = 1; k < sorted.size(); ++k) {
    const Placement& before = model_.placements[sorted[k - 1]];
    const Placement& after = model_.placements[sorted[k]];
    if (before.machine != after.machine || after.start >= before.End(model_.patterns)) continue;
    // The earlier start tick says nothing about the place in the source, so line and column decide
    // which of the two carries the error.
    const bool beforeIsLater = before.where.line > after.where.line ||
                               (before.where.line == after.where.line && before.where.column > after.where.column);
    const Placement& later = beforeIsLater ? before : after;
    const Placement& earlier = beforeIsLater ? after : before;
    Error(later.where, "pattern '" + model_.patterns[later.pattern].name + "' on '" + model_.machines[later.machine].name +
                           "' (ticks " + std::to_string(later.start) + ".." + std::to_string(later.End(model_.patterns) - 1) +
                           ") overlaps '" + model_.patterns[earlier.pattern].name + "' (ticks " +
                           std::to_string(earlier.start) + ".." + std::to_string(earlier.End(model_.patterns) - 1) +
                           ", line " + std::to_string(earlier.where.line) + ")");
  }
}

// Checks that each set write lies within its machine's rows and does not hit a byte that a pattern
// also writes. A set on a row inside a pattern is fine as long as the pattern leaves that byte
// alone.
void LayoutPass::CheckSets() {
  for (const SetWrite& s : model_.sets) {
    const MachineDecl& machine = model_.machines[s.machine];
    if (PastTheSongsEnd(model_, s.machine, s.row)) {
      Error(s.where, "master entry at tick " + std::to_string(s.row) + " lies past " + SongEndText(model_));
      continue;
    }
    if (s.row >= machine.rowCount) {
      Error(s.where, "tick " + std::to_string(s.row) + " is past the last row of '" + machine.name + "' (" +
                         std::to_string(machine.rowCount) + " rows)");
      continue;
    }
    for (const Placement& p : model_.placements) {
      if (p.machine != s.machine || s.row < p.start || s.row >= p.End(model_.patterns)) continue;
      const PatternDecl& pattern = model_.patterns[p.pattern];
      // Folds the row back into the pattern's own ticks across repeats: start 32, length 16 and
      // row 53 give 21 % 16 = 5.
      const int tick = static_cast<int>((s.row - p.start) % pattern.length);
      if (pattern.used.count({tick, s.byteIndex})) {
        Error(s.where, "this byte of '" + machine.name + "' at tick " + std::to_string(s.row) +
                           " is already written by pattern '" + pattern.name + "' (line " +
                           std::to_string(p.where.line) + ")");
      }
    }
  }
}

// Where the byte of a row was written: its set line, the placement covering
// the row, or the song statement.
Location OriginOf(const SongModel& model, int machine, int64_t row, int byteIndex) {
  const auto it = model.setAt.find(std::make_tuple(machine, row, byteIndex));
  if (it != model.setAt.end()) return model.sets[it->second].where;
  for (const Placement& p : model.placements) {
    // The placement is matched by row alone, without asking whether its pattern writes this byte.
    if (p.machine == machine && row >= p.start && row < p.End(model.patterns)) return p.where;
  }
  return model.songWhere;
}

}  // namespace

void LayOutRows(SongModel* model, std::vector<Diagnostic>* problems) { LayoutPass(*model, problems).Run(); }

// Builds the rows in layers: empty values, then pattern cells, then set writes. The result is
// row-major with rowCount * rowLength bytes, and writes past the last row are skipped.
std::vector<uint8_t> FillRows(const SongModel& model, int index) {
  const MachineDecl& machine = model.machines[index];
  const int width = machine.rowLength;
  std::vector<uint8_t> rows(static_cast<size_t>(machine.rowCount) * width, kNoChange);
  // Bytes without a column stay at kNoChange; the others take the empty value of their column's
  // kind.
  std::vector<uint8_t> empty(width, kNoChange);
  for (const Column& column : machine.columns) {
    if (column.byteIndex < width) empty[column.byteIndex] = EmptyValue(column.kind);
  }
  for (int64_t r = 0; r < machine.rowCount; ++r) std::copy(empty.begin(), empty.end(), rows.begin() + r * width);
  for (const Placement& p : model.placements) {
    if (p.machine != index) continue;
    const PatternDecl& pattern = model.patterns[p.pattern];
    for (int64_t k = 0; k < p.repeat; ++k) {
      for (const CellWrite& cell : pattern.cells) {
        // With start 32, length 16 and cell tick 5, the second repeat (k = 1) lands on row 53.
        const int64_t row = p.start + k * pattern.length + cell.tick;
        if (row < machine.rowCount) rows[static_cast<size_t>(row) * width + cell.byteIndex] = cell.value;
      }
    }
  }
  for (const SetWrite& s : model.sets) {
    if (s.machine == index && s.row < machine.rowCount) rows[static_cast<size_t>(s.row) * width + s.byteIndex] = s.value;
  }
  return rows;
}

// Walks the master track and carries the tempo from entry to entry, so each change is judged
// together with what was set before it. A tick may not exceed the mix buffer, nor twice the tick
// length of the song's own bpm and tpb.
void CheckMasterTempo(const SongModel& model, const std::vector<uint8_t>& rows, std::vector<Diagnostic>* problems) {
  const int headerFrames = SamplesPerTickFor(model.bpm, model.tpb);
  Tempo tempo{model.bpm, model.tpb, headerFrames};
  for (int64_t k = 0; k < model.machines[0].rowCount; ++k) {
    const uint8_t newTpb = rows[k * kMasterRowLength + 1];
    const uint8_t newBpm = rows[k * kMasterRowLength + 2];
    if (newTpb == kNoChange && newBpm == kNoChange) continue;
    tempo = ApplyMasterEntry(tempo, newTpb, newBpm);
    const int bpm = tempo.bpm, tpb = tempo.tpb, frames = tempo.samplesPerTick;
    if (frames > kMixBufferFrames || frames > 2 * headerFrames) {
      // The bpm and tpb bytes of a row can come from different lines; the error points at the
      // bpm's origin when the row sets one, otherwise at the tpb's.
      problems->push_back(Diagnostic{OriginOf(model, 0, k, newBpm != kNoChange ? 2 : 1),
            "at tick " + std::to_string(k) + " the tempo " + std::to_string(bpm) + " bpm x " + std::to_string(tpb) +
                " tpb gives ticks of " + std::to_string(frames) + " frames; the most is " +
                std::to_string(std::min(kMixBufferFrames, 2 * headerFrames)) + " (88200, and twice the song's)"});
    }
  }
}

}  // namespace kzt::song
