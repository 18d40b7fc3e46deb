#pragma once
// The threads that help the rendering thread through a block, and how an
// idle thread waits: it polls for a while (a block's tasks follow each other
// within microseconds), then sleeps until woken.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/thread_wait.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzt {

// How long an idle thread keeps polling before it sleeps. A block of the
// shipped song takes a few hundred microseconds on one thread, and the gap
// between two blocks (conversion, writing, the next tick's rows) is far
// shorter, so a thread that polls this long rarely sleeps inside a render.
inline constexpr auto kSpinTime = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// Polls `ready` until it returns true or the spin time has passed. It yields
// the core now and then, for when there are more threads than free cores.
template <typename Ready>
bool SpinUntil(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(); }

  // Starts `count` threads, each running `loop`; a loop returns once
  // Stopping() is true.
  void Start(int count, const std::function<void()>& loop) {
    for (int i = 0; i < count; ++i) workers_.emplace_back(loop);
  }
  // Asks the loops to return, wakes the sleepers and waits for every thread.
  void Stop() {
    stop_.store(true);
    Wake();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }
  bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
  int Size() const { return static_cast<int>(workers_.size()); }

  // Sleeps until the next Wake, unless `stillIdle()` (asked after this
  // thread counts as a sleeper, so a Wake after it is not missed) says there
  // is something to do. Any thread may sleep here, the rendering thread too.
  template <typename StillIdle>
  void Sleep(StillIdle&& stillIdle) {
    const uint32_t signal = wakeSignal_.load();
    sleepers_.fetch_add(1);
    if (stillIdle()) WaitWhileEqual(wakeSignal_, signal);
    sleepers_.fetch_sub(1);
  }
  bool HasSleepers() const { return sleepers_.load() > 0; }
  void Wake() {
    wakeSignal_.fetch_add(1);
    WakeAllWaiting(wakeSignal_);
  }

 private:
  std::atomic<uint32_t> wakeSignal_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace kzt
