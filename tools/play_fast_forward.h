#pragma once
// Fast-forward for `kzt play`: an engine set up at the last snapshot before a
// tick and rendered without output up to it, the song that plays, and side
// engines (a replacement song, the loop's start for the next seam) that are
// fast-forwarded in slices between the writes of the playing one.
// Each engine keeps its own place in the noise, so side engines render
// between the playing one's writes without disturbing it.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/tick_driver.h"
#include "tools/play_snapshots.h"

namespace kzt::tool {

// Renders one tick of `engine` without keeping its sound; returns its frames.
int64_t RenderSilently(Engine& engine, const RouteMask& routes, float* block);

// Sets `engine` up for `module` at the last snapshot at or before `tick` (or
// at tick 0) to fast-forward on `renderThreads` threads; fills in the tick it
// stands before and the song frames before that tick.
void SetUpAt(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
             int renderThreads, int64_t* nextTick, int64_t* songFrame);

// The song the writer renders into the ring. Writer thread only.
struct PlayingSong {
  PlayingSong() = default;
  PlayingSong(const PlayingSong&) = delete;
  PlayingSong& operator=(const PlayingSong&) = delete;
  ~PlayingSong() { Release(); }

  // Plays `next` (set up elsewhere, standing at a tick's start) with
  // `songRoutes` instead of the engine before.
  void Install(std::unique_ptr<Engine> next, const RouteMask& songRoutes);
  // After a fast-forward, at a tick's start: the engine plays on this thread
  // alone (its blocks are small and come in real time), driven tick by tick.
  void StartPlaying();
  void Release();

  std::vector<uint8_t> module;
  RouteMask routes;
  std::unique_ptr<Engine> engine;
  int64_t nextTick = 0;        // index of the next tick to begin
  std::unique_ptr<TickDriver> ticks;  // the playing engine's ticks
  int64_t songFrame = 0;       // song frames rendered so far
  Snapshots snapshots;         // of this song
};

// An engine fast-forwarded in slices between the writes of the playing one.
struct SideEngine {
  SideEngine() = default;
  SideEngine(const SideEngine&) = delete;
  SideEngine& operator=(const SideEngine&) = delete;
  ~SideEngine() { Release(); }

  // A new engine for `module` at the last of `snapshots` at or before `tick`.
  void SetUp(const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick, int renderThreads);
  // Fast-forwards towards `tick` for at most one slice (20 ms), keeping
  // snapshots in `keep` when given. True when it stands before `tick`.
  bool Advance(int64_t tick, const RouteMask& routes, float* block, Snapshots* keep);
  void Release();

  std::unique_ptr<Engine> engine;
  int64_t nextTick = 0;
  int64_t songFrame = 0;
};

}  // namespace kzt::tool
