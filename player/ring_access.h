#pragma once
// Frames into and out of the sound ring at a ring frame position, and the
// play cursor's arithmetic: what the player's writer and `kzt play`'s writer
// both do with the ring, whatever they render.
#include <cstdint>

#include "engine/engine.h"
#include "player/sound_ring.h"

namespace kzt {

// Locks `frames` frames of `ring` from ring frame `position`, wrapping past
// the ring's end, and calls `visit(samples, firstSample, sampleCount)` for the
// one or two regions in ring order; `firstSample` counts the samples of the
// span before that region. Unlocks after. A failed lock visits nothing and
// returns false.
template <typename Visit>
bool VisitRingFrames(SoundRing& ring, int32_t position, int frames, Visit&& visit) {
  RingRegions regions;
  if (!ring.Lock(static_cast<uint32_t>(position) * kRingBytesPerFrame,
                 static_cast<uint32_t>(frames) * kRingBytesPerFrame, &regions)) {
    return false;
  }
  // Two bytes per sample.
  const int firstSamples = static_cast<int>(regions.firstBytes / 2);
  visit(static_cast<int16_t*>(regions.first), 0, firstSamples);
  if (regions.second != nullptr) {
    visit(static_cast<int16_t*>(regions.second), firstSamples, static_cast<int>(regions.secondBytes / 2));
  }
  ring.Unlock(regions);
  return true;
}

// Converts `frames` frames of `block` (one float per sample) into the ring at
// frame `writePosition`. A failed lock drops the block.
void WriteBlockToRing(const Engine& engine, const float* block, SoundRing& ring, int32_t writePosition, int frames);

// Copies `frames` frames of 16-bit samples into the ring at frame `position`.
// A failed lock drops them.
void CopyIntoRing(SoundRing& ring, int32_t position, const int16_t* pcm, int frames);

// Copies `frames` frames out of the ring from frame `position` into `pcm`. A
// failed lock leaves `pcm` as it was.
void CopyOutOfRing(SoundRing& ring, int32_t position, int16_t* pcm, int frames);

// The ring frame at the play cursor.
inline int32_t PlayCursorFrame(const SoundRing& ring) {
  return static_cast<int32_t>(ring.PlayPositionBytes() / kRingBytesPerFrame);
}

// Frames from ring frame `from` forward to ring frame `to`, round the ring:
// 0 to kRingFrames - 1.
inline int32_t RingFramesFrom(int32_t from, int32_t to) { return (to - from + kRingFrames) % kRingFrames; }

// Counts the frames the play cursor moves. The device moves it at most a
// device buffer at a time, far less than a lap, so the frames between two
// looks are those it played.
class PlayCursorWatch {
 public:
  // Frames the cursor moved since the last call (since frame 0 at the first).
  int32_t Moved(const SoundRing& ring) {
    const int32_t cursor = PlayCursorFrame(ring);
    const int32_t moved = RingFramesFrom(lastCursor_, cursor);
    lastCursor_ = cursor;
    return moved;
  }

 private:
  int32_t lastCursor_ = 0;
};

}  // namespace kzt
