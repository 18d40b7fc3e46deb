#pragma once
// Each machine's level per bar, counted from its buffers while the engine
// renders (the mix alone cannot tell which machine made a sound).
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace kzt::analysis {

// Sum of squares and peak of one machine's buffer per bar.
struct MachineLevels {
  int64_t barTicks = 1;
  int machines = 0;
  int bars = 0;
  std::vector<double> squares, peak;  // machine * bars + bar
};

class MachineLevelTap {
 public:
  // Sizes `levels` for the engine's machines and song in bars of `barTicks`
  // ticks, and has the engine hand every machine's buffer to this tap. With
  // several threads the engine still calls it on the rendering thread, after
  // each block, in walk order: the levels are the same.
  void Attach(Engine& engine, int64_t barTicks);

  MachineLevels levels;

 private:
  static void Work(void* context, int machine, const float* buffer, int frames);

  const Engine* engine_ = nullptr;
};

}  // namespace kzt::analysis
