#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/engine.h"

namespace kzt {

// The offline driver: for each of `ticks` ticks, AdvanceTick, then the whole
// tick as RenderBlock calls of at most `blockFrames` frames (0 or less: one
// block per tick, split only at the mix-buffer capacity). `buffer` must hold
// 2 * min(blockFrames, 88 200) floats. After every block `onBlock(buffer, n)`
// receives the n rendered frames; after every tick `onTick(i)` its index.
// Either callback may return false to stop early; DriveTicks then returns
// false. `routes` says whose outputs are routed on (everyone's by default).
template <typename OnBlock, typename OnTick>
bool DriveTicks(Engine& engine, int64_t ticks, int blockFrames, float* buffer, OnBlock&& onBlock, OnTick&& onTick,
                const RouteMask& routes = RouteMask()) {
  const int block = blockFrames > 0 ? std::min(blockFrames, kMixBufferFrames) : kMixBufferFrames;
  for (int64_t i = 0; i < ticks; ++i) {
    AdvanceTick(engine);
    for (int left = engine.SamplesPerTick; left > 0;) {
      const int n = std::min(left, block);
      RenderBlock(engine, buffer, n, routes);
      if (!onBlock(static_cast<const float*>(buffer), n)) return false;
      left -= n;
    }
    if (!onTick(i)) return false;
  }
  return true;
}

}  // namespace kzt
