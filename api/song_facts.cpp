/*
 * Turns a module into lookup tables: the first frame of each tick, the tempo changes, and the
 * pattern events sorted by tick with an offset per tick. Init builds them all in one pass and
 * appends to several, so it is meant to run once on a fresh object. ReadPatterns comes last and
 * needs machines_ already sized. TickFrame and FrameTick then convert both ways, and carry on past
 * the table at the length of its last tick.
 */
#include "api/song_facts.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/machine_catalogue.h"
#include "engine/module_reader.h"
#include "song/vocabulary.h"
#include "tools/play_timeline.h"

namespace kzt::api {

void SongFacts::Init(const std::vector<uint8_t>& module, const std::vector<std::string>& names, int64_t barTicks,
                     const std::string& sourceText) {
  const ModuleHeader header = ReadModuleHeader(module.data(), module.size());
  const std::vector<MachineRecord> records = ReadRecords(module.data(), module.size());
  songTicks_ = std::max<int32_t>(header.songLength, 0);
  startBpm_ = header.bpm;
  startTpb_ = header.tpb;
  // With no bar given and a header tpb of 9, a bar is 36 ticks and a beat 9. The beat is kept at 1
  // or more because VisitTick divides by it.
  barTicks_ = barTicks > 0 ? barTicks : 4 * static_cast<int64_t>(header.tpb);
  beatTicks_ = std::max<int64_t>(1, barTicks_ / 4);

  machines_.resize(header.machineCount);
  for (int i = 0; i < header.machineCount; ++i) {
    const int type = header.types[i];
    MachineFacts& m = machines_[i];
    m.name = i < static_cast<int>(names.size()) ? names[i] : song::GeneratedMachineName(type, i);
    const MachineTypeEntry* entry = FindMachineType(type);
    m.type = entry != nullptr ? entry->name : "";
    m.generator = IsGenerator(type);
  }

  // The tempo walk, as AdvanceMasterTrack makes it: the entry of tick k
  // applies from tick k on. The table reaches past the last master entry,
  // the song's length and the last pattern row; the tempo holds after it.
  int64_t ticks = songTicks_;
  int masterLength = 0;
  const uint8_t *tpb = nullptr, *bpm = nullptr;
  for (const MachineRecord& r : records) {
    ticks = std::max<int64_t>(ticks, r.rowCount);
    if (r.type == kMaster && r.HasRecord() && r.index == 0) {
      masterLength = r.rowCount;
      // The pattern is stored column by column, so each column starts rowCount bytes after the one
      // before.
      tpb = r.pattern + r.rowCount;  // the columns: volume, TPB, BPM
      bpm = tpb + r.rowCount;
    }
  }
  Tempo tempo{header.bpm, header.tpb, SamplesPerTickFor(header.bpm, header.tpb)};
  // The loop below fills entries up to ticks + 1, the end of the last tick. Even an empty song
  // thus has two entries, which TickFrame and FrameTick need to take the last tick's length.
  tickFrame_.assign(static_cast<size_t>(ticks) + 2, 0);
  shortestTickFrames_ = INT32_MAX;
  for (int64_t t = 0; t <= ticks; ++t) {
    if (t < masterLength) tempo = ApplyMasterEntry(tempo, tpb[t], bpm[t]);
    // Only a new tick length starts an entry; a bpm and tpb change that leaves the length as it
    // was adds none.
    if (tempoMap_.empty() || tempoMap_.back().frames_per_tick != tempo.samplesPerTick) {
      tempoMap_.push_back(kzt_tempo{t, tickFrame_[t], tempo.bpm, tempo.tpb, tempo.samplesPerTick});
    }
    shortestTickFrames_ = std::min(shortestTickFrames_, tempo.samplesPerTick);
    tickFrame_[t + 1] = tickFrame_[t] + tempo.samplesPerTick;
  }

  if (!sourceText.empty()) {
    for (const tool::Section& s : tool::TimelineFromSource(sourceText, barTicks_).sections) {
      sections_.push_back({s.startBar, s.name});
      sectionBars_.push_back(s.startBar);
    }
  }
  ReadPatterns(module);
}

// Works out which bytes of a generator's row hold notes or triggers, collects their events in one
// list per tick, then joins the lists into events_.
void SongFacts::ReadPatterns(const std::vector<uint8_t>& module) {
  const std::vector<MachineRecord> records = ReadRecords(module.data(), module.size());
  int64_t rows = 0;
  for (const MachineRecord& r : records) rows = std::max<int64_t>(rows, r.rowCount);
  // Each generator's note and trigger bytes, row by row: the row of tick k
  // is applied at tick k, and a generator sounds only inside its window.
  std::vector<std::vector<PatternEvent>> byTick(static_cast<size_t>(rows));
  for (const MachineRecord& r : records) {
    if (!r.HasRecord() || r.type == kMaster || !IsGenerator(r.type)) continue;
    const MachineTypeEntry& entry = *FindMachineType(r.type);
    struct Column {
      int byteIndex;
      int track;
      bool trigger;
    };
    std::vector<Column> columns;
    int triggers = 0;
    for (size_t j = 0; j < entry.bytes.size(); ++j) {
      // Notes in the fixed bytes belong to track 0, while triggers are numbered in column order.
      if (entry.bytes[j].kind == ColumnKind::kNote) columns.push_back({static_cast<int>(j), 0, false});
      if (entry.bytes[j].kind == ColumnKind::kTrigger) columns.push_back({static_cast<int>(j), triggers++, true});
    }
    if (entry.notePerTrack) {
      // Bytes beyond the fixed ones are one note per track: a row of 19 bytes with 17 fixed ones
      // gives tracks 0 and 1 at bytes 17 and 18.
      const int tracks = r.rowLength - static_cast<int>(entry.bytes.size());
      for (int k = 0; k < tracks; ++k) columns.push_back({static_cast<int>(entry.bytes.size()) + k, k, false});
    }
    machines_[r.index].tracks = static_cast<int>(columns.size());
    for (int row = 0; row < r.rowCount; ++row) {
      // Both ends of the window are included.
      if (row < r.startTick || row > r.endTick) continue;
      for (const Column& c : columns) {
        const uint8_t value = r.At(row, c.byteIndex);
        // A zero byte yields no event, in note and trigger columns alike.
        if (value == 0) continue;
        PatternEvent e{row, KZT_EVENT_DRUM, static_cast<int16_t>(r.index), static_cast<int16_t>(c.track), 0, 0};
        if (c.trigger) {
          e.velocity = value;
        } else if (value == kNoChange) {
          e.kind = KZT_EVENT_NOTE_OFF;
        } else {
          e.kind = KZT_EVENT_NOTE_ON;
          e.note = value;
        }
        byTick[row].push_back(e);
      }
    }
  }
  // Tick t owns the events from firstEventOfTick_[t] up to, not including, firstEventOfTick_[t +
  // 1]. Two events in tick 0 and none in tick 1 give 0, 2, 2. The extra last entry closes the
  // final tick.
  firstEventOfTick_.assign(static_cast<size_t>(rows) + 1, 0);
  for (int64_t t = 0; t < rows; ++t) {
    events_.insert(events_.end(), byTick[t].begin(), byTick[t].end());
    firstEventOfTick_[t + 1] = static_cast<uint32_t>(events_.size());
  }
}

int64_t SongFacts::TickFrame(int64_t tick) const {
  const int64_t last = static_cast<int64_t>(tickFrame_.size()) - 1;
  if (tick <= last) return tickFrame_[tick];
  return tickFrame_[last] + (tick - last) * (tickFrame_[last] - tickFrame_[last - 1]);
}

int64_t SongFacts::FrameTick(int64_t frame) const {
  const int64_t last = static_cast<int64_t>(tickFrame_.size()) - 1;
  if (frame >= tickFrame_[last]) return last + (frame - tickFrame_[last]) / (tickFrame_[last] - tickFrame_[last - 1]);
  // Finds the first tick that starts after the frame, so the one before it holds the frame. With
  // starts 0, 2261 and 4522, frame 3000 finds index 2 and returns 1; frame 2261 also returns 1.
  const auto after = std::upper_bound(tickFrame_.begin(), tickFrame_.end(), frame);
  return (after - tickFrame_.begin()) - 1;
}

}  // namespace kzt::api
