/*
 * Estimates the song frame being heard from the last reported cursor step and the time passed
 * since. One mutex guards all the state, which Start resets before the first step.
 */
#include "api/live/live_clock.h"

#include <time.h>

#include <algorithm>

namespace kzt::api {

void LiveClock::Start(int64_t firstFrame, int latencyFrames) {
  std::lock_guard<std::mutex> lock(mutex_);
  firstFrame_ = firstFrame;
  latencyFrames_ = std::max(latencyFrames, 0);
  cursorFrames_ = 0;
  movedNs_ = 0;
  lastHeard_ = 0;
}

void LiveClock::CursorMoved(int64_t cursorFrames, int64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursorFrames_ = cursorFrames;
  movedNs_ = nowNs;
}

int64_t LiveClock::Heard(int64_t nowNs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cursorFrames_ == 0) return firstFrame_;
  const int64_t since = std::max<int64_t>(nowNs - movedNs_, 0) * 44100 / 1000000000;
  // With the cursor at 4410, latency 2205 and 10 ms passed, this gives 2205 + 441 = 2646; from 50
  // ms on it stays at 4410.
  const int64_t heard = std::min(cursorFrames_, cursorFrames_ - latencyFrames_ + since);
  lastHeard_ = std::max(lastHeard_, heard);
  return firstFrame_ + lastHeard_;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace kzt::api
