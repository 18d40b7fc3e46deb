/*
 * Builds modules whose windows, routes and orders decide which machines the engine can work
 * together, and reads the engine's plan to tell whether two of them were paired. Each builder adds
 * the master and the machines first and compares indices with the header's enumerators, so that
 * these can stand for the machines. Rows, routes and the order come after that, since they refer
 * to machines by index, and Build turns the whole into module bytes. PairsWith is for later, once
 * an engine has been made.
 */
#include "tests/lockstep_modules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_walk.h"
#include "engine/module_builder.h"

namespace kzt::test {
namespace {

// An equalizer row with low, mid and high resonances near the top, so the
// bands ring on; `step` moves the cutoffs from row to row.
std::vector<uint8_t> RingingEqualizerRow(uint8_t step) {
  // Callers pass steps of 0 to 60, so each value stays within a byte: the first falls from 200 to
  // 140, the third rises from 90 to 150. A step above 150 would wrap the eighth.
  return {static_cast<uint8_t>(200 - step), 60, static_cast<uint8_t>(90 + step), static_cast<uint8_t>(40 + step),
          250, static_cast<uint8_t>(30 + step), 255, static_cast<uint8_t>(150 - step), 240};
}

}  // namespace

std::vector<uint8_t> LockstepModule(bool sourceAfterFirst) {
  constexpr int kTicks = 70;
  ModuleBuilder b(130, 9);
  const int master = b.AddMaster();
  const int monoA = b.AddMachine(kMonoSynth, kTicks, 1, 0, 30);
  const int monoB = b.AddMachine(kMonoSynth, kTicks, 1, 10, 45);
  const int hum = b.AddMachine(kMonoSynth, kTicks, 1);
  const int filterA = b.AddMachine(kFilter, kTicks);
  const int eqA = b.AddMachine(kEqualizer, kTicks);
  const int eqB = b.AddMachine(kEqualizer, kTicks);
  const int filterB = b.AddMachine(kFilter, kTicks);
  // The enumerators are consecutive, so with indices handed out one by one the first and the last
  // vouch for those between.
  EXPECT_EQ(monoA, kLockstepMonoA);
  EXPECT_EQ(filterB, kLockstepFilterB);
  b.SetRow(monoA, 0, {4, 1, 200, 150, 140, 2, 80, 100, 50, 100, 0x34});
  b.SetRow(monoB, 10, {2, 3, 180, 120, 100, 3, 60, 90, 70, 120, 0x40});
  b.SetRow(hum, 0, {1, 2, 150, 100, 90, 1, 40, 60, 40, 80, 0x30});
  for (int t = 2; t < kTicks; t += 2) {
    // Byte 10 is the last of the 11 in a synth row. monoA changes on even rows and monoB on odd
    // ones; t ends at 68, so t + 1 stays inside the 70 rows.
    b.SetByte(monoA, t, 10, static_cast<uint8_t>(0x2c + t % 20));
    b.SetByte(monoB, t + 1, 10, static_cast<uint8_t>(0x38 + t % 14));
  }
  for (int t = 0; t < kTicks; t += 10) {
    const auto step = static_cast<uint8_t>(t);
    b.SetRow(eqA, t, RingingEqualizerRow(step));
    b.SetRow(eqB, t, {90, static_cast<uint8_t>(180 - step), 140, 100, static_cast<uint8_t>(20 + step), 60, 40,
                      static_cast<uint8_t>(200 - step), 10});
    // Both filters cycle through modes 1 to 4, two steps apart: at t = 20 filterA gets 3 and
    // filterB gets 1. With t at most 60 the cutoffs stay within 40 to 160 and 200 to 80.
    b.SetRow(filterA, t, {static_cast<uint8_t>(1 + (t / 10) % 4), static_cast<uint8_t>(40 + 2 * step), 230});
    b.SetRow(filterB, t, {static_cast<uint8_t>(1 + (t / 10 + 2) % 4), static_cast<uint8_t>(200 - 2 * step), 60});
  }
  b.Connect(monoA, eqA, 255);
  b.Connect(hum, eqA, 0);
  b.Connect(monoB, eqB, 200);
  b.Connect(hum, eqB, 0);
  b.Connect(monoA, filterA, 180);
  b.Connect(monoB, filterB, 255);
  b.Connect(filterA, master, 200);
  b.Connect(eqA, master, 255);
  b.Connect(eqB, master, 120);
  b.Connect(filterB, master, 200);
  std::vector<uint8_t> order = {static_cast<uint8_t>(monoA), static_cast<uint8_t>(hum),  static_cast<uint8_t>(filterA),
                                static_cast<uint8_t>(eqA),   static_cast<uint8_t>(monoB), static_cast<uint8_t>(eqB),
                                static_cast<uint8_t>(filterB), static_cast<uint8_t>(master)};
  // Moving monoB to the front makes every source of eqB come before eqA.
  if (!sourceAfterFirst) std::rotate(order.begin(), order.begin() + 4, order.begin() + 5);
  // The order now starts monoB, monoA, hum, filterA, eqA, eqB; with sourceAfterFirst, monoB stays
  // between the two equalizers.
  b.SetOrder(order);
  return b.Build();
}

// The answer depends on direction: only the slot that holds `first` is looked at, and the first
// such slot decides. A machine missing from the order gives false.
bool PairsWith(const Engine& engine, int first, int second) {
  for (size_t k = 0; k < EngineWalk::Plan(engine).pairedAt.size(); ++k) {
    if (engine.processingOrder[k] == first) return EngineWalk::Plan(engine).pairedAt[k] == second;
  }
  return false;
}

std::vector<uint8_t> EffectPairsModule(const std::vector<int>& effectOrder) {
  constexpr int kTicks = 70;
  ModuleBuilder b(130, 9);
  const int master = b.AddMaster();
  // EXPECT_EQ evaluates its arguments once, so each of these lines adds exactly one machine, and
  // their sequence must follow the enum.
  EXPECT_EQ(kPairsMonoA, b.AddMachine(kMonoSynth, kTicks, 1, 0, 30));
  EXPECT_EQ(kPairsMonoB, b.AddMachine(kMonoSynth, kTicks, 1, 10, 45));
  EXPECT_EQ(kPairsHum, b.AddMachine(kMonoSynth, kTicks, 1));
  EXPECT_EQ(kPairsWidenA, b.AddMachine(kStereoDelay, kTicks));
  EXPECT_EQ(kPairsWidenB, b.AddMachine(kStereoDelay, kTicks));
  EXPECT_EQ(kPairsEq, b.AddMachine(kEqualizer, kTicks));
  EXPECT_EQ(kPairsFilterA, b.AddMachine(kFilter, kTicks));
  EXPECT_EQ(kPairsFilterB, b.AddMachine(kFilter, kTicks));
  EXPECT_EQ(kPairsFilterC, b.AddMachine(kFilter, kTicks));
  b.SetRow(kPairsMonoA, 0, {4, 1, 200, 150, 140, 2, 80, 100, 50, 100, 0x34});
  b.SetRow(kPairsMonoB, 10, {2, 3, 180, 120, 100, 3, 60, 90, 70, 120, 0x40});
  b.SetRow(kPairsHum, 0, {1, 2, 150, 100, 90, 1, 40, 60, 40, 80, 0x30});
  // Unlike dry levels and delays: left and right differ from here on.
  b.SetRow(kPairsWidenA, 0, {255, 120, 60, 150, 3, 7, 0, 0, 40, 80});
  b.SetRow(kPairsWidenB, 0, {90, 255, 140, 30, 5, 2, 0, 0, 70, 20});
  for (int t = 2; t < kTicks; t += 2) {
    b.SetByte(kPairsMonoA, t, 10, static_cast<uint8_t>(0x2c + t % 20));
    b.SetByte(kPairsMonoB, t + 1, 10, static_cast<uint8_t>(0x38 + t % 14));
  }
  for (int t = 0; t < kTicks; t += 10) {
    const auto step = static_cast<uint8_t>(t);
    const int row = t / 10;
    b.SetRow(kPairsEq, t, RingingEqualizerRow(step));
    // The offsets 0, 2 and 4 keep the three filters in different modes at each change: row 0 gives
    // 0, 2 and 4, row 4 gives 4, 0 and 2.
    b.SetRow(kPairsFilterA, t, {static_cast<uint8_t>(row % 6), static_cast<uint8_t>(40 + 2 * step), 250});
    b.SetRow(kPairsFilterB, t, {static_cast<uint8_t>((row + 2) % 6), static_cast<uint8_t>(200 - 2 * step), 60});
    b.SetRow(kPairsFilterC, t, {static_cast<uint8_t>((row + 4) % 6), static_cast<uint8_t>(90 + step), 180});
  }
  b.Connect(kPairsMonoA, kPairsWidenA, 255);
  b.Connect(kPairsMonoB, kPairsWidenB, 255);
  b.Connect(kPairsWidenA, kPairsEq, 255);
  b.Connect(kPairsWidenB, kPairsFilterA, 255);
  b.Connect(kPairsWidenA, kPairsFilterB, 180);
  b.Connect(kPairsFilterA, kPairsFilterC, 200);
  for (const int effect : {kPairsEq, kPairsFilterA, kPairsFilterB, kPairsFilterC}) {
    b.Connect(kPairsHum, effect, 0);
    b.Connect(effect, master, 150);
  }
  // Synths and delays come before the effects, so only filterC's place after filterA depends on
  // the caller's effectOrder.
  std::vector<uint8_t> order = {kPairsMonoA, kPairsMonoB, kPairsHum, kPairsWidenA, kPairsWidenB};
  for (const int effect : effectOrder) order.push_back(static_cast<uint8_t>(effect));
  order.push_back(static_cast<uint8_t>(master));
  b.SetOrder(order);
  return b.Build();
}

std::vector<uint8_t> PolyPairsModule() {
  constexpr int kTicks = 70;
  ModuleBuilder b(130, 9);
  const int master = b.AddMaster();
  // Counting both ends, lead and pad share 60 ticks (0..59), more than chords and pad (50) or lead
  // and chords (40). That leaves chords with bass, which share 31 (20..50).
  EXPECT_EQ(kPolyLead, b.AddMachine(kPolySynth, kTicks, 1, 0, 59));
  EXPECT_EQ(kPolyChords, b.AddMachine(kPolySynth, kTicks, 3, 20, 69));
  EXPECT_EQ(kPolyPad, b.AddMachine(kPolySynth, kTicks, 1, 0, 69));
  EXPECT_EQ(kPolyBass, b.AddMachine(kPolySynth, kTicks, 1, 10, 50));
  // bend, waves, levels, detune, A D S H R, filter, cutoff, resonance,
  // envelope time, shape, depth
  b.SetRow(kPolyLead, 0, {128, 2, 2, 220, 200, 140, 0, 10, 170, 0, 2, 1, 48, 60, 60, 160, 35});
  // Like the other rows here, this one gives the 17 bytes common to all tracks; the note bytes
  // follow from 17 on, one per track, and are written in the loop below.
  b.SetRow(kPolyChords, 20, {128, 2, 4, 200, 200, 134, 30, 60, 190, 1, 9, 4, 35, 60, 0, 100, 25});
  b.SetRow(kPolyPad, 0, {128, 2, 4, 130, 150, 140, 80, 0, 220, 3, 8, 2, 22, 40, 254, 0, 0});
  b.SetRow(kPolyBass, 10, {128, 4, 4, 135, 120, 132, 0, 14, 90, 0, 1, 5, 6, 40, 30, 200, 10});
  for (int t = 0; t < kTicks; ++t) {
    b.SetByte(kPolyLead, t, 17, t % 5 == 0 ? static_cast<uint8_t>(0x50 + t % 12) : (t % 5 == 3 ? 255 : 0));
    b.SetByte(kPolyPad, t, 17, t % 16 == 0 ? static_cast<uint8_t>(0x40 + t % 7) : 0);
    b.SetByte(kPolyBass, t, 17, t % 3 == 0 ? static_cast<uint8_t>(0x30 + t % 5) : 0);
    for (int track = 0; track < 3; ++track) {
      // The tracks repeat every 4, 5 and 6 ticks and so drift against each other: tracks 0 and 2
      // get a note at tick 20, track 1 at 21, and all three meet at tick 56.
      if (t >= 20 && t % (4 + track) == track) b.SetByte(kPolyChords, t, 17 + track, static_cast<uint8_t>(0x45 + 3 * track));
    }
  }
  // Filter modes that change: band-pass, none, set up but not stepping,
  // notch; an envelope time of 0 for the pad.
  b.SetByte(kPolyLead, 12, 11, 3);
  b.SetByte(kPolyLead, 24, 11, 0);
  b.SetByte(kPolyLead, 30, 11, 6);
  b.SetByte(kPolyLead, 36, 11, 4);
  b.SetByte(kPolyPad, 32, 14, 0);
  b.SetByte(kPolyBass, 40, 11, 1);
  // Gives amounts of 100, 140, 180 and 220; a fifth index would reach 260, beyond the full gain of
  // 255.
  for (const int synth : {kPolyLead, kPolyChords, kPolyPad, kPolyBass}) b.Connect(synth, master, 60 + 40 * synth);
  b.SetOrder({kPolyLead, kPolyChords, kPolyPad, kPolyBass, static_cast<uint8_t>(master)});
  return b.Build();
}

}  // namespace kzt::test
