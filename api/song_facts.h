#pragma once
// What a song's module and text say about time, worked out once when an
// engine is opened: the first frame of every tick (the tempo map), the bars,
// beats and named sections, and every note and drum hit at its tick. The
// facts never change afterwards, so any thread may read them while the
// engine renders.
#include <cstdint>
#include <string>
#include <vector>

#include "kzt/kzt.h"

namespace kzt::api {

// A note, note-off or drum hit read from a generator's pattern.
struct PatternEvent {
  int32_t tick;
  int16_t kind;  // KZT_EVENT_NOTE_ON, KZT_EVENT_NOTE_OFF or KZT_EVENT_DRUM
  int16_t machine;
  int16_t track;
  uint8_t note;
  uint8_t velocity;
};

struct MachineFacts {
  std::string name;
  const char* type = "";
  bool generator = false;
  int tracks = 0;
};

struct SectionStart {
  int64_t bar;
  std::string name;
};

class SongFacts {
 public:
  // Reads a validated module. `names` by machine index (empty: generated
  // ones), `barTicks` the song text's bar (0: four beats of the header's
  // ticks per beat), `sourceText` the song text ("" for a module).
  void Init(const std::vector<uint8_t>& module, const std::vector<std::string>& names, int64_t barTicks,
            const std::string& sourceText);

  int64_t songTicks() const { return songTicks_; }
  int64_t barTicks() const { return barTicks_; }
  int64_t beatTicks() const { return beatTicks_; }
  int startBpm() const { return startBpm_; }
  int startTpb() const { return startTpb_; }
  const std::vector<MachineFacts>& machines() const { return machines_; }
  const std::vector<SectionStart>& sections() const { return sections_; }
  const std::vector<kzt_tempo>& tempoMap() const { return tempoMap_; }
  // The shortest tick of the song, in frames.
  int shortestTickFrames() const { return shortestTickFrames_; }

  // The first frame of `tick` (>= 0).
  int64_t TickFrame(int64_t tick) const;
  // The tick that `frame` (>= 0) lies in.
  int64_t FrameTick(int64_t frame) const;
  // The frames of `tick`.
  int TickFrames(int64_t tick) const { return static_cast<int>(TickFrame(tick + 1) - TickFrame(tick)); }

  // Calls visit(const kzt_event&) for the section, bar, beat and pattern
  // events of tick `tick` that `kinds` selects, in order.
  template <typename Visit>
  void VisitTick(int64_t tick, unsigned kinds, Visit&& visit) const;

 private:
  void ReadPatterns(const std::vector<uint8_t>& module);

  int64_t songTicks_ = 0;
  int64_t barTicks_ = 36;
  int64_t beatTicks_ = 9;
  int startBpm_ = 0, startTpb_ = 0;
  int shortestTickFrames_ = 1;
  // First frame of ticks 0..size-1; past the table the last tick's length holds.
  std::vector<int64_t> tickFrame_;
  std::vector<kzt_tempo> tempoMap_;
  std::vector<MachineFacts> machines_;
  std::vector<SectionStart> sections_;
  std::vector<int64_t> sectionBars_;      // start bars, ascending
  std::vector<PatternEvent> events_;      // by tick, then machine
  std::vector<uint32_t> firstEventOfTick_;  // per tick of the table, and one past the last
};

template <typename Visit>
void SongFacts::VisitTick(int64_t tick, unsigned kinds, Visit&& visit) const {
  kzt_event e{};
  e.tick = tick;
  e.frame = TickFrame(tick);
  e.machine = -1;
  const bool barStart = tick % barTicks_ == 0;
  const int64_t bar = tick / barTicks_;
  if (barStart && (kinds & KZT_EVENT_MASK(KZT_EVENT_SECTION))) {
    for (size_t i = 0; i < sectionBars_.size() && sectionBars_[i] <= bar; ++i) {
      if (sectionBars_[i] != bar) continue;
      e.kind = KZT_EVENT_SECTION;
      e.track = static_cast<int32_t>(i);
      visit(e);
    }
  }
  if (barStart && (kinds & KZT_EVENT_MASK(KZT_EVENT_BAR))) {
    e.kind = KZT_EVENT_BAR;
    e.track = static_cast<int32_t>(bar);
    visit(e);
  }
  const int64_t inBar = tick % barTicks_;
  if (inBar % beatTicks_ == 0 && inBar / beatTicks_ < 4 && (kinds & KZT_EVENT_MASK(KZT_EVENT_BEAT))) {
    e.kind = KZT_EVENT_BEAT;
    e.track = static_cast<int32_t>(inBar / beatTicks_);
    visit(e);
  }
  if (tick + 1 >= static_cast<int64_t>(firstEventOfTick_.size())) return;
  for (uint32_t i = firstEventOfTick_[tick]; i < firstEventOfTick_[tick + 1]; ++i) {
    const PatternEvent& p = events_[i];
    if (!(kinds & KZT_EVENT_MASK(p.kind))) continue;
    e.kind = p.kind;
    e.machine = p.machine;
    e.track = p.track;
    e.note = p.note;
    e.velocity = p.velocity;
    visit(e);
  }
}

}  // namespace kzt::api
