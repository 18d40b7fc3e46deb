#pragma once
// The frame heard from a sound device that takes frames from the ring in
// steps of a device buffer. When the device takes a step, the sound server
// still holds about one buffer before it (its latency), so the frame heard
// then is the play cursor less that latency; between two steps the sound
// moves on at the sample rate, never past the cursor. The writer thread
// reports each step with the time it saw it; any thread asks for the frame
// heard at a time.
#include <cstdint>
#include <mutex>

namespace kzt::api {

class LiveClock {
 public:
  // Playback of song frame `firstFrame` and on, through a device that holds
  // `latencyFrames`.
  void Start(int64_t firstFrame, int latencyFrames);
  // The cursor has moved to `cursorFrames` frames since the start, seen at
  // `nowNs` (a monotonic clock in nanoseconds).
  void CursorMoved(int64_t cursorFrames, int64_t nowNs);
  // The song frame heard at `nowNs`.
  int64_t Heard(int64_t nowNs) const;

 private:
  mutable std::mutex mutex_;
  int64_t firstFrame_ = 0;
  int latencyFrames_ = 0;
  int64_t cursorFrames_ = 0;
  int64_t movedNs_ = 0;
  mutable int64_t lastHeard_ = 0;  // the heard frame never goes back
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

}  // namespace kzt::api
