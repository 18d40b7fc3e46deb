#pragma once
// The thread service's sleep, as the player's loops use it.
#include <chrono>
#include <thread>

namespace kzt {

// The period of the system timer that wakes sleeping threads: 64 ticks a
// second, the default of the platform the player's loops were paced for.
inline constexpr std::chrono::microseconds kTimerPeriod{15625};

// Sleeps at least `ms` milliseconds and wakes on the next tick of the
// system timer after that, as a sleep on the platform's default timer does.
// A loop that sleeps a few milliseconds per pass (the writer's 3 ms) so wakes
// at most 64 times a second: each wake-up costs tens of microseconds on a
// virtual machine, which at 333 passes a second was a whole percent of a
// core. The ring holds two seconds, so a 16 ms pass keeps it just as full.
inline void SleepMs(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point earliest = Clock::now() + std::chrono::milliseconds(ms);
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(earliest.time_since_epoch());
  const auto ticks = (sinceEpoch + kTimerPeriod - std::chrono::microseconds(1)) / kTimerPeriod;
  std::this_thread::sleep_until(Clock::time_point(std::chrono::duration_cast<Clock::duration>(ticks * kTimerPeriod)));
}

}  // namespace kzt
