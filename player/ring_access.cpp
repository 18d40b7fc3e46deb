/*
 * Copies or converts sample spans to and from the ring, one lambda call per contiguous region, so
 * wrapping needs no handling here.
 */
#include "player/ring_access.h"

#include <cstring>

namespace kzt {

void WriteBlockToRing(const Engine& engine, const float* block, SoundRing& ring, int32_t writePosition, int frames) {
  VisitRingFrames(ring, writePosition, frames, [&](int16_t* samples, int firstSample, int count) {
    // With 100 frames left before the ring's end, the second region reads from block + 200.
    ConvertToPcm16(engine, block + firstSample, samples, count);
  });
}

void CopyIntoRing(SoundRing& ring, int32_t position, const int16_t* pcm, int frames) {
  VisitRingFrames(ring, position, frames, [&](int16_t* samples, int firstSample, int count) {
    std::memcpy(samples, pcm + firstSample, static_cast<size_t>(count) * sizeof(int16_t));
  });
}

void CopyOutOfRing(SoundRing& ring, int32_t position, int16_t* pcm, int frames) {
  VisitRingFrames(ring, position, frames, [&](const int16_t* samples, int firstSample, int count) {
    // `count` is in samples, not frames or bytes.
    std::memcpy(pcm + firstSample, samples, static_cast<size_t>(count) * sizeof(int16_t));
  });
}

}  // namespace kzt
