#pragma once
// The engine states `kzt play` keeps of a song: about every ten seconds of
// song, so that a jump, a restart, a loop seam or a saved version starts
// from the last one before its tick instead of rendering from tick 0. A
// snapshot of the shipped song holds about 4.5 MB, nearly all of it the
// delay lines (the pattern rows are shared), so the store thins itself out
// on a long song.
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_snapshot.h"

namespace kzt::tool {

// An engine between two ticks, with the song frames before that tick.
struct Snapshot {
  int64_t tick = 0;
  int64_t songFrame = 0;
  EngineSnapshot state;
};

// The snapshots of one song, in tick order.
struct Snapshots {
  std::vector<Snapshot> kept;
  int64_t spacingFrames = 0;  // song frames between two snapshots; 0: none
  int64_t lastFrame = 0;      // song frames before the last one taken (or the start)

  // Takes a snapshot of `engine`, standing before `tick` with `noiseIndex` as
  // its place in the shared noise, when the last one is `stretch` spacings
  // behind or more. Beyond 32 snapshots every second one is dropped and the
  // spacing doubles, so a long song keeps its memory bounded.
  void Consider(const Engine& engine, int64_t tick, int64_t songFrame, int stretch = 1);

  // The last snapshot at or before `tick`, or null.
  const Snapshot* Before(int64_t tick) const;

  // Takes over the snapshots of a replacement song that sounds the same as
  // this one before tick `sameUntil`: those kept here up to that tick hold
  // for it too, and the replacement's own follow them.
  void Merge(int64_t sameUntil, Snapshots& replacement);
};

}  // namespace kzt::tool
