#pragma once
// The thread service's sleep, as the player's loops use it.
#include <chrono>
#if defined(_WIN32)
#include <thread>
#else
#include <time.h>

#include <cstdint>

#include "platform/time_counter.h"
#endif

namespace kzt {

// The period of the system timer that wakes sleeping threads: 64 ticks a
// second, the default of the platform the player's loops were paced for.
inline constexpr std::chrono::microseconds kTimerPeriod{15625};

// Sleeps at least `ms` milliseconds and wakes on the next tick of the
// system timer after that, as a sleep on the platform's default timer does.
// A loop that sleeps a few milliseconds per pass (the writer's 3 ms) so
// wakes at most 64 times a second: each wake-up costs tens of microseconds
// on a virtual machine, which at 333 passes a second was a whole percent of
// a core. The ring holds two seconds, so a 16 ms pass keeps it just as full.
#if defined(_WIN32)
inline void SleepMs(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point earliest = Clock::now() + std::chrono::milliseconds(ms);
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(earliest.time_since_epoch());
  const auto ticks = (sinceEpoch + kTimerPeriod - std::chrono::microseconds(1)) / kTimerPeriod;
  std::this_thread::sleep_until(Clock::time_point(std::chrono::duration_cast<Clock::duration>(ticks * kTimerPeriod)));
}
#else
// The monotonic counter counts nanoseconds here; the wake time is a whole
// number of timer periods on it, and a sleep cut short by a signal sleeps
// again for what is left.
inline void SleepMs(int ms) {
  constexpr int64_t kTimerPeriodNs = std::chrono::nanoseconds(kTimerPeriod).count();
  constexpr int64_t kNsPerSecond = 1000000000;
  const int64_t earliest = MonotonicCounter() + int64_t{ms} * 1000000;
  const int64_t wake = (earliest + kTimerPeriodNs - 1) / kTimerPeriodNs * kTimerPeriodNs;
  for (int64_t left = wake - MonotonicCounter(); left > 0; left = wake - MonotonicCounter()) {
    const timespec pause{static_cast<time_t>(left / kNsPerSecond), static_cast<long>(left % kNsPerSecond)};
    nanosleep(&pause, nullptr);
  }
}
#endif

}  // namespace kzt
