#include "tests/lockstep_modules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/module_builder.h"

namespace kzt::test {
namespace {

// An equalizer row with low, mid and high resonances near the top, so the
// bands ring on; `step` moves the cutoffs from row to row.
std::vector<uint8_t> RingingEqualizerRow(uint8_t step) {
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
  EXPECT_EQ(monoA, kLockstepMonoA);
  EXPECT_EQ(filterB, kLockstepFilterB);
  b.SetRow(monoA, 0, {4, 1, 200, 150, 140, 2, 80, 100, 50, 100, 0x34});
  b.SetRow(monoB, 10, {2, 3, 180, 120, 100, 3, 60, 90, 70, 120, 0x40});
  b.SetRow(hum, 0, {1, 2, 150, 100, 90, 1, 40, 60, 40, 80, 0x30});
  for (int t = 2; t < kTicks; t += 2) {
    b.SetByte(monoA, t, 10, static_cast<uint8_t>(0x2c + t % 20));
    b.SetByte(monoB, t + 1, 10, static_cast<uint8_t>(0x38 + t % 14));
  }
  for (int t = 0; t < kTicks; t += 10) {
    const auto step = static_cast<uint8_t>(t);
    b.SetRow(eqA, t, RingingEqualizerRow(step));
    b.SetRow(eqB, t, {90, static_cast<uint8_t>(180 - step), 140, 100, static_cast<uint8_t>(20 + step), 60, 40,
                      static_cast<uint8_t>(200 - step), 10});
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
  b.SetOrder(order);
  return b.Build();
}

bool PairsWith(const Engine& engine, int first, int second) {
  for (size_t k = 0; k < engine.pairedAt_.size(); ++k) {
    if (engine.processingOrder[k] == first) return engine.pairedAt_[k] == second;
  }
  return false;
}

std::vector<uint8_t> EffectPairsModule(const std::vector<int>& effectOrder) {
  constexpr int kTicks = 70;
  ModuleBuilder b(130, 9);
  const int master = b.AddMaster();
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
  std::vector<uint8_t> order = {kPairsMonoA, kPairsMonoB, kPairsHum, kPairsWidenA, kPairsWidenB};
  for (const int effect : effectOrder) order.push_back(static_cast<uint8_t>(effect));
  order.push_back(static_cast<uint8_t>(master));
  b.SetOrder(order);
  return b.Build();
}

}  // namespace kzt::test
