#pragma once
// The engine behind the C API: one module, its facts, the engine that
// renders it and a tick driver over it. Whole ticks are rendered into a
// buffer of the handle and handed out in the caller's amounts, so the
// samples never depend on how the caller slices them. Seeks start from the
// states kept of the song (tools/play_snapshots.h) and render silently up to
// their tick.
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/level_store.h"
#include "api/song_facts.h"
#include "engine/engine.h"
#include "engine/tick_driver.h"
#include "kzt/kzt.h"
#include "tools/play_snapshots.h"

struct kzt_engine {
 public:
  // Sets up a validated module. Allocates everything the render path uses.
  void Init(std::vector<uint8_t> moduleBytes, const std::vector<std::string>& names, int64_t barTicks,
            const std::string& sourceText);
  ~kzt_engine();

  // Hands out the next `frames` frames, as 16-bit samples or as floats.
  void RenderPcm16(int16_t* out, int64_t frames);
  void RenderFloat(float* out, int64_t frames);
  int64_t position() const { return position_; }

  // To the start of `tick`, or to any frame.
  void SeekTick(int64_t tick);
  void SeekFrame(int64_t frame);
  // Passes the whole song silently, keeping states; the position stays.
  bool PrepareSeeking(kzt_progress_fn progress, void* user);
  // The whole song from its start into `out`.
  bool RenderSong(int16_t* out, kzt_progress_fn progress, void* user);

  int SetThreads(int threads);
  void SetMute(int machine, bool on);
  void SetSolo(int machine, bool on);
  void SetLevels(bool on);
  void SetCallback(unsigned kinds, kzt_event_fn callback, void* user) {
    callbackKinds_ = kinds;
    callback_ = callback;
    callbackUser_ = user;
  }

  // Calls visit(const kzt_event&) for every event of `kinds` in [from, to).
  template <typename Visit>
  void VisitEvents(int64_t from, int64_t to, unsigned kinds, Visit&& visit) const;

  const kzt::api::SongFacts& facts() const { return facts_; }
  int64_t songFrames() const { return facts_.TickFrame(facts_.songTicks()); }

 private:
  template <typename Take>
  void HandOut(int64_t frames, Take&& take);
  void RenderNextTick();
  // A fresh engine at the start of the song, or at the kept state nearest
  // before `tick`.
  void SetUpEngineAt(int64_t tick);
  void ApplySettings();
  static void ObserveWork(void* context, int machine, const float* buffer, int frames);

  std::vector<uint8_t> module_;
  kzt::api::SongFacts facts_;
  std::unique_ptr<kzt::Engine> engine_;
  std::unique_ptr<kzt::TickDriver> driver_;
  kzt::RouteMask routes_;
  std::vector<int> muted_, soloed_;
  int threads_ = 1;
  bool levelsOn_ = false;
  kzt::api::LevelStore levels_;

  std::unique_ptr<float[]> tick_;  // the last tick rendered, kMixBufferFrames stereo frames
  int tickFrames_ = 0;             // its frames
  int handedOut_ = 0;              // of which handed out
  uint8_t tickVolume_ = 0;         // the master volume it is converted with
  int64_t nextTick_ = 0;           // ticks begun
  int64_t position_ = 0;           // frames handed out
  kzt::tool::Snapshots snapshots_;

  unsigned callbackKinds_ = 0;
  kzt_event_fn callback_ = nullptr;
  void* callbackUser_ = nullptr;
};

template <typename Visit>
void kzt_engine::VisitEvents(int64_t from, int64_t to, unsigned kinds, Visit&& visit) const {
  if (from < 0) from = 0;
  // Bars and beats go on for ever; a span ends at most a million ticks
  // past the song or its own start.
  int64_t tick = facts_.FrameTick(from);
  to = std::min(to, facts_.TickFrame(std::max(facts_.songTicks(), tick) + (int64_t{1} << 20)));
  if (to <= from) return;
  if (facts_.TickFrame(tick) < from) ++tick;
  const bool levels = (kinds & KZT_EVENT_MASK(KZT_EVENT_LEVEL)) != 0;
  for (; facts_.TickFrame(tick) < to; ++tick) {
    facts_.VisitTick(tick, kinds, visit);
    if (!levels) continue;
    kzt_event e{};
    e.kind = KZT_EVENT_LEVEL;
    e.tick = tick;
    e.frame = facts_.TickFrame(tick);
    for (int m = 0; m < levels_.machines(); ++m) {
      if (levels_.Read(tick, m, &e.rms, &e.peak, &e.frames)) {
        e.machine = m;
        visit(e);
      }
    }
  }
}
