// Engines in one process: each keeps its own machines, buffers and place in
// the noise, while the tables they read are shared. Two songs rendered
// interleaved, block by block, give each song the bytes it gives alone.
#include <gtest/gtest.h>

#include <vector>

#include "data/embedded_module.h"
#include "engine/engine.h"
#include "engine/tick_driver.h"
#include "machines/registry.h"
#include "tests/stored_output_modules.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

// One song on its way: an engine driven in blocks whose sizes cycle through
// `blockSizes`, its output so far.
struct SongRun {
  SongRun(const std::vector<uint8_t>& module, std::vector<int> blockSizes, int threads)
      : engine(module), ticks(engine.engine), sizes(std::move(blockSizes)) {
    SetRenderThreads(engine.engine, threads);
  }
  // Renders the next block; false once `frames` frames are out.
  bool Step(size_t frames) {
    if (out.size() >= 2 * frames) return false;
    const int n = ticks.Render(block.data(), sizes[next++ % sizes.size()]);
    out.insert(out.end(), block.begin(), block.begin() + 2 * n);
    return true;
  }

  test::TestEngine engine;
  TickDriver ticks;
  std::vector<int> sizes;
  size_t next = 0;
  std::vector<float> block = std::vector<float>(2 * kMixBufferFrames);
  std::vector<float> out;
};

TEST(EnginesTogether, InterleavedBlocksGiveEachSongItsOwnBytes) {
  // Both songs have drums, whose noise draws depend on where their engine's
  // noise index stands: a shared index would interleave their draws.
  const std::vector<uint8_t> drums = test::StoredDrumsAndEffects().Build();
  const std::vector<uint8_t> shipped(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize);
  constexpr size_t kDrumFrames = 60000, kShippedFrames = 3000000;  // the shipped song's drums start at tick 255
  const std::vector<int> drumBlocks = {1, 700, 2261, 37}, shippedBlocks = {2261, 999, 88200};
  struct Case {
    const char* name;
    int drumThreads, shippedThreads;
  };
  for (const Case& c : {Case{"one thread each", 1, 1}, Case{"one on two threads", 2, 1}, Case{"both on two", 2, 2}}) {
    SCOPED_TRACE(c.name);
    SongRun drumsAlone(drums, drumBlocks, c.drumThreads);
    while (drumsAlone.Step(kDrumFrames)) {
    }
    SongRun shippedAlone(shipped, shippedBlocks, c.shippedThreads);
    while (shippedAlone.Step(kShippedFrames)) {
    }
    SongRun drumsTogether(drums, drumBlocks, c.drumThreads);
    SongRun shippedTogether(shipped, shippedBlocks, c.shippedThreads);
    for (bool more = true; more;) {
      more = drumsTogether.Step(kDrumFrames);
      more = shippedTogether.Step(kShippedFrames) || more;
    }
    EXPECT_TRUE(drumsTogether.out == drumsAlone.out);
    EXPECT_TRUE(shippedTogether.out == shippedAlone.out);
    EXPECT_EQ(drumsTogether.engine.engine.NoiseIndex, drumsAlone.engine.engine.NoiseIndex);
    EXPECT_EQ(shippedTogether.engine.engine.NoiseIndex, shippedAlone.engine.engine.NoiseIndex);
    EXPECT_NE(shippedAlone.engine.engine.NoiseIndex, 0u) << "the shipped song's drums drew noise";
  }
}

}  // namespace
}  // namespace kzt
