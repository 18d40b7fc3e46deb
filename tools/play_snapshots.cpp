/*
 * Collects engine states in rising tick order, which lets Before stop its search early and lets
 * Merge append by comparing with the last one only.
 */
#include "tools/play_snapshots.h"

#include <utility>

namespace kzt::tool {
namespace {

constexpr size_t kMaxSnapshots = 32;

}  // namespace

void Snapshots::Consider(const Engine& engine, int64_t tick, int64_t songFrame, int stretch) {
  if (spacingFrames <= 0) return;
  if (songFrame - lastFrame < stretch * spacingFrames || (!kept.empty() && kept.back().tick >= tick)) return;
  kept.push_back(Snapshot{tick, songFrame, TakeSnapshot(engine)});
  lastFrame = songFrame;
  if (kept.size() > kMaxSnapshots) {
    size_t keep = 0;
    // Of 33 snapshots the odd positions 1 to 31 stay, 16 in all, so the newest goes too.
    for (size_t i = 1; i < kept.size(); i += 2) kept[keep++] = std::move(kept[i]);
    kept.resize(keep);
    spacingFrames *= 2;
  }
}

const Snapshot* Snapshots::Before(int64_t tick) const {
  const Snapshot* found = nullptr;
  for (const Snapshot& snapshot : kept) {
    if (snapshot.tick > tick) break;
    found = &snapshot;
  }
  return found;
}

void Snapshots::Merge(int64_t sameUntil, Snapshots& replacement) {
  // A snapshot at sameUntil itself stays, as it stands before that tick is rendered.
  std::erase_if(kept, [&](const Snapshot& snapshot) { return snapshot.tick > sameUntil; });
  for (Snapshot& taken : replacement.kept) {
    if (kept.empty() || taken.tick > kept.back().tick) kept.push_back(std::move(taken));
  }
}

}  // namespace kzt::tool
