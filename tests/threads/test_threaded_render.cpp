// Rendering a block's machines on several threads changes no byte: the stored
// modules give their stored hashes, graphs with every kind of route give what
// one thread gives (output, the shared noise index after every block, the
// work observer's calls), and the shipped song rendered by kzt on 1, 2 and 3
// threads is the renderer's file.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/envelope_curves.h"
#include "engine/tick_driver.h"
#include "engine/engine.h"
#include "engine/engine_walk.h"
#include "engine/threaded_walk.h"
#include "tests/lockstep_modules.h"
#include "tests/sha256_hex.h"
#include "tests/stored_output_modules.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::StoredCase;

constexpr int kThreadCounts[] = {1, 2, 3};

class StoredOutputOnThreads : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredOutputOnThreads, EveryThreadCountGivesTheStoredHash) {
  const StoredCase& c = GetParam();
  for (int threads : kThreadCounts) {
    test::TestEngine t(c.module().Build());
    ASSERT_EQ(SetRenderThreads(t.engine, threads), threads);
    const std::vector<float> out = test::RenderTicks(t.engine, c.ticks, c.blockFrames);
    EXPECT_EQ(test::Sha256Hex(out.data(), out.size() * sizeof(float)), c.floatSha256) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMachineType, StoredOutputOnThreads, testing::ValuesIn(test::kStoredCases),
                         [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

// What one render shows: the output, the shared noise index after every
// block and every call of the work observer with a digest of the buffer.
struct Trace {
  std::vector<float> out;
  std::vector<uint32_t> noiseIndex;
  std::vector<std::string> observed;
};

void Observe(void* context, int machine, const float* buffer, int frames) {
  const std::string_view bytes(reinterpret_cast<const char*>(buffer), 2 * static_cast<size_t>(frames) * sizeof(float));
  static_cast<Trace*>(context)->observed.push_back(std::to_string(machine) + ":" + std::to_string(frames) + ":" +
                                                   std::to_string(std::hash<std::string_view>{}(bytes)));
}

// Renders `ticks` ticks in blocks of `blockFrames` (0: whole ticks) with
// `threads` threads; `muted` machines route nothing; `paired` false works
// every machine alone.
Trace RenderTrace(const std::vector<uint8_t>& module, int threads, int ticks, int blockFrames,
                  const std::vector<int>& muted = {}, bool paired = true) {
  Trace trace;
  test::TestEngine t(module);
  t.engine.pairedWork = paired;
  RouteMask routes;
  for (int m : muted) routes.Stop(m);
  t.engine.workObserver = Observe;
  t.engine.workObserverContext = &trace;
  SetRenderThreads(t.engine, threads);
  std::vector<float> block(2 * kMixBufferFrames);
  DriveTicks(
      t.engine, ticks, blockFrames, block.data(),
      [&](const float* rendered, int n, uint8_t) {
        trace.out.insert(trace.out.end(), rendered, rendered + 2 * n);
        trace.noiseIndex.push_back(t.engine.NoiseIndex);
        return true;
      },
      [](int64_t) { return true; }, routes);
  return trace;
}

// A drum triggered every few ticks, all three components.
void AddDrumRows(ModuleBuilder& b, int drum, int ticks, int every) {
  b.SetRow(drum, 0, {40, 20, 30, 128, 60, 100, 90, 128, 40, 200, 50, 60, 30, 90, 0, 0, 0});
  for (int t = 0; t < ticks; t += every) {
    b.SetByte(drum, t, 14, 200);
    b.SetByte(drum, t, 15, 180);
    b.SetByte(drum, t, 16, 150);
  }
}

void AddMonoNotes(ModuleBuilder& b, int mono, int ticks) {
  b.SetRow(mono, 0, {1, 2, 200, 150, 140, 1, 120, 100, 50, 100, 0x34});
  for (int t = 6; t < ticks; t += 6) b.SetByte(mono, t, 10, static_cast<uint8_t>(0x30 + t % 24));
}

// Routes of every kind: one into a machine that has already run (unheard),
// one into the master from the middle of the order, the same route twice, a
// route of amount 0 that still makes its destination run, an effect fed by
// three sources, a drum whose window closes while the others play on.
std::vector<uint8_t> EveryKindOfRoute() {
  constexpr int kTicks = 40;
  ModuleBuilder b(150, 6, kTicks);
  b.AddMaster({254}, {6}, {150});
  const int drumA = b.AddMachine(kDrumSynth, kTicks, 1, 0, 25);
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 3, 65535);
  const int drumB = b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535);
  const int filter = b.AddMachine(kFilter, 1);
  const int chorus = b.AddMachine(kChorus, 1);
  const int delay = b.AddMachine(kStereoDelay, 1);
  const int silent = b.AddMachine(kEqualizer, 1);
  AddDrumRows(b, drumA, kTicks, 4);
  AddDrumRows(b, drumB, kTicks, 6);
  AddMonoNotes(b, mono, kTicks);
  b.SetRow(filter, 0, {1, 120, 80});
  b.SetRow(chorus, 0, {90, 120, 2});
  b.SetRow(delay, 0, {40, 50, 200, 200, 10, 20, 0, 0, 120, 120});
  b.SetRow(silent, 0, {100, 100, 100, 200, 100, 150, 100, 200, 100});
  b.Connect(drumA, filter, 200);
  b.Connect(mono, filter, 150);
  b.Connect(drumB, filter, 120);
  b.Connect(drumB, filter, 60);  // twice
  b.Connect(mono, 0, 70);        // into the master from the middle
  b.Connect(filter, chorus, 255);
  b.Connect(chorus, delay, 180);
  b.Connect(delay, filter, 90);  // the filter has already run: unheard
  b.Connect(drumA, silent, 0);   // silence, but the equalizer runs
  b.Connect(silent, 0, 255);
  b.Connect(delay, 0, 200);
  b.Connect(chorus, 0, 100);
  return b.Build();
}

// A drum fed by a synth: whether it runs outside its window depends on what
// the synth returns in the block, so the drums take their noise one after the
// other.
std::vector<uint8_t> DrumFedBySynth() {
  constexpr int kTicks = 40;
  ModuleBuilder b(150, 6, kTicks);
  b.AddMaster({254}, {6}, {150});
  const int drumA = b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535);
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 10, 30);
  const int drumB = b.AddMachine(kDrumSynth, kTicks, 1, 5, 12);
  const int drumC = b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535);
  AddDrumRows(b, drumA, kTicks, 5);
  AddMonoNotes(b, mono, kTicks);
  AddDrumRows(b, drumB, kTicks, 3);
  AddDrumRows(b, drumC, kTicks, 7);
  b.Connect(mono, drumB, 255);
  b.Connect(drumA, 0, 200);
  b.Connect(drumB, 0, 200);
  b.Connect(drumC, 0, 200);
  b.Connect(mono, 0, 100);
  return b.Build();
}

// More machines than one word of the ready set holds: pairs of a synth and
// a filter, each filter also fed by the pair before, every filter heard.
std::vector<uint8_t> ManyMachines() {
  constexpr int kTicks = 12, kPairs = 40;
  ModuleBuilder b(150, 6, kTicks);
  b.AddMaster({254}, {6}, {150});
  int previousFilter = -1;
  for (int i = 0; i < kPairs; ++i) {
    const int mono = b.AddMachine(kMonoSynth, kTicks, 1, static_cast<uint16_t>(i % 5), 65535);
    const int filter = b.AddMachine(kFilter, 1);
    b.SetRow(mono, 0, {1, 2, 200, 150, 140, 1, 120, 100, 50, 100, static_cast<uint8_t>(0x30 + i % 24)});
    b.SetRow(filter, 0, {static_cast<uint8_t>(i % 3), static_cast<uint8_t>(60 + i), 80});
    b.Connect(mono, filter, 255);
    if (previousFilter >= 0) b.Connect(previousFilter, filter, 40);
    b.Connect(filter, 0, 30);
    previousFilter = filter;
  }
  return b.Build();
}

struct GraphCase {
  const char* name;
  std::vector<uint8_t> (*module)();
  int ticks;
  std::vector<int> muted;
};

const GraphCase kGraphCases[] = {
    {"every_kind_of_route", EveryKindOfRoute, 40, {}},
    {"muted_sources", EveryKindOfRoute, 40, {2, 4}},
    {"drum_fed_by_a_synth", DrumFedBySynth, 40, {}},
    {"many_machines", ManyMachines, 12, {7}},
};

class GraphOnThreads : public testing::TestWithParam<GraphCase> {};

TEST_P(GraphOnThreads, MatchesOneThreadAtEveryBlockSize) {
  const GraphCase& c = GetParam();
  const std::vector<uint8_t> module = c.module();
  for (int blockFrames : {1, 300, 0}) {
    // Single frames only for the first ticks: each is a block of its own.
    const int ticks = blockFrames == 1 ? c.ticks / 3 : c.ticks;
    const Trace one = RenderTrace(module, 1, ticks, blockFrames, c.muted);
    ASSERT_FALSE(one.observed.empty());
    for (int threads : {2, 3}) {
      const Trace many = RenderTrace(module, threads, ticks, blockFrames, c.muted);
      EXPECT_TRUE(many.out == one.out) << threads << " threads, blocks of " << blockFrames;
      EXPECT_EQ(many.noiseIndex, one.noiseIndex) << threads << " threads, blocks of " << blockFrames;
      EXPECT_EQ(many.observed, one.observed) << threads << " threads, blocks of " << blockFrames;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, GraphOnThreads, testing::ValuesIn(kGraphCases),
                         [](const testing::TestParamInfo<GraphCase>& info) { return std::string(info.param.name); });

// Equalizers, filters and poly synths that the engine plans in lockstep
// pairs; on several threads each pair runs as one task once both machines
// have their inputs.
struct PairedCase {
  const char* name;
  std::vector<uint8_t> (*module)();
  std::vector<std::pair<int, int>> pairs;  // the machine at the slot, the machine worked with it
  std::vector<int> muted;
};

const PairedCase kPairedCases[] = {
    {"two_equalizers_and_two_filters",
     [] { return test::LockstepModule(); },
     {{test::kLockstepEqA, test::kLockstepEqB}, {test::kLockstepFilterA, test::kLockstepFilterB}},
     {}},
    // The first filter of a pair never has input: only the second works.
    {"first_of_a_pair_silent",
     [] { return test::LockstepModule(); },
     {{test::kLockstepFilterA, test::kLockstepFilterB}},
     {test::kLockstepMonoA}},
    {"equalizer_with_a_filter",
     [] { return test::EffectPairsModule({test::kPairsEq, test::kPairsFilterA, test::kPairsFilterB, test::kPairsFilterC}); },
     {{test::kPairsEq, test::kPairsFilterA}, {test::kPairsFilterB, test::kPairsFilterC}},
     {}},
    {"filter_with_an_equalizer",
     [] { return test::EffectPairsModule({test::kPairsFilterA, test::kPairsFilterB, test::kPairsFilterC, test::kPairsEq}); },
     {{test::kPairsFilterC, test::kPairsEq}, {test::kPairsFilterA, test::kPairsFilterB}},
     {}},
    {"poly_synths",
     [] { return test::PolyPairsModule(); },
     {{test::kPolyLead, test::kPolyPad}, {test::kPolyChords, test::kPolyBass}},
     {}},
};

void PrintTo(const PairedCase& c, std::ostream* os) { *os << c.name; }

class PairedEffectsOnThreads : public testing::TestWithParam<PairedCase> {};

TEST_P(PairedEffectsOnThreads, PairedOrNotAnyThreadCountGivesTheBytesOfEachMachineAlone) {
  const PairedCase& c = GetParam();
  const std::vector<uint8_t> module = c.module();
  {
    test::TestEngine t(module);
    for (const auto& [first, second] : c.pairs) ASSERT_TRUE(test::PairsWith(t.engine, first, second)) << first;
  }
  constexpr int kTicks = 70;
  for (int blockFrames : {1, 300, 0}) {
    // Single frames up to just past the second synth's window start.
    const int ticks = blockFrames == 1 ? 12 : kTicks;
    const Trace alone = RenderTrace(module, 1, ticks, blockFrames, c.muted, /*paired=*/false);
    ASSERT_GT(test::FinitePeak(alone.out), 0.0f);
    for (bool paired : {false, true}) {
      for (int threads : kThreadCounts) {
        const Trace trace = RenderTrace(module, threads, ticks, blockFrames, c.muted, paired);
        EXPECT_TRUE(trace.out == alone.out) << threads << " threads, paired " << paired << ", blocks of " << blockFrames;
        EXPECT_EQ(trace.observed, alone.observed)
            << threads << " threads, paired " << paired << ", blocks of " << blockFrames;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lockstep, PairedEffectsOnThreads, testing::ValuesIn(kPairedCases),
                         [](const testing::TestParamInfo<PairedCase>& info) { return std::string(info.param.name); });

// Distortions hold no state between blocks: two in a chain that only the
// master hears, one that feeds a filter and one whose rows change while the
// engine is fast-forwarded.
std::vector<uint8_t> DistortionsBeforeTheMaster() {
  constexpr int kTicks = 48;
  ModuleBuilder b(150, 6, kTicks);
  b.AddMaster({254}, {6}, {150});
  const int mono = b.AddMachine(kMonoSynth, kTicks, 1, 0, 65535);
  const int drum = b.AddMachine(kDrumSynth, kTicks, 1, 0, 65535);
  const int first = b.AddMachine(kDistortion, kTicks);
  const int second = b.AddMachine(kDistortion, 1);
  const int beforeFilter = b.AddMachine(kDistortion, 1);
  const int filter = b.AddMachine(kFilter, 1);
  AddMonoNotes(b, mono, kTicks);
  AddDrumRows(b, drum, kTicks, 5);
  for (int t = 0; t < kTicks; t += 8) b.SetRow(first, t, {static_cast<uint8_t>(40 + 4 * t), static_cast<uint8_t>(200 - 2 * t)});
  b.SetRow(second, 0, {30, 120});
  b.SetRow(beforeFilter, 0, {200, 90});
  b.SetRow(filter, 0, {1, 110, 90});
  b.Connect(mono, first, 255);
  b.Connect(drum, first, 140);
  b.Connect(first, second, 200);
  b.Connect(first, 0, 60);
  b.Connect(second, 0, 255);
  b.Connect(drum, beforeFilter, 255);
  b.Connect(beforeFilter, filter, 255);
  b.Connect(filter, 0, 180);
  return b.Build();
}

TEST(ThreadedWalk, UnheardBlocksLeaveTheEngineAsHeardOnesDo) {
  // Fast-forwarded without output for some ticks, then heard: the samples
  // and noise index of rendering every tick, on any number of threads.
  constexpr int kSkipped = 21, kHeard = 12;
  for (auto* module : {DistortionsBeforeTheMaster, EveryKindOfRoute, DrumFedBySynth}) {
    const std::vector<uint8_t> bytes = module();
    std::vector<float> expected;
    uint32_t noiseAfter = 0;
    {
      test::TestEngine reference(bytes);
      test::RenderTicks(reference.engine, kSkipped);
      expected = test::RenderTicks(reference.engine, kHeard);
      noiseAfter = reference.engine.NoiseIndex;
    }
    for (int threads : kThreadCounts) {
      test::TestEngine t(bytes);
      SetRenderThreads(t.engine, threads);
      std::vector<float> scratch(2 * kMixBufferFrames);
      for (int i = 0; i < kSkipped; ++i) {
        AdvanceTick(t.engine);
        RenderBlockUnheard(t.engine, scratch.data(), t.engine.SamplesPerTick, RouteMask());
      }
      EXPECT_TRUE(test::RenderTicks(t.engine, kHeard) == expected) << threads << " threads";
      EXPECT_EQ(t.engine.NoiseIndex, noiseAfter) << threads << " threads";
    }
  }
}

TEST(ThreadedWalk, ModulesItCannotSplitKeepOneThread) {
  // A machine routed into itself changes its buffer between its own routes;
  // a machine listed twice runs twice per block. Both keep one thread, with
  // the same output.
  const auto selfRoute = [] {
    ModuleBuilder b(150, 6, 8);
    b.AddMaster();
    const int mono = b.AddMachine(kMonoSynth, 8, 1);
    AddMonoNotes(b, mono, 8);
    b.Connect(mono, mono, 100);
    b.Connect(mono, 0, 255);
    return b.Build();
  };
  const auto listedTwice = [] {
    ModuleBuilder b(150, 6, 8);
    b.AddMaster();
    const int mono = b.AddMachine(kMonoSynth, 8, 1);
    const int filter = b.AddMachine(kFilter, 1);
    const int unlisted = b.AddMachine(kFilter, 1);
    AddMonoNotes(b, mono, 8);
    b.SetRow(filter, 0, {1, 100, 50});
    b.Connect(mono, filter, 255);
    b.Connect(filter, 0, 255);
    b.Connect(mono, unlisted, 255);
    b.SetOrder({1, 2, 2, 0});
    return b.Build();
  };
  for (const std::vector<uint8_t>& module : {selfRoute(), listedTwice()}) {
    test::TestEngine t(module);
    EXPECT_EQ(SetRenderThreads(t.engine, 3), 1);
    EXPECT_TRUE(RenderTrace(module, 3, 8, 0).out == RenderTrace(module, 1, 8, 0).out);
  }
}

TEST(ThreadedWalk, ThreadCountMayChangeBetweenTicks) {
  // The drums go back to the shared noise index when the pool goes, and a
  // new pool picks up where the old one stopped.
  const std::vector<uint8_t> module = test::StoredDrumsAndEffects().Build();
  test::TestEngine reference(module);
  const std::vector<float> expected = test::RenderTicks(reference.engine, 60);
  test::TestEngine t(module);
  std::vector<float> out;
  for (int threads : {3, 1, 2, 2, 1, 3}) {
    SetRenderThreads(t.engine, threads);
    const std::vector<float> part = test::RenderTicks(t.engine, 10);
    out.insert(out.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(out == expected);
}

// What a render of whole ticks hands on: each tick's master frames and the
// master volume they are converted with.
struct TickRecord {
  std::vector<float> out;
  std::vector<int> volumes;
  std::vector<int> frames;
  void Add(const float* master, int n, int volume) {
    out.insert(out.end(), master, master + 2 * n);
    volumes.push_back(volume);
    frames.push_back(n);
  }
};

void RenderWholeTicks(Engine& engine, int ticks, TickRecord* record) {
  std::vector<float> block(2 * kMixBufferFrames);
  DriveTicks(
      engine, ticks, 0, block.data(),
      [&](const float* rendered, int n, uint8_t masterVolume) {
        record->Add(rendered, n, masterVolume);
        return true;
      },
      [](int64_t) { return true; });
}

// How an overlapped drive ended, or that the engine cannot overlap ticks.
enum class Overlap { kUnavailable, kDone, kStopped };

Overlap DriveOverlapped(Engine& engine, int ticks, TickRecord* record, int stopAfter = -1) {
  ThreadedWalk* walk = EngineWalk::Threads(engine);
  if (walk == nullptr || !walk->CanOverlap(engine, ticks)) return Overlap::kUnavailable;
  std::vector<float> block(2 * kMixBufferFrames);
  int handed = 0;
  const OverlapResult result = walk->DriveOverlapped(
      engine, ticks, block.data(),
      [&](const float* master, int frames, uint8_t volume) {
        record->Add(master, frames, volume);
        return ++handed != stopAfter;
      },
      RouteMask());
  return result == OverlapResult::kDone ? Overlap::kDone : Overlap::kStopped;
}

// Overlapped ticks (the next tick's machines run while the one before
// finishes) give what one thread gives tick by tick: every frame, every
// tick's master volume, and an engine that goes on as the other does, with
// plain blocks or another overlapped drive. The stored modules change the
// tempo and the master volume and open and close machine windows.
TEST(ThreadedWalk, OverlappedTicksGiveTheBytesOfOneThread) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> modules = {
      {"every_kind_of_route", EveryKindOfRoute()},
      {"many_machines", ManyMachines()},
      {"synths", test::StoredSynths().Build()},
      {"drums_and_effects", test::StoredDrumsAndEffects().Build()},
      {"lockstep_pairs", test::LockstepModule()},
      {"poly_synth_pairs", test::PolyPairsModule()},
  };
  for (const auto& [name, module] : modules) {
    constexpr int kFirst = 30, kPlain = 7, kSecond = 25;
    test::TestEngine reference(module);
    TickRecord expected;
    RenderWholeTicks(reference.engine, kFirst + kPlain + kSecond, &expected);
    const uint32_t expectedNoiseIndex = reference.engine.NoiseIndex;
    for (int threads : {2, 3}) {
      test::TestEngine t(module);
      ASSERT_EQ(SetRenderThreads(t.engine, threads), threads) << name;
      TickRecord got;
      ASSERT_EQ(DriveOverlapped(t.engine, kFirst, &got), Overlap::kDone) << name;
      RenderWholeTicks(t.engine, kPlain, &got);
      ASSERT_EQ(DriveOverlapped(t.engine, kSecond, &got), Overlap::kDone) << name;
      EXPECT_TRUE(got.out == expected.out) << name << ", " << threads << " threads";
      EXPECT_EQ(got.volumes, expected.volumes) << name << ", " << threads << " threads";
      EXPECT_EQ(got.frames, expected.frames) << name << ", " << threads << " threads";
      EXPECT_EQ(t.engine.TickPosition, reference.engine.TickPosition) << name;
      EXPECT_EQ(t.engine.NoiseIndex, expectedNoiseIndex) << name << ", " << threads << " threads";
    }
  }
}

TEST(ThreadedWalk, OverlappedTicksStopWithTheTickAfterRendered) {
  const std::vector<uint8_t> module = test::StoredDrumsAndEffects().Build();
  test::TestEngine reference(module);
  TickRecord expected;
  RenderWholeTicks(reference.engine, 40, &expected);
  test::TestEngine t(module);
  SetRenderThreads(t.engine, 2);
  TickRecord got;
  ASSERT_EQ(DriveOverlapped(t.engine, 30, &got, 12), Overlap::kStopped);
  EXPECT_EQ(got.volumes.size(), 12u);
  // Tick 13 was rendered and dropped; the engine goes on from tick 14.
  EXPECT_EQ(t.engine.TickPosition, 13);
  RenderWholeTicks(t.engine, 27, &got);
  std::vector<int> frames(expected.frames);
  frames.erase(frames.begin() + 12);
  EXPECT_EQ(got.frames, frames);
  size_t skipped = 0;
  for (int i = 0; i < 12; ++i) skipped += 2 * static_cast<size_t>(expected.frames[i]);
  std::vector<float> want(expected.out.begin(), expected.out.begin() + skipped);
  want.insert(want.end(), expected.out.begin() + skipped + 2 * expected.frames[12], expected.out.end());
  EXPECT_TRUE(got.out == want);
}

TEST(ThreadedWalk, OverlappedTicksLeaveWhatTheyCannotRenderUntouched) {
  const auto untouched = [](test::TestEngine& t, const char* why) {
    TickRecord got;
    EXPECT_EQ(DriveOverlapped(t.engine, 5, &got), Overlap::kUnavailable) << why;
    EXPECT_TRUE(got.volumes.empty()) << why;
    EXPECT_EQ(t.engine.TickPosition, 0) << why;
  };
  test::TestEngine one(EveryKindOfRoute());
  untouched(one, "one thread");
  test::TestEngine observed(EveryKindOfRoute());
  SetRenderThreads(observed.engine, 2);
  Trace trace;
  observed.engine.workObserver = Observe;
  observed.engine.workObserverContext = &trace;
  untouched(observed, "a work observer");
  test::TestEngine fed(DrumFedBySynth());
  SetRenderThreads(fed.engine, 2);
  untouched(fed, "a drum fed by a synth");
  // A tick longer than the mix buffers: 1 BPM at 1 tick per beat.
  ModuleBuilder b(1, 1, 4);
  b.AddMaster();
  const int mono = b.AddMachine(kMonoSynth, 4, 1, 0, 65535);
  const int filter = b.AddMachine(kFilter, 1);
  b.Connect(mono, filter, 255);
  b.Connect(filter, 0, 255);
  test::TestEngine slow(b.Build());
  SetRenderThreads(slow.engine, 2);
  untouched(slow, "a long tick");
}

TEST(ThreadedWalk, ShippedSongByKztOnAnyThreadCountIsTheRenderersFile) {
  const std::string dir = test::MakeTempDir();
  const test::CommandResult renderer = test::RunProgram({test::BinaryPath("renderer")}, dir);
  ASSERT_EQ(renderer.status, 0) << renderer.err;
  const std::vector<uint8_t> expected = test::ReadFileBytes(dir + "/tovrik__orvanta.wav");
  ASSERT_EQ(expected.size(), 44u + 4544u * 2261u * 4u);
  const test::CommandResult compiled = test::RunProgram(
      {test::BinaryPath("kzt"), "compile", test::SourcePath("data/tovrik__orvanta.song"), "-o", "song.kzt"}, dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  for (int threads : kThreadCounts) {
    const test::CommandResult result = test::RunProgram(
        {test::BinaryPath("kzt"), "render", "song.kzt", "-o", "out.wav", "--threads", std::to_string(threads)}, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(test::ReadFileBytes(dir + "/out.wav") == expected) << threads << " threads";
  }
  // In blocks of 300 frames the drums draw differently; the first 800 ticks
  // on 2 threads are still those of one.
  std::vector<uint8_t> oneThread;
  for (int threads : {1, 2}) {
    const test::CommandResult result =
        test::RunProgram({test::BinaryPath("kzt"), "render", "song.kzt", "-o", "out.wav", "--ticks", "800", "--block",
                          "300", "--threads", std::to_string(threads)},
                         dir);
    ASSERT_EQ(result.status, 0) << result.err;
    if (threads == 1) {
      oneThread = test::ReadFileBytes(dir + "/out.wav");
    } else {
      EXPECT_TRUE(test::ReadFileBytes(dir + "/out.wav") == oneThread);
    }
  }
}

}  // namespace
}  // namespace kzt
