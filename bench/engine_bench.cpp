// Micro-benchmarks of the hot paths: the whole graph per tick of the embedded
// song, and the per-sample primitives.
#include <benchmark/benchmark.h>

#include <vector>

#include "data/embedded_module.h"
#include "dsp/svf.h"
#include "dsp/wave_tables.h"
#include "engine/engine.h"
#include "machines/registry.h"

namespace {

// Renders the song tick by tick from `startTick` on; reports audio seconds
// rendered per second.
void BM_RenderSongTicks(benchmark::State& state) {
  kzt::Engine engine;
  kzt::SetupEngine(engine, kzt::kEmbeddedModule, kzt::MachineClasses());
  std::vector<float> block(2 * kzt::kMixBufferFrames);
  for (int64_t i = 0; i < state.range(0); ++i) kzt::AdvanceTick(engine);
  int64_t frames = 0;
  for (auto _ : state) {
    kzt::AdvanceTick(engine);
    kzt::RenderBlock(engine, block.data(), engine.SamplesPerTick);
    frames += engine.SamplesPerTick;
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / kzt::kSampleRate, benchmark::Counter::kIsRate);
  kzt::ReleaseEngine(engine);
}
BENCHMARK(BM_RenderSongTicks)->Arg(0)->Arg(2600)->Unit(benchmark::kMicrosecond);

void BM_WaveAt(benchmark::State& state) {
  float phase = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kzt::WaveAt(phase, kzt::kWaveSaw));
    phase += 0.0037f;
  }
}
BENCHMARK(BM_WaveAt);

void BM_SvfSetupAndStep(benchmark::State& state) {
  kzt::Svf filter;
  float x = 0.1f;
  for (auto _ : state) {
    kzt::SvfSetup(filter, 1234.0f, 0.3f);
    x = kzt::SvfStep(filter, x * -0.9f + 0.05f, kzt::kSvfLowPass);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_SvfSetupAndStep);

}  // namespace
