// Module reading, engine set-up, the sequencer and the mixing graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "data/embedded_module.h"
#include "engine/engine.h"
#include "engine/engine_walk.h"
#include "engine/module_builder.h"
#include "engine/module_reader.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/generators/poly_synth.h"
#include "tests/lockstep_modules.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::RenderTicks;
using test::TestEngine;

// Stands in for a machine: counts ticks, records each block and the input it
// found, adds `value` to every sample and returns `result`.
class Probe : public Machine {
 public:
  Probe(const Engine* engine, float value, int result, MachineTraits traits)
      : engine_(engine), value_(value), result_(result), traits_(traits) {}
  void Tick() override { ++ticks; }
  MachineTraits Traits() const override { return traits_; }
  int Work(float* buf, int frames) override {
    blocks.push_back(frames);
    tickPositions.push_back(engine_->TickPosition);
    inputs.push_back(buf[0]);
    for (int k = 0; k < 2 * frames; ++k) buf[k] += value_;
    return result_;
  }
  int ticks = 0;
  std::vector<int> blocks;
  std::vector<int> tickPositions;
  std::vector<float> inputs;

 private:
  const Engine* engine_;
  float value_;
  int result_;
  MachineTraits traits_;
};

Probe* InstallProbe(Engine& engine, int index, float value, int result = 1) {
  // The probe is worked as the machine of the slot's type would be: a
  // generator inside its window, a delay in every block, the rest on input.
  const int type = engine.machineTypes[index];
  const MachineTraits traits{.generator = IsGenerator(type), .worksWithoutInput = type == kStereoDelay};
  auto probe = std::make_unique<Probe>(&engine, value, result, traits);
  Probe* raw = probe.get();
  InstallMachine(engine, index, std::move(probe));
  return raw;
}

TEST(ModuleReading, MasterAloneRendersSilence) {
  ModuleBuilder b(120, 4, 3);
  b.AddMaster();
  TestEngine t(b.Build());
  EXPECT_EQ(t.engine.MachineCount, 1);
  EXPECT_EQ(ReadRecords(t.bytes.data()).back().End(), t.bytes.size());
  EXPECT_EQ(t.engine.mixBuffers.size(), 1u);
  EXPECT_EQ(t.engine.machines[0], nullptr);
  const std::vector<float> out = RenderTicks(t.engine, 3);
  EXPECT_EQ(out.size(), 2u * 3 * SamplesPerTickFor(120, 4));
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(ModuleReading, RecordsWithoutMachinesConsumeNoBytes) {
  // A type-6 and a type-12 machine between two others; a PolySynth with three
  // tracks (20-byte rows) and a DrumSynth whose track byte is 5.
  ModuleBuilder b(130, 9, 10);
  b.AddMaster({255}, {255}, {255});
  const int poly = b.AddMachine(kPolySynth, 7, 3, 11, 22);
  const int empty6 = b.AddEmpty(6);
  const int empty12 = b.AddEmpty(12);
  const int drum = b.AddMachine(kDrumSynth, 5, 5, 33, 44);
  const int delay = b.AddMachine(kStereoDelay, 1, 0, 0, 65535);
  TestEngine t(b.Build());
  const Engine& e = t.engine;
  EXPECT_EQ(ReadRecords(t.bytes.data()).back().End(), t.bytes.size());
  EXPECT_EQ(b.machine(poly).rowLength, 20);
  EXPECT_EQ(b.machine(drum).rowLength, 17);
  EXPECT_NE(e.machines[poly], nullptr);
  EXPECT_EQ(e.machines[empty6], nullptr);
  EXPECT_EQ(e.machines[empty12], nullptr);
  EXPECT_NE(e.machines[drum], nullptr);
  EXPECT_NE(e.machines[delay], nullptr);
  EXPECT_EQ(e.startTick[poly], 11);
  EXPECT_EQ(e.endTick[poly], 22);
  EXPECT_EQ(e.startTick[drum], 33);
  EXPECT_EQ(e.endTick[drum], 44);
  EXPECT_EQ(e.masterTrack.length, 1);
}

TEST(ModuleReading, EmbeddedModuleHasTheShippedStructure) {
  TestEngine t(std::vector<uint8_t>(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize));
  const Engine& e = t.engine;
  EXPECT_EQ(kEmbeddedModuleSize, 895644u);
  EXPECT_EQ(ReadRecords(e.module).back().End(), 895644u);
  EXPECT_EQ(e.BPM, 130);
  EXPECT_EQ(e.TPB, 9);
  EXPECT_EQ(e.SamplesPerTick, 2261);
  EXPECT_EQ(e.SongLength, 4544);
  EXPECT_EQ(e.MachineCount, 30);
  EXPECT_EQ(e.ConnectionCount, 33);
  EXPECT_EQ(e.masterTrack.length, 1);
  const uint8_t types[] = {0, 7, 1, 7, 7, 5, 1, 9, 2, 1, 4, 8, 2, 7, 5, 2, 7, 7, 4, 8, 5, 7, 8, 4, 4, 5, 7, 8, 9, 9};
  const uint8_t order[] = {21, 17, 26, 27, 4, 6, 18, 22, 9, 16, 13, 24, 7, 10, 5,
                           3, 14, 2, 19, 23, 1, 8, 20, 11, 15, 25, 28, 29, 12, 0};
  EXPECT_EQ(std::memcmp(e.machineTypes, types, 30), 0);
  EXPECT_EQ(std::memcmp(e.processingOrder, order, 30), 0);
  for (int i = 1; i < 30; ++i) EXPECT_NE(e.machines[i], nullptr) << i;
  EXPECT_EQ(e.startTick[21], 2048);
  EXPECT_EQ(e.endTick[21], 4480);
  EXPECT_EQ(e.connections[0].source, 12);
  EXPECT_EQ(e.connections[0].destination, 0);
  EXPECT_EQ(e.connections[32].source, 16);
  EXPECT_EQ(e.connections[32].destination, 29);
}

TEST(Sequencer, FirstTickAppliesRowZeroAndMasterEntryZero) {
  ModuleBuilder b(100, 6, 4);
  b.AddMaster({200, 255}, {255, 3}, {255, 255});
  b.AddMachine(kDistortion, 1);
  b.Connect(1, 0, 255);
  TestEngine t(b.Build());
  Engine& e = t.engine;
  Probe* probe = InstallProbe(e, 1, 0.0f);
  EXPECT_EQ(e.TickPosition, 0);
  EXPECT_EQ(e.MasterVolume, 254);
  EXPECT_EQ(probe->ticks, 0);
  AdvanceTick(e);
  EXPECT_EQ(e.TickPosition, 1);
  EXPECT_EQ(probe->ticks, 1);
  EXPECT_EQ(e.MasterVolume, 200);
  EXPECT_EQ(e.SamplesPerTick, SamplesPerTickFor(100, 6));
  AdvanceTick(e);  // entry 1 changes the ticks per beat: this very tick is shorter
  EXPECT_EQ(e.SamplesPerTick, SamplesPerTickFor(100, 3));
  EXPECT_EQ(e.MasterVolume, 200);
  e.SamplesPerTick = 1;  // past the track's end nothing is recomputed
  AdvanceTick(e);
  EXPECT_EQ(e.SamplesPerTick, 1);
  EXPECT_EQ(e.TickPosition, 3);
}

TEST(Sequencer, MasterEntryOfNoChangeStillRecomputesTheTickLength) {
  ModuleBuilder b(130, 9, 2);
  b.AddMaster({255}, {255}, {255});
  TestEngine t(b.Build());
  t.engine.SamplesPerTick = 7;
  AdvanceTick(t.engine);
  EXPECT_EQ(t.engine.SamplesPerTick, 2261);
}

TEST(Sequencer, EmptyMasterTrackKeepsHeaderTempoAndVolume) {
  ModuleBuilder b(130, 9, 2);
  b.AddMaster();
  TestEngine t(b.Build());
  for (int i = 0; i < 3; ++i) AdvanceTick(t.engine);
  EXPECT_EQ(t.engine.SamplesPerTick, 2261);
  EXPECT_EQ(t.engine.MasterVolume, 254);
}

TEST(Sequencer, SplitTickRendersWithOneAdvance) {
  ModuleBuilder b(130, 9, 2);
  b.AddMaster();
  b.AddMachine(kPolySynth, 4, 1);
  b.Connect(1, 0, 255);
  TestEngine t(b.Build());
  Engine& e = t.engine;
  Probe* probe = InstallProbe(e, 1, 0.25f);
  AdvanceTick(e);
  std::vector<float> out(2 * 2261);
  RenderBlock(e, out.data(), 1000);
  RenderBlock(e, out.data() + 2000, 1000);
  RenderBlock(e, out.data() + 4000, 261);
  EXPECT_EQ(probe->ticks, 1);
  EXPECT_EQ(probe->blocks, (std::vector<int>{1000, 1000, 261}));
  for (float v : out) ASSERT_EQ(v, 0.25f);
}

TEST(Sequencer, GeneratorWindowsAreInclusiveOfTickPosition) {
  ModuleBuilder b(130, 9, 10);
  b.AddMaster();
  b.AddMachine(kDrumSynth, 10, 1, 3, 5);
  b.Connect(1, 0, 255);
  TestEngine t(b.Build());
  Probe* probe = InstallProbe(t.engine, 1, 0.5f);
  const std::vector<float> out = RenderTicks(t.engine, 8);
  // Processed while TickPosition is 3..5, that is during ticks 2..4.
  EXPECT_EQ(probe->tickPositions, (std::vector<int>{3, 4, 5}));
  for (int tick = 0; tick < 8; ++tick) {
    EXPECT_EQ(out[2 * 2261 * tick], (tick >= 2 && tick <= 4) ? 0.5f : 0.0f) << tick;
  }
  EXPECT_EQ(probe->ticks, 8);  // Tick runs in every tick, inside the window or not
}

TEST(Sequencer, WindowStartingAtZeroOrOneIsOpenFromTheFirstTick) {
  for (uint16_t start : {0, 1}) {
    ModuleBuilder b(130, 9, 2);
    b.AddMaster();
    b.AddMachine(kMonoSynth, 2, 0, start, 1);
    TestEngine t(b.Build());
    Probe* probe = InstallProbe(t.engine, 1, 0.0f);
    RenderTicks(t.engine, 2);
    EXPECT_EQ(probe->tickPositions, (std::vector<int>{1})) << start;
  }
}

TEST(MixingGraph, RoutesByAmountAndOnlyFromProcessedSources) {
  // 1 generator (window open) -> 2 filter at amount 255 and -> 3 filter at 0;
  // 4 generator whose Work returns 0 -> 5 distortion (never processed);
  // 2, 3 -> master.
  ModuleBuilder b(130, 9, 1);
  b.AddMaster();
  b.AddMachine(kPolySynth, 1, 1);
  b.AddMachine(kFilter, 1);
  b.AddMachine(kFilter, 1);
  b.AddMachine(kPolySynth, 1, 1);
  b.AddMachine(kDistortion, 1);
  b.Connect(1, 2, 255);
  b.Connect(1, 3, 0);
  b.Connect(4, 5, 255);
  b.Connect(2, 0, 255);
  b.Connect(3, 0, 128);
  b.Connect(5, 0, 255);
  TestEngine t(b.Build());
  Engine& e = t.engine;
  Probe* source = InstallProbe(e, 1, 0.75f);
  Probe* full = InstallProbe(e, 2, 0.0f);
  Probe* silent = InstallProbe(e, 3, 0.125f);
  Probe* quiet = InstallProbe(e, 4, 0.5f, 0);
  Probe* unfed = InstallProbe(e, 5, 1.0f);
  const std::vector<float> out = RenderTicks(e, 1);
  EXPECT_EQ(full->inputs, (std::vector<float>{0.75f}));   // amount 255 is a gain of exactly 1
  EXPECT_EQ(silent->inputs, (std::vector<float>{0.0f}));  // amount 0 routes silence, still processed
  EXPECT_EQ(quiet->blocks.size(), 1u);
  EXPECT_TRUE(unfed->blocks.empty());  // fed only by a machine whose Work returned 0
  EXPECT_EQ(source->blocks.size(), 1u);
  const float gain128 = static_cast<float>(128 * static_cast<double>(1.0f / 255.0f));
  EXPECT_EQ(out[0], static_cast<float>(0.75f + static_cast<double>(0.125f) * gain128));
}

TEST(MixingGraph, SignalIntoAnAlreadyProcessedMachineIsLost) {
  // Order 2, 1, 0: machine 1 feeds 2, which has already run.
  ModuleBuilder b(130, 9, 1);
  b.AddMaster();
  b.AddMachine(kPolySynth, 1, 1);
  b.AddMachine(kChorus, 1);
  b.SetOrder({2, 1, 0});
  b.Connect(1, 2, 255);
  b.Connect(2, 0, 255);
  b.Connect(1, 0, 255);
  TestEngine t(b.Build());
  InstallProbe(t.engine, 1, 0.5f);
  Probe* effect = InstallProbe(t.engine, 2, 0.25f);
  const std::vector<float> out = RenderTicks(t.engine, 2);
  EXPECT_TRUE(effect->blocks.empty());
  EXPECT_EQ(out[0], 0.5f);
}

TEST(MixingGraph, StereoDelayRunsInEveryBlockWithoutInput) {
  ModuleBuilder b(130, 9, 3);
  b.AddMaster();
  b.AddMachine(kStereoDelay, 1);
  b.AddMachine(kEqualizer, 1);
  b.Connect(1, 2, 255);
  b.Connect(2, 0, 255);
  TestEngine t(b.Build());
  Probe* delay = InstallProbe(t.engine, 1, 0.0f);
  Probe* behind = InstallProbe(t.engine, 2, 0.0f);
  RenderTicks(t.engine, 3, 1000);
  EXPECT_EQ(delay->blocks.size(), 9u);
  EXPECT_EQ(behind->blocks.size(), 9u);  // the chain behind a delay keeps running
}

TEST(MixingGraph, MutedMachineIsProcessedButNotRouted) {
  ModuleBuilder b(130, 9, 1);
  b.AddMaster();
  b.AddMachine(kPolySynth, 1, 1);
  b.AddMachine(kFilter, 1);
  b.Connect(1, 2, 255);
  b.Connect(2, 0, 255);
  TestEngine t(b.Build());
  Probe* source = InstallProbe(t.engine, 1, 0.5f);
  Probe* effect = InstallProbe(t.engine, 2, 0.0f);
  RouteMask routes;
  routes.Stop(1);
  const std::vector<float> out = RenderTicks(t.engine, 1, 0, routes);
  EXPECT_EQ(source->blocks.size(), 1u);
  EXPECT_TRUE(effect->blocks.empty());
  EXPECT_EQ(out[0], 0.0f);
}

TEST(MixingGraph, BlocksAboveCapacityAreSplit) {
  ModuleBuilder b(1, 30, 1);  // 88 200 frames per tick
  b.AddMaster();
  b.AddMachine(kPolySynth, 1, 1);
  b.Connect(1, 0, 255);
  TestEngine t(b.Build());
  Probe* probe = InstallProbe(t.engine, 1, 0.5f);
  AdvanceTick(t.engine);
  std::vector<float> out(2 * 100000);
  RenderBlock(t.engine, out.data(), 100000);
  EXPECT_EQ(probe->blocks, (std::vector<int>{88200, 11800}));
  EXPECT_EQ(out.back(), 0.5f);
}

TEST(Mixer, MixAddRoundsEachSumOnce) {
  // In every lane of a run of 9. The exact product is added before rounding:
  // a float product would round first and give 0 here.
  const std::vector<float> src(9, 1.0f + 0x1p-23f);
  std::vector<float> dst(10, -(1.0f + 0x1p-22f));
  MixAdd(src.data(), dst.data(), 1.0f + 0x1p-23f, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(dst[k], 0x1p-46f) << k;
  EXPECT_EQ(dst[9], -(1.0f + 0x1p-22f));
  // A gain of 1: each sum rounds to nearest even once; zeros keep the signs
  // of a plain sum.
  const float unitSrc[] = {0x1p-24f, 0x1.8p-23f, -0.0f, 0.0f, -3.0f, 0x1p-24f, -0.0f, 0x1p-24f, 0.0f};
  float unitDst[] = {1.0f, 1.0f, -0.0f, -0.0f, 3.0f, 1.0f, -0.0f, 1.0f, -0.0f};
  const float sums[] = {1.0f, 1.0f + 0x1p-22f, -0.0f, 0.0f, 0.0f, 1.0f, -0.0f, 1.0f, 0.0f};
  MixAdd(unitSrc, unitDst, 1.0f, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(unitDst[k]), std::bit_cast<uint32_t>(sums[k])) << k;
}

// The first input written into a buffer reads as if added to a cleared one:
// a zero source gives +0, while a product that rounds to zero keeps its sign.
TEST(Mixer, MixIntoGivesWhatMixAddGivesOnACleanBuffer) {
  const float src[] = {-0.0f, 0.0f, -0x1p-149f, 0x1p-149f, -1.0f, 3.0f, -0.0f, 0x1p-126f, -0.0f};
  for (const float gain : {0.5f, 1.0f, 0.0f, 0x1p-140f}) {
    SCOPED_TRACE(gain);
    float into[10], added[10];
    std::fill(std::begin(into), std::end(into), 7.0f);
    std::fill(std::begin(added), std::end(added), 0.0f);
    added[9] = 7.0f;
    MixInto(src, into, gain, 9);
    MixAdd(src, added, gain, 9);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(into[k]), std::bit_cast<uint32_t>(added[k])) << k;
  }
  float out[9];
  MixInto(src, out, 0.5f, 9);
  EXPECT_TRUE(std::signbit(out[2]));  // -2^-150 rounds to -0
  EXPECT_FALSE(std::signbit(out[0]));
  EXPECT_EQ(out[7], 0x1p-127f);
}

TEST(Mixer, ConvertToPcm16ScalesTruncatesAndClips) {
  ModuleBuilder b;
  b.AddMaster();
  TestEngine t(b.Build());
  struct Case {
    uint8_t volume;
    float in;
    int16_t out;
  };
  const Case cases[] = {
      {254, 1.0f, 32258},  {254, -1.0f, -32258}, {254, 2.0f, 32767},   {254, -2.0f, -32768},
      {254, 0.5f, 16129},  {255, 1.0f, 32385},   {0, 1.0f, 0},         {254, 1.0158f, 32767},
      {254, 1e-24f, 0},    {254, -0.00001f, 0},  {254, std::numeric_limits<float>::infinity(), 32767},
      {254, std::numeric_limits<float>::quiet_NaN(), 0}, {254, -std::numeric_limits<float>::infinity(), -32768},
      {254, -1.0158f, -32767}, {254, -1.01585f, -32768},
  };
  for (const Case& c : cases) {
    t.engine.MasterVolume = c.volume;
    // Every position of a run of 9: whole groups of four and a single rest.
    const std::vector<float> in(9, c.in);
    std::vector<int16_t> out(10, 1);
    ConvertToPcm16(t.engine, in.data(), out.data(), 9);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(out[k], c.out) << "volume " << int(c.volume) << " in " << c.in << " at " << k;
    EXPECT_EQ(out[9], 1);
  }
  int16_t untouched = 77;
  const float one = 1.0f;
  ConvertToPcm16(t.engine, &one, &untouched, 0);
  EXPECT_EQ(untouched, 77);
}

TEST(EngineSetup, SecondSetupBuildsIdenticalTablesAndState) {
  const std::vector<uint8_t> bytes(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize);
  std::vector<int16_t> first, second;
  {
    TestEngine t(bytes);
    first = test::RenderTicksPcm(t.engine, 40);
  }
  {
    TestEngine t(bytes);
    second = test::RenderTicksPcm(t.engine, 40);
  }
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace kzt

namespace kzt {
namespace {

// The work observer sees every processed machine's buffer after its Work,
// in processing order, and changes nothing of the output.
TEST(Sequencer, WorkObserverSeesEachProcessedMachineAndChangesNothing) {
  struct Seen {
    std::vector<int> machines;
  };
  const auto observe = [](void* context, int machine, const float* buffer, int frames) {
    Seen* seen = static_cast<Seen*>(context);
    seen->machines.push_back(machine);
    EXPECT_NE(nullptr, buffer);
    EXPECT_EQ(2261, frames);
  };
  test::TestEngine plain(test::SmallModule());
  test::TestEngine watched(test::SmallModule());
  Seen seen;
  watched.engine.workObserver = observe;
  watched.engine.workObserverContext = &seen;
  EXPECT_EQ(test::RenderTicksPcm(plain.engine, 4), test::RenderTicksPcm(watched.engine, 4));
  // SmallModule: PolySynth 1 (in its window) feeds Filter 2; the synth is
  // seen in every tick, also when its Work reports no output, and the filter,
  // fed nothing, is not processed.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), seen.machines);
}

}  // namespace
}  // namespace kzt

namespace kzt {
namespace {

using namespace test;

// Whether two machines' filter states hold the same bits.
bool SameFilterStates(const Machine& a, const Machine& b) {
  const auto same = [](const Svf& x, const Svf& y) { return std::memcmp(&x, &y, sizeof(Svf)) == 0; };
  if (const auto* ea = dynamic_cast<const Equalizer*>(&a)) {
    const auto& eb = static_cast<const Equalizer&>(b);
    return same(ea->lowSvf, eb.lowSvf) && same(ea->midSvf, eb.midSvf) && same(ea->highSvf, eb.highSvf);
  }
  const auto& fa = static_cast<const Filter&>(a);
  const auto& fb = static_cast<const Filter&>(b);
  return same(fa.leftSvf, fb.leftSvf) && same(fa.rightSvf, fb.rightSvf);
}

// Whether two poly synths' voices hold the same state, bit for bit.
bool SameVoiceStates(const Machine& a, const Machine& b) {
  const auto& x = static_cast<const PolySynth&>(a);
  const auto& y = static_cast<const PolySynth&>(b);
  for (size_t v = 0; v < x.voices.size(); ++v) {
    const PolyVoice& p = x.voices[v];
    const PolyVoice& q = y.voices[v];
    const bool same = std::memcmp(&p.filter, &q.filter, sizeof(Svf)) == 0 &&
                      std::bit_cast<uint64_t>(p.osc1Phase) == std::bit_cast<uint64_t>(q.osc1Phase) &&
                      std::bit_cast<uint64_t>(p.osc2Phase) == std::bit_cast<uint64_t>(q.osc2Phase) &&
                      std::bit_cast<uint32_t>(p.filterEnvPos) == std::bit_cast<uint32_t>(q.filterEnvPos) &&
                      std::bit_cast<uint32_t>(p.envLevel) == std::bit_cast<uint32_t>(q.envLevel) &&
                      p.attackCount == q.attackCount && p.decayCount == q.decayCount && p.holdCount == q.holdCount &&
                      p.releaseCount == q.releaseCount && p.active == q.active && x.voiceActive[v] == y.voiceActive[v];
    if (!same) return false;
  }
  return true;
}

// Renders `module` for `ticks` ticks in blocks of `blockFrames` (0: whole
// ticks) with the engine's pair plan, which must hold `pairs` (the machine at
// the slot, the machine worked with it), and with every machine worked alone:
// the floats must be the same and sound, and `sameState` must hold for each
// machine of `compared`.
void ExpectPairedWorkGivesTheBytesOfSeparateWork(const std::vector<uint8_t>& module, int ticks, int blockFrames,
                                                 const std::vector<std::pair<int, int>>& pairs,
                                                 const std::vector<int>& compared,
                                                 bool (*sameState)(const Machine&, const Machine&)) {
  SCOPED_TRACE(blockFrames);
  TestEngine paired(module);
  for (const auto& [first, second] : pairs) ASSERT_TRUE(PairsWith(paired.engine, first, second)) << first;
  TestEngine alone(module);
  alone.engine.pairedWork = false;
  const std::vector<float> pairedOut = RenderTicks(paired.engine, ticks, blockFrames);
  const std::vector<float> aloneOut = RenderTicks(alone.engine, ticks, blockFrames);
  ASSERT_EQ(pairedOut.size(), aloneOut.size());
  EXPECT_EQ(std::memcmp(pairedOut.data(), aloneOut.data(), pairedOut.size() * sizeof(float)), 0);
  EXPECT_GT(test::FinitePeak(pairedOut), 0.0f);
  for (const int machine : compared) {
    EXPECT_TRUE(sameState(*paired.engine.machines[machine], *alone.engine.machines[machine])) << machine;
  }
}

TEST(Lockstep, PairedEqualizersRenderTheBytesOfSeparateWork) {
  for (const int blockFrames : {0, 300, 1}) {
    ExpectPairedWorkGivesTheBytesOfSeparateWork(LockstepModule(), 70, blockFrames, {{kLockstepEqA, kLockstepEqB}},
                                                {kLockstepEqA, kLockstepEqB}, SameFilterStates);
  }
}

TEST(Lockstep, MachineWithASourceAfterTheFirstIsNotPaired) {
  // monoB (index 2) now comes fourth; eqB and filterB, which it feeds, may
  // only be worked early at a slot after it.
  constexpr int kMonoB = kLockstepMonoB, kEqB = kLockstepEqB, kFilterB = kLockstepFilterB;
  TestEngine engine(LockstepModule(/*sourceAfterFirst=*/true));
  const Engine& e = engine.engine;
  bool sourceSeen = false;
  for (size_t k = 0; k < EngineWalk::Plan(e).pairedAt.size(); ++k) {
    sourceSeen = sourceSeen || e.processingOrder[k] == kMonoB;
    if (!sourceSeen) {
      EXPECT_NE(EngineWalk::Plan(e).pairedAt[k], kEqB) << k;
      EXPECT_NE(EngineWalk::Plan(e).pairedAt[k], kFilterB) << k;
    }
  }
}

TEST(Lockstep, PairedEqualizerAndFiltersRenderTheBytesOfSeparateWork) {
  struct Case {
    const char* name;
    std::vector<int> effectOrder;
    std::vector<std::pair<int, int>> pairs;  // machine at the slot, machine worked early
  };
  const Case cases[] = {
      {"equalizer first, then two filters",
       {kPairsEq, kPairsFilterA, kPairsFilterB, kPairsFilterC},
       {{kPairsEq, kPairsFilterA}, {kPairsFilterB, kPairsFilterC}}},
      {"filter first, equalizer worked early",
       {kPairsFilterA, kPairsFilterB, kPairsFilterC, kPairsEq},
       {{kPairsFilterC, kPairsEq}, {kPairsFilterA, kPairsFilterB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int blockFrames : {0, 300, 1}) {
      ExpectPairedWorkGivesTheBytesOfSeparateWork(EffectPairsModule(c.effectOrder), 70, blockFrames, c.pairs,
                                                  {kPairsEq, kPairsFilterA, kPairsFilterB, kPairsFilterC},
                                                  SameFilterStates);
    }
  }
}

// Poly synths worked in pairs, each one's lone voice stepping beside the
// other's, give the bytes and voice states of each synth worked alone.
TEST(Lockstep, PairedPolySynthsRenderTheBytesOfSeparateWork) {
  for (const int blockFrames : {0, 300, 1}) {
    // Single frames for the first ticks only.
    ExpectPairedWorkGivesTheBytesOfSeparateWork(PolyPairsModule(), blockFrames == 1 ? 25 : 70, blockFrames,
                                                {{kPolyLead, kPolyPad}, {kPolyChords, kPolyBass}},
                                                {kPolyLead, kPolyChords, kPolyPad, kPolyBass}, SameVoiceStates);
  }
}

// The shipped song's order lets its three equalizers and four filters form
// three pairs: equalizers 28 and 29, equalizer 7 with filter 10, and filters
// 24 and 23 (which a first-come plan would split by pairing 24 with 10). Its
// eight poly synths pair by shared window ticks: the two pads (17 and 16,
// windows 0..130 and 0..132 bars), arp and bass, riff and lead, chords and
// counter; nearness alone would pair chords with pad2 and the pad with riff.
TEST(Lockstep, ShippedSongPairsEveryEqualizerAndSynth) {
  TestEngine t(std::vector<uint8_t>(kEmbeddedModule, kEmbeddedModule + kEmbeddedModuleSize));
  EXPECT_TRUE(PairsWith(t.engine, 28, 29));
  EXPECT_TRUE(PairsWith(t.engine, 7, 10));
  EXPECT_TRUE(PairsWith(t.engine, 24, 23));
  EXPECT_TRUE(PairsWith(t.engine, 17, 16));
  EXPECT_TRUE(PairsWith(t.engine, 4, 3));
  EXPECT_TRUE(PairsWith(t.engine, 13, 1));
  EXPECT_TRUE(PairsWith(t.engine, 21, 26));
}

}  // namespace
}  // namespace kzt
