// Counters and phases that grow for as long as the engine runs, tested at
// the points where they would leave their range: a player left running for
// days must stay defined and keep sounding right.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "dsp/wave_tables.h"
#include "engine/module_builder.h"
#include "machines/generators/drum_synth.h"
#include "machines/generators/mono_synth.h"
#include "machines/generators/poly_synth.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using test::RenderTicks;
using test::TestEngine;

// From 2^20 cycles on, WaveAt reduces the phase to its place in the cycle
// before the table index is formed; the fraction of a cycle must survive
// that, and the last phase below the reduction must read as its fraction too.
TEST(LongRun, WaveAtKeepsTheCyclePositionOfHugePhases) {
  TestEngine tables([] {  // builds the shared tables
    ModuleBuilder b;
    b.AddMaster();
    return b.Build();
  }());
  struct Case {
    float phase;
    float fraction;  // the same place within one cycle
  };
  const Case cases[] = {
      {1048575.9375f, 0.9375f},  // the largest index below 2^31 entries
      {1048576.125f, 0.125f},    // the first reduced phases
      {1048577.5f, 0.5f},
      {-1048576.25f, 0.75f},
      {3.0e9f, 0.0f},
      {-1.5e12f, 0.0f},
  };
  for (const Case& c : cases) {
    for (int row = 0; row < kWaveRowCount; ++row) {
      EXPECT_EQ(WaveAt(c.phase, row), WaveAt(c.fraction, row)) << c.phase << " row " << row;
    }
  }
}

// Oscillator phases are never wrapped by the voices, so after days of a held
// note they are far beyond 2^20 cycles. Each generator is pushed there in the
// middle of a note: its output must stay finite and bounded, and once the
// next notes have restarted its voices it must sound exactly as if nothing
// had happened.
TEST(LongRun, GeneratorPhasesFarPastTheWrapPoint) {
  struct Generator {
    const char* name;
    std::function<std::vector<uint8_t>()> module;
    std::function<void(Machine&, double)> setPhases;
    int cleanFromTick;  // the first tick at which no voice holds a pushed phase
  };
  const Generator generators[] = {
      {"PolySynth",
       [] {
         ModuleBuilder b(130, 9, 6);
         b.AddMaster();
         const int poly = b.AddMachine(kPolySynth, 6, 1);
         // Saw and square, no attack or decay, a long hold, 441 release frames, filter
         // off (255 in a row means no change, so the longest times are 254).
         b.SetRow(poly, 0, {128, kWaveSaw, kWaveSquare, 200, 100, 140, 0, 0, 200, 254, 1, 0, 0, 0, 0, 0, 0, 0x45});
         for (int row = 1; row < 6; ++row) b.SetByte(poly, row, PolySynth::kParamCount, row < 4 ? 0x45 + row : 0);
         b.Connect(poly, 0, 255);
         return b.Build();
       },
       [](Machine& machine, double phase) {
         for (PolyVoice& voice : dynamic_cast<PolySynth&>(machine).voices) {
           voice.osc1Phase = phase;
           voice.osc2Phase = phase;
         }
       },
       3},
      {"MonoSynth",
       [] {
         ModuleBuilder b(130, 9, 6);
         b.AddMaster();
         const int mono = b.AddMachine(kMonoSynth, 6, 0);
         b.SetRow(mono, 0, {kWaveSaw, kWaveSquare, 200, 100, 140, 0, 100, 0, 10, 0, 0x45});
         for (int row = 1; row < 6; ++row) b.SetByte(mono, row, MonoSynth::kNoteByte, row < 3 ? 0x45 + row : 0);
         b.Connect(mono, 0, 255);
         return b.Build();
       },
       [](Machine& machine, double phase) {
         auto& mono = dynamic_cast<MonoSynth&>(machine);
         for (MonoVoice* voice : {&mono.liveVoice, &mono.fadingVoice}) {
           voice->osc1Phase = phase;
           voice->osc2Phase = phase;
         }
       },
       2},
      {"DrumSynth",
       [] {
         ModuleBuilder b(130, 9, 6);
         b.AddMaster();
         const int drum = b.AddMachine(kDrumSynth, 6, 0);
         // A slow tone and body, both triggered at ticks 0 and 2; the noise never is.
         b.SetRow(drum, 0, {40, 20, 50, 128, 254, 128, 30, 128, 100, 128, 200, 128, 50, 128, 200, 200, 0});
         for (int row = 1; row < 6; ++row) {
           b.SetByte(drum, row, 14, row == 2 ? 180 : 0);
           b.SetByte(drum, row, 15, row == 2 ? 180 : 0);
           b.SetByte(drum, row, 16, 0);
         }
         b.Connect(drum, 0, 255);
         return b.Build();
       },
       [](Machine& machine, double phase) {
         auto& drum = dynamic_cast<DrumSynth&>(machine);
         drum.tonePhase = static_cast<float>(phase);
         drum.bodyPhase = static_cast<float>(-phase);
       },
       2},
  };
  constexpr int kTicks = 6;
  const double phases[] = {1048575.9375, 1048576.0, 1048576.375, 2147483648.0 + 0.25, 1099511627776.0 + 0.5, -3.0e12};

  for (const Generator& g : generators) {
    const std::vector<uint8_t> module = g.module();
    // Each run sets the engine up afresh, which also restarts the shared
    // noise sequence, so both runs draw the same noise.
    const auto run = [&](const double* phase) {
      TestEngine t(module);
      std::vector<float> out = RenderTicks(t.engine, 1);
      if (phase) g.setPhases(*t.engine.machines[1], *phase);
      const std::vector<float> rest = RenderTicks(t.engine, kTicks - 1);
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    };
    const std::vector<float> undisturbed = run(nullptr);
    const size_t tickFloats = 2 * 2261;
    ASSERT_EQ(undisturbed.size(), kTicks * tickFloats);
    for (double phase : phases) {
      SCOPED_TRACE(std::string(g.name) + " at phase " + std::to_string(phase));
      const std::vector<float> pushed = run(&phase);
      ASSERT_EQ(pushed.size(), undisturbed.size());
      size_t wild = 0;
      for (float v : pushed) wild += !(std::fabs(v) <= 4.0f);
      EXPECT_EQ(wild, 0u) << "samples that are not finite or out of range";
      const size_t clean = g.cleanFromTick * tickFloats;
      EXPECT_TRUE(std::equal(pushed.begin() + clean, pushed.end(), undisturbed.begin() + clean));
      EXPECT_FALSE(std::equal(pushed.begin(), pushed.begin() + clean, undisturbed.begin()))
          << "the pushed phase was never heard";
    }
  }
}

// TickPosition counts every tick begun; a player at the fastest tempo (40
// frames per tick) reaches 2^31 ticks in about 22 days. The position must
// stop at its largest value instead of overflowing into negative positions,
// which would open generator windows again and read master entries before
// the start of the track.
TEST(LongRun, TickPositionStopsAtItsLargestValue) {
  ModuleBuilder b(255, 255, 2);
  b.AddMaster({100, 200}, {255, 255}, {255, 255});
  const int poly = b.AddMachine(kPolySynth, 1, 1);  // window 0..65535
  b.SetRow(poly, 0, {128, kWaveSaw, kWaveSaw, 200, 200, 128, 0, 0, 254, 254, 254, 0, 0, 0, 0, 0, 0, 0x45});
  b.Connect(poly, 0, 255);
  TestEngine t(b.Build());
  Engine& engine = t.engine;

  const std::vector<float> first = RenderTicks(engine, 1);
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](float v) { return v != 0.0f; }));
  EXPECT_EQ(engine.MasterVolume, 100);

  engine.TickPosition = INT32_MAX - 2;
  const std::vector<float> later = RenderTicks(engine, 5);
  EXPECT_EQ(engine.TickPosition, INT32_MAX);
  EXPECT_EQ(engine.MasterVolume, 100) << "no master entry applies past the track";
  EXPECT_EQ(engine.SamplesPerTick, 40);
  ASSERT_EQ(later.size(), 5u * 2 * 40);
  EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](float v) { return v == 0.0f; }))
      << "the generator's window closed long ago";
}

}  // namespace
}  // namespace kzt
