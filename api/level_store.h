#pragma once
// Every machine's level over each tick an engine renders, kept for the last
// few seconds of ticks. The rendering thread writes them; any thread may
// read them at the same time: each tick's slot carries the tick it holds,
// set after its levels and checked again after they are read.
#include <atomic>
#include <cstdint>
#include <memory>

namespace kzt::api {

class LevelStore {
 public:
  // Room for `ticks` ticks of `machines` machines. Allocates; the rest
  // does not.
  void Init(int machines, int ticks);

  // Rendering thread: clears the sums for a new tick.
  void BeginTick();
  // Rendering thread: adds one block of machine `machine`'s buffer.
  void Add(int machine, const float* buffer, int frames);
  // Rendering thread: publishes the sums as the levels of `tick`, `frames`
  // long.
  void EndTick(int64_t tick, int frames);

  // The levels of `machine` over `tick`: false when the tick is not (or no
  // longer) kept, or the machine did not run in it.
  bool Read(int64_t tick, int machine, float* rms, float* peak, int* frames) const;

  int machines() const { return machines_; }

 private:
  struct Slot {
    std::atomic<int64_t> tick{-1};
    std::atomic<int32_t> frames{0};
  };
  int machines_ = 0;
  int ticks_ = 0;
  std::unique_ptr<Slot[]> slots_;
  // Per slot and machine: the level, or a negative rms for a machine that
  // did not run.
  std::unique_ptr<std::atomic<float>[]> rms_, peak_;
  // The tick being rendered.
  std::unique_ptr<double[]> squares_, peaks_;
  std::unique_ptr<uint8_t[]> ran_;
};

}  // namespace kzt::api
