/*
 * Gathers per-machine sums while a tick renders, then publishes them as rms and peak in a ring
 * where tick t lives in slot t % ticks_. Init must come first. Add may run several times per
 * machine before EndTick, which publishes and clears the sums for the next tick. Writer and
 * readers share no lock; the slot's tick number tells Read whether its levels are whole.
 */
#include "api/level_store.h"

#include <algorithm>
#include <cmath>

namespace kzt::api {

void LevelStore::Init(int machines, int ticks) {
  machines_ = machines;
  ticks_ = std::max(ticks, 1);
  const size_t cells = static_cast<size_t>(machines_) * ticks_;
  slots_ = std::make_unique<Slot[]>(ticks_);
  rms_ = std::make_unique<std::atomic<float>[]>(cells);
  peak_ = std::make_unique<std::atomic<float>[]>(cells);
  squares_ = std::make_unique<double[]>(machines_);
  peaks_ = std::make_unique<double[]>(machines_);
  ran_ = std::make_unique<uint8_t[]>(machines_);
  BeginTick();
}

void LevelStore::BeginTick() {
  std::fill_n(squares_.get(), machines_, 0.0);
  std::fill_n(peaks_.get(), machines_, 0.0);
  std::fill_n(ran_.get(), machines_, uint8_t{0});
}

void LevelStore::Add(int machine, const float* buffer, int frames) {
  if (machine < 0 || machine >= machines_) return;
  double squares = 0, peak = peaks_[machine];
  for (int i = 0; i < 2 * frames; ++i) {
    const double x = buffer[i];
    squares += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  squares_[machine] += squares;
  peaks_[machine] = peak;
  ran_[machine] = 1;
}

void LevelStore::EndTick(int64_t tick, int frames) {
  const size_t slot = static_cast<size_t>(tick % ticks_);
  Slot& s = slots_[slot];
  // Marks the slot empty before its levels change. The fence pairs with the acquire fence in Read:
  // a reader that picked up a new level then finds the tick changed and returns false.
  s.tick.store(-1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.frames.store(frames, std::memory_order_relaxed);
  const size_t base = slot * machines_;
  for (int m = 0; m < machines_; ++m) {
    // Each frame has two samples, hence the 2: 100 frames of constant 0.5 sum to 50, and sqrt(50 /
    // 200) = 0.5. A silent machine that ran stores 0, not -1.
    const float rms = ran_[m] ? static_cast<float>(std::sqrt(squares_[m] / (2.0 * std::max(frames, 1)))) : -1.0f;
    rms_[base + m].store(rms, std::memory_order_relaxed);
    peak_[base + m].store(static_cast<float>(peaks_[m]), std::memory_order_relaxed);
  }
  s.tick.store(tick, std::memory_order_release);
  BeginTick();
}

bool LevelStore::Read(int64_t tick, int machine, float* rms, float* peak, int* frames) const {
  if (slots_ == nullptr || tick < 0 || machine < 0 || machine >= machines_) return false;
  const size_t slot = static_cast<size_t>(tick % ticks_);
  const Slot& s = slots_[slot];
  if (s.tick.load(std::memory_order_acquire) != tick) return false;
  const size_t at = slot * machines_ + machine;
  *rms = rms_[at].load(std::memory_order_relaxed);
  *peak = peak_[at].load(std::memory_order_relaxed);
  *frames = s.frames.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  // Overwritten while being read: the tick is no longer kept.
  return s.tick.load(std::memory_order_relaxed) == tick && *rms >= 0;
}

}  // namespace kzt::api
