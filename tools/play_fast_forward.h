#pragma once
// Fast-forward for `kzt play`: an engine set up at the last snapshot before a
// tick and rendered without output up to it, the song that plays, and side
// engines (a replacement song, the loop's start for the next seam) that are
// fast-forwarded in slices between the writes of the playing one.
//
// All engines share one noise index, in which each keeps its own place: the
// playing engine's is the shared index itself, a side engine's is swapped in
// while it renders and handed over when it starts to play. This file's
// source is the only place of `kzt play` that touches the shared index.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "tools/play_snapshots.h"

namespace kzt::tool {

// Renders one tick of `engine` without keeping its sound; returns its frames.
int64_t RenderSilently(Engine& engine, const RouteMask& routes, float* block);

// Sets `engine` up for `module` at the last snapshot at or before `tick` (or
// at tick 0) to fast-forward on `renderThreads` threads; fills in the tick it
// stands before and the song frames before that tick. The shared noise index
// is left at this engine's place, as for the engine that plays.
void SetUpAt(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
             int renderThreads, int64_t* nextTick, int64_t* songFrame);

// The playing engine's place in the shared noise.
uint32_t PlayingNoise();

// The song the writer renders into the ring. Writer thread only.
struct PlayingSong {
  PlayingSong() = default;
  PlayingSong(const PlayingSong&) = delete;
  PlayingSong& operator=(const PlayingSong&) = delete;
  ~PlayingSong() { Release(); }

  // Plays `next` (set up elsewhere) instead of the engine before, on this
  // thread alone: its blocks are small and come in real time.
  void Install(std::unique_ptr<Engine> next);
  // After a fast-forward: the engine plays on this thread alone.
  void RenderOnOneThread();
  void Release();

  std::vector<uint8_t> module;
  RouteMask routes;
  std::unique_ptr<Engine> engine;
  int64_t nextTick = 0;        // index of the next tick to begin
  int32_t tickFramesLeft = 0;  // frames of the begun tick not yet rendered
  int64_t songFrame = 0;       // song frames rendered so far
  Snapshots snapshots;         // of this song
};

// An engine fast-forwarded in slices between the writes of the playing one,
// keeping its own place in the shared noise.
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
  // The engine is to play from now on: its place in the noise becomes the
  // shared index. The caller then takes `engine`.
  void StartPlaying();
  void Release();

  std::unique_ptr<Engine> engine;
  int64_t nextTick = 0;
  int64_t songFrame = 0;
  uint32_t noiseIndex = 0;
};

}  // namespace kzt::tool
