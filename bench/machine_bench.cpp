// One tick's Work (2 261 frames, the shipped tempo) of each machine type in a
// busy state: the generators with notes or triggers on every tick, the
// effects fed a full-scale signal. Shows where a tick's time goes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "machines/registry.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/generators/drum_synth.h"
#include "machines/generators/mono_synth.h"
#include "machines/generators/poly_synth.h"

namespace {

constexpr int kTickFrames = 2261;


// Rows given row-major, returned in the module's column-major layout.
std::vector<uint8_t> ColumnMajor(const std::vector<std::vector<uint8_t>>& rows) {
  const size_t count = rows.size();
  const size_t length = rows[0].size();
  std::vector<uint8_t> bytes(count * length);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < length; ++j) bytes[i + j * count] = rows[i][j];
  }
  return bytes;
}

// The registry's lockstep kernel for an equalizer beside a filter.
kzt::PairKernel EqualizerFilterKernel() {
  for (const kzt::PairKind& kind : kzt::MachineClasses().pairKinds) {
    if (kind.first == kzt::kEqualizer && kind.second == kzt::kFilter) return kind.kernel;
  }
  return nullptr;
}

// A signal with some of everything: two detuned saw-like ramps and noise.
std::vector<float> InputSignal() {
  std::vector<float> signal(2 * kTickFrames);
  uint32_t noiseIndex = 0;
  float a = 0.0f, b = 0.0f;
  for (int i = 0; i < kTickFrames; ++i) {
    a += 0.011f;
    b += 0.0073f;
    if (a > 0.5f) a -= 1.0f;
    if (b > 0.5f) b -= 1.0f;
    signal[2 * i] = a + 0.1f * (kzt::NextNoise(noiseIndex) - 0.5f);
    signal[2 * i + 1] = b;
  }
  return signal;
}

// Runs Tick and a whole tick's Work per iteration; `rewind` restarts the
// pattern once its rows are used up.
template <typename Rewind>
void RunTicks(benchmark::State& state, kzt::Machine& machine, bool withInput, Rewind&& rewind) {
  std::vector<float> input = InputSignal();
  std::vector<float> buffer(2 * kTickFrames);
  for (auto _ : state) {
    rewind();
    machine.Tick();
    if (withInput) std::memcpy(buffer.data(), input.data(), buffer.size() * sizeof(float));
    benchmark::DoNotOptimize(machine.Work(buffer.data(), kTickFrames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTickFrames);
}

// PolySynth, one track (arg 0: filter type): a new note every tick, so one
// voice of the pair starts while the other releases.
void BM_PolySynthTick(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> rows;
  const uint8_t notes[] = {0x34, 0x37, 0x41, 0x3a};
  for (int t = 0; t < 64; ++t) {
    std::vector<uint8_t> row(18, kzt::kNoChange);
    if (t == 0) {
      row = {128, 2, 1, 200, 160, 140, 0, 20, 128, 30, 20, static_cast<uint8_t>(state.range(0)), 40, 60, 60, 160,
             40, 0};
    }
    row[17] = notes[t % 4];
    rows.push_back(row);
  }
  const std::vector<uint8_t> pattern = ColumnMajor(rows);
  auto machine = kzt::CreateMachine(kzt::kPolySynth, 64, pattern.data(), 1);
  auto& poly = static_cast<kzt::PolySynth&>(*machine);
  RunTicks(state, poly, false, [&] {
    if (poly.pattern.rowIndex >= poly.pattern.rowCount) poly.pattern.rowIndex = 1;
  });
}
BENCHMARK(BM_PolySynthTick)->Arg(0)->Arg(1)->Arg(3);

// MonoSynth (arg 0: filter mode): a new note every tick, so the old one fades.
void BM_MonoSynthTick(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> rows;
  for (int t = 0; t < 64; ++t) {
    std::vector<uint8_t> row(11, kzt::kNoChange);
    if (t == 0) row = {2, 1, 180, 120, 132, static_cast<uint8_t>(state.range(0)), 90, 60, 80, 30, 0};
    row[10] = static_cast<uint8_t>(0x31 + t % 7);
    rows.push_back(row);
  }
  const std::vector<uint8_t> pattern = ColumnMajor(rows);
  auto machine = kzt::CreateMachine(kzt::kMonoSynth, 64, pattern.data(), 1);
  auto& mono = static_cast<kzt::MonoSynth&>(*machine);
  RunTicks(state, mono, false, [&] {
    if (mono.pattern.rowIndex >= mono.pattern.rowCount) mono.pattern.rowIndex = 1;
  });
}
BENCHMARK(BM_MonoSynthTick)->Arg(0)->Arg(1);

// DrumSynth: all three components triggered every tick.
void BM_DrumSynthTick(benchmark::State& state) {
  const std::vector<uint8_t> row = {70, 3, 14, 254, 90, 100, 9, 90, 30, 128, 45, 200, 20, 254, 200, 180, 150};
  auto machine = kzt::CreateMachine(kzt::kDrumSynth, 1, row.data(), 1);
  auto& drum = static_cast<kzt::DrumSynth&>(*machine);
  RunTicks(state, drum, false, [&] { drum.pattern.rowIndex = 0; });
}
BENCHMARK(BM_DrumSynthTick);

// An effect with one row of settings, fed the input signal every tick.
void RunEffect(benchmark::State& state, uint8_t type, std::vector<uint8_t> row) {
  auto machine = kzt::CreateMachine(type, 1, row.data(), 0);
  machine->Tick();
  RunTicks(state, *machine, true, [] {});
}

void BM_FilterTick(benchmark::State& state) {
  RunEffect(state, kzt::kFilter, {static_cast<uint8_t>(state.range(0)), 45, 30});
}
BENCHMARK(BM_FilterTick)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_ChorusTick(benchmark::State& state) {
  RunEffect(state, kzt::kChorus, {22, 100, static_cast<uint8_t>(state.range(0))});
}
BENCHMARK(BM_ChorusTick)->Arg(0)->Arg(1)->Arg(4);

void BM_StereoDelayTick(benchmark::State& state) {
  RunEffect(state, kzt::kStereoDelay, {230, 230, 100, 100, 40, 53, 0, 0, 110, 100});
}
BENCHMARK(BM_StereoDelayTick);

void BM_DistortionTick(benchmark::State& state) { RunEffect(state, kzt::kDistortion, {12, 235}); }
BENCHMARK(BM_DistortionTick);

void BM_EqualizerTick(benchmark::State& state) {
  RunEffect(state, kzt::kEqualizer, {138, 128, 122, 45, 30, 5, 0, 30, 0});
}
BENCHMARK(BM_EqualizerTick);

// Two effects that the engine may step in lockstep, both fed the input
// signal every tick. Arg 0: worked one after the other; arg 1: worked as a
// pair. The pair's gain is the difference.
enum PairBench { kTwoFilters, kEqualizerAndFilter, kTwoEqualizers };

void BM_EffectPairTick(benchmark::State& state, PairBench kind) {
  const std::vector<uint8_t> filterRow = {2, 45, 30};
  const std::vector<uint8_t> otherFilterRow = {1, 90, 200};
  const std::vector<uint8_t> equalizerRow = {138, 128, 122, 45, 30, 5, 0, 30, 0};
  const std::vector<uint8_t> otherEqualizerRow = {100, 150, 140, 20, 200, 40, 100, 60, 50};
  const bool paired = state.range(0) != 0;
  std::unique_ptr<kzt::Machine> first, second;
  switch (kind) {
    case kTwoFilters:
      first = kzt::CreateMachine(kzt::kFilter, 1, filterRow.data(), 0);
      second = kzt::CreateMachine(kzt::kFilter, 1, otherFilterRow.data(), 0);
      break;
    case kEqualizerAndFilter:
      first = kzt::CreateMachine(kzt::kEqualizer, 1, equalizerRow.data(), 0);
      second = kzt::CreateMachine(kzt::kFilter, 1, filterRow.data(), 0);
      break;
    case kTwoEqualizers:
      first = kzt::CreateMachine(kzt::kEqualizer, 1, equalizerRow.data(), 0);
      second = kzt::CreateMachine(kzt::kEqualizer, 1, otherEqualizerRow.data(), 0);
      break;
  }
  first->Tick();
  second->Tick();
  const std::vector<float> input = InputSignal();
  std::vector<float> firstBuffer(input.size()), secondBuffer(input.size());
  for (auto _ : state) {
    std::memcpy(firstBuffer.data(), input.data(), input.size() * sizeof(float));
    std::memcpy(secondBuffer.data(), input.data(), input.size() * sizeof(float));
    if (!paired) {
      first->Work(firstBuffer.data(), kTickFrames);
      second->Work(secondBuffer.data(), kTickFrames);
    } else if (kind == kTwoFilters) {
      static_cast<kzt::Filter&>(*first).WorkPair(static_cast<kzt::Filter&>(*second), firstBuffer.data(),
                                                  secondBuffer.data(), kTickFrames);
    } else if (kind == kEqualizerAndFilter) {
      int firstProduced = 0, secondProduced = 0;
      EqualizerFilterKernel()(*first, firstBuffer.data(), *second, secondBuffer.data(), kTickFrames, firstProduced,
                              secondProduced);
    } else {
      static_cast<kzt::Equalizer&>(*first).WorkPair(static_cast<kzt::Equalizer&>(*second), firstBuffer.data(),
                                                     secondBuffer.data(), kTickFrames);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTickFrames);
}
BENCHMARK_CAPTURE(BM_EffectPairTick, two_filters, kTwoFilters)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_EffectPairTick, equalizer_and_filter, kEqualizerAndFilter)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_EffectPairTick, two_equalizers, kTwoEqualizers)->Arg(0)->Arg(1);

// Held notes of low-passed poly synths, one voice each, sounding in their
// sustain. Arg 0: one synth, one voice; 1: one synth with two tracks (its
// voices in lockstep); 2: two synths worked one after the other; 3: the same
// two synths worked as a pair (their lone voices in lockstep).
void BM_PolySynthHeldVoices(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const int tracks = shape == 1 ? 2 : 1;
  const auto makeSynth = [&](uint8_t note, uint8_t cutoff) {
    std::vector<uint8_t> row = {128, 2, 1, 200, 160, 140, 0, 20, 128, 250, 20, 1, cutoff, 60, 200, 160, 40};
    for (int t = 0; t < tracks; ++t) row.push_back(static_cast<uint8_t>(note + 3 * t));
    const std::vector<uint8_t> pattern = ColumnMajor({row});
    auto machine = kzt::CreateMachine(kzt::kPolySynth, 1, pattern.data(), tracks);
    machine->Tick();
    return machine;
  };
  auto first = makeSynth(0x34, 40);
  auto second = makeSynth(0x41, 70);
  std::vector<float> firstBuffer(2 * kTickFrames), secondBuffer(2 * kTickFrames);
  auto& firstSynth = static_cast<kzt::PolySynth&>(*first);
  auto& secondSynth = static_cast<kzt::PolySynth&>(*second);
  // A note that has run its course starts again, alone on its track.
  const auto restartEnded = [](kzt::PolySynth& synth) {
    for (int i = 0; i < 2 * synth.trackCount; ++i) {
      if (synth.voiceActive[i]) return;
    }
    synth.pattern.rowIndex = 0;
    synth.Tick();
  };
  for (auto _ : state) {
    restartEnded(firstSynth);
    restartEnded(secondSynth);
    if (shape <= 1) {
      first->Work(firstBuffer.data(), kTickFrames);
    } else if (shape == 2) {
      first->Work(firstBuffer.data(), kTickFrames);
      second->Work(secondBuffer.data(), kTickFrames);
    } else {
      int secondProduced = 0;
      firstSynth.WorkPair(secondSynth, firstBuffer.data(), secondBuffer.data(), kTickFrames, secondProduced);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTickFrames);
}
BENCHMARK(BM_PolySynthHeldVoices)->DenseRange(0, 3);

}  // namespace
