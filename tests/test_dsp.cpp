// Wave tables, note table, envelope curves, noise buffer and the filter.
#include <gtest/gtest.h>

#include <memory>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/svf.h"
#include "dsp/svf_lanes.h"
#include "dsp/two_oscillator_voice.h"
#include "dsp/wave_tables.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

class DspTables : public ::testing::Test {
 protected:
};

TEST(RandomGenerator, MatchesTheClassicSequence) {
  Random unseeded;  // behaves as seed 1
  EXPECT_EQ(unseeded.Next(), 41);
  EXPECT_EQ(unseeded.Next(), 18467);
  EXPECT_EQ(unseeded.Next(), 6334);
  Random seeded(0);
  EXPECT_EQ(seeded.Next(), 38);
  EXPECT_EQ(seeded.Next(), 7719);
}

TEST_F(DspTables, WaveTableEntries) {
  struct Case {
    int row, entry;
    float value;
  };
  const Case cases[] = {
      {kWaveSine, 0, 0.0f},           {kWaveSine, 512, 0.99999970f},     {kWaveSine, 1024, 0.0015925f},
      {kWaveSine, 1536, -0.99999714f}, {kWaveSine, 2047, -0.0062515f},    {kWaveSquare, 1023, 1.0f},
      {kWaveSquare, 1024, -1.0f},     {kWaveSaw, 0, -0.5f},              {kWaveSaw, 1024, 0.0f},
      {kWaveSaw, 2047, 0.49951171875f}, {kWaveTriangle, 0, -0.5f},       {kWaveTriangle, 1024, 0.5f},
      {kWaveTriangle, 1023, 0.4990234375f}, {kWaveTriangle, 1025, 0.4990234375f},
      {kWaveTriangle, 2047, -0.4990234375f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(WaveTable[c.row][c.entry], c.value, 5e-7) << "row " << c.row << " entry " << c.entry;
  }
  EXPECT_EQ(WaveTable[kWaveSaw][2047], 0.49951171875f);
  EXPECT_EQ(WaveTable[kWaveTriangle][1023], WaveTable[kWaveTriangle][1025]);
}

TEST_F(DspTables, NoiseRowComesFromTheUnseededGenerator) {
  // Entry 0 is the generator's first value 41 scaled to -1..1.
  EXPECT_EQ(WaveTable[kWaveNoise][0], static_cast<float>(41 * static_cast<double>(6.1037019e-05f) - 1.0));
  for (float v : WaveTable[kWaveNoise]) {
    ASSERT_GE(v, -1.0f);
    ASSERT_LE(v, 1.0f);
  }
  // A second build, from a generator of its own, is identical.
  const auto again = std::make_unique<WaveTableSet>();
  EXPECT_TRUE(std::equal(std::begin(WaveTable[kWaveNoise]), std::end(WaveTable[kWaveNoise]),
                         std::begin(again->narrow[kWaveNoise])));
}

TEST_F(DspTables, WaveAtInterpolatesAndWraps) {
  for (int row = 0; row < kWaveRowCount; ++row) {
    EXPECT_EQ(WaveAt(1.0f, row), WaveAt(0.0f, row)) << row;
    EXPECT_EQ(WaveAt(3.0f, row), WaveAt(0.0f, row)) << row;
  }
  EXPECT_EQ(WaveAt(0.5f, kWaveSaw), 1e-24f);
  for (float phase : {0.0f, 0.37f, -12.5f, 1000.25f}) EXPECT_EQ(WaveAt(phase, kWaveSilence), 1e-24f);
  // Halfway between entry 2047 and entry 0.
  const float mid = WaveAt(2047.5f / 2048.0f, kWaveSine);
  EXPECT_FLOAT_EQ(mid, 0.5f * (WaveTable[kWaveSine][2047] + WaveTable[kWaveSine][0]));
  // A negative phase extrapolates from entries i and i + 1 (here 0 and 1).
  const float e0 = WaveTable[kWaveSine][0], e1 = WaveTable[kWaveSine][1];
  EXPECT_FLOAT_EQ(WaveAt(-0.5f / 2048.0f, kWaveSine), e0 - 0.5f * (e1 - e0));
  // Rows above 5 read as silence.
  EXPECT_EQ(WaveAt(0.25f, 6), 1e-24f);
  EXPECT_EQ(WaveAt(0.25f, 255), 1e-24f);
}

// The voices' paired read of two oscillators equals two WaveAtRow reads
// weighted by the levels, for every pair of rows, at positions that visit
// every entry (the wrap from entry 2047 to entry 0 included) from phases
// below zero, near zero and past 2^20 cycles (where positions are reduced).
TEST_F(DspTables, OscillatorPairReadsLikeWaveAtRow) {
  const double level1 = 0.3f, level2 = 0.8f;
  struct Case {
    double phase1, phase2, step1, step2;
  };
  const Case cases[] = {{0.0, 0.25, 1.37 / 2048, 0.71 / 2048},
                        {-2.6, 3.1, 2.9 / 2048, 1.01 / 2048},
                        {1048575.9, 2097152.3, 3.3 / 2048, 5.7 / 2048}};
  for (const Case& c : cases) {
    for (int row1 = 0; row1 < kWaveRowCount; ++row1) {
      for (int row2 = 0; row2 < kWaveRowCount; ++row2) {
        OscillatorPair pair(WaveRow(row1), WaveRow(row2), c.phase1, c.phase2, c.step1, c.step2, level1, level2);
        for (int i = 0; i < 3000; ++i) {
          const double expected =
              static_cast<double>(WaveAtRow(WaveRow(row1), static_cast<float>(pair.Phase1()))) * level1 +
              static_cast<double>(WaveAtRow(WaveRow(row2), static_cast<float>(pair.Phase2()))) * level2;
          ASSERT_EQ(pair.Mix(), expected) << "rows " << row1 << " " << row2 << " frame " << i << " from "
                                          << c.phase1;
          pair.Advance();
        }
      }
    }
  }
}

// A run that StaysUnreduced clears reads the same without the reduction
// test; phases or steps below zero, NaN, and runs that end near 2^20 cycles
// (where positions start to be reduced) are not cleared.
TEST_F(DspTables, OscillatorPairClearsOnlyRunsThatStayUnreduced) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double phase, step;
    int frames;
    bool cleared;
  };
  const Case cases[] = {
      {0.0, 0.01, 88200, true},         {1000.5, 0.2, 2261, true},       {1048570.0, 0.001, 2261, true},
      {1048570.0, 0.01, 2261, false},   {1048574.5, 0.0, 1, false},      {-0.5, 0.01, 10, false},
      {0.5, -0.01, 10, false},          {nan, 0.01, 10, false},          {0.5, nan, 10, false},
      {0.0, 1.0, 1 << 20, false},
  };
  for (const Case& c : cases) {
    // The case's oscillator in either lane, the other one plain.
    const OscillatorPair first(WaveRow(kWaveSaw), WaveRow(kWaveSine), c.phase, 0.25, c.step, 0.001, 0.5, 0.5);
    const OscillatorPair second(WaveRow(kWaveSaw), WaveRow(kWaveSine), 0.25, c.phase, 0.001, c.step, 0.5, 0.5);
    EXPECT_EQ(first.StaysUnreduced(c.frames), c.cleared) << c.phase << " " << c.step;
    EXPECT_EQ(second.StaysUnreduced(c.frames), c.cleared) << c.phase << " " << c.step;
    if (!c.cleared) continue;
    OscillatorPair pair = first;
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(pair.Mix<false>(), pair.Mix<true>()) << c.phase << " frame " << i;
      pair.Advance();
    }
  }
}

TEST_F(DspTables, WaveAtStaysDefinedForHugePhases) {
  // At and beyond 2^20 cycles the integer index would overflow; the phase is
  // reduced within the cycle instead. Below that nothing changes.
  const float justBelow = std::nextafter(1048576.0f, 0.0f);
  EXPECT_TRUE(std::isfinite(WaveAt(justBelow, kWaveSine)));
  for (float phase : {1048576.0f, 3.0e7f, -1048576.0f, -4.0e9f, 1.0e30f}) {
    const float v = WaveAt(phase, kWaveSaw);
    EXPECT_TRUE(std::isfinite(v)) << phase;
    EXPECT_EQ(v, WaveAt(0.0f, kWaveSaw)) << phase;  // whole cycles land on entry 0
  }
  EXPECT_TRUE(std::isfinite(WaveAt(INFINITY, kWaveSine)));
  EXPECT_TRUE(std::isfinite(WaveAt(NAN, kWaveSine)));
}

TEST(NoteTable, Frequencies) {
  float table[kNoteTableLength];
  FillNoteFrequencyTable(table);
  struct Case {
    int note;
    float hz;
  };
  const Case cases[] = {{0x41, 261.62561f}, {0x4A, 440.00006f}, {0x3A, 220.00003f}, {0x01, 16.3516f},
                        {0x00, 15.433855f}, {0x11, 32.703201f}, {0xFE, 1135340.25f}};
  for (const Case& c : cases) EXPECT_EQ(table[c.note], c.hz) << std::hex << c.note;
  EXPECT_EQ(table[0x0D], table[0x11]);  // semitone 13 is the next octave's semitone 1
}

TEST_F(DspTables, EnvelopeCurveEntries) {
  struct Case {
    int i;
    uint16_t fourthRoot, cubic;
  };
  const Case cases[] = {{0, 65535, 65535}, {1, 55793, 65534}, {512, 19194, 64511}, {1024, 10426, 57343}, {2047, 8, 95}};
  for (const Case& c : cases) {
    EXPECT_EQ(FourthRootCurve[c.i], c.fourthRoot) << c.i;
    EXPECT_EQ(CubicCurve[c.i], c.cubic) << c.i;
  }
  for (int i = 1; i < kCurveLength; ++i) {
    ASSERT_LE(FourthRootCurve[i], FourthRootCurve[i - 1]);
    ASSERT_LE(CubicCurve[i], CubicCurve[i - 1]);
  }
}

TEST_F(DspTables, CurveAtValues) {
  struct Case {
    float x;
    int shape;
    int numerator;  // value = numerator / 65535
  };
  const Case cases[] = {{0.0f, 0, 65534},      {0.0f, 65535, 65534},  {0.0f, 32768, 65533}, {0.25f, 0, 64510},
                        {0.25f, 65535, 19193}, {0.25f, 32768, 41851}, {0.5f, 0, 57342},     {0.5f, 65535, 10425},
                        {0.0f, 65536, 65534}};
  for (const Case& c : cases) {
    EXPECT_EQ(CurveAt(c.x, c.shape), static_cast<float>(c.numerator * (1.0 / 65535))) << c.x << " " << c.shape;
  }
  EXPECT_EQ(CurveAt(0.5f, 65536), CurveAt(0.5f, 0));
  for (int shape : {0, 1000, 65535}) {
    EXPECT_EQ(CurveAt(1.0f, shape), 0.0f);
    EXPECT_EQ(CurveAt(1.5f, shape), 0.0f);
    EXPECT_EQ(CurveAt(INFINITY, shape), 0.0f);
  }
  // A staircase: positions within one 1/2048 step read the same entry.
  EXPECT_EQ(CurveAt(0.25f, 1234), CurveAt(0.25f + 0.4f / 2048, 1234));
}

// For a rising position, CurveStepEnd is where the step it was given ends:
// the float just below reads that step, the end itself reads the next one
// (or the run-out -1 after the last step), and a run-out curve never ends.
TEST(EnvelopeCurves, StepEndIsWhereTheNextStepBegins) {
  for (int step = 0; step < kCurveLength; ++step) {
    const float end = CurveStepEnd(step);
    ASSERT_EQ(CurveStepAt(std::nextafter(end, 0.0f)), step) << step;
    ASSERT_EQ(CurveStepAt(end), step + 1 == kCurveLength ? -1 : step + 1) << step;
  }
  EXPECT_EQ(CurveStepAt(-1.0f), 0);
  EXPECT_EQ(CurveStepEnd(-1), std::numeric_limits<float>::infinity());
}

TEST_F(DspTables, NoiseBufferOrderAndRange) {
  uint32_t noiseIndex = 0;  // an engine's index at set-up
  EXPECT_EQ(NextNoise(noiseIndex), NoiseBuffer[1]);
  for (int k = 2; k < kNoiseBufferLength; ++k) NextNoise(noiseIndex);
  EXPECT_EQ(noiseIndex, static_cast<uint32_t>(kNoiseBufferLength - 1));
  EXPECT_EQ(NextNoise(noiseIndex), NoiseBuffer[0]);  // the 2^20-th call wraps to entry 0
  EXPECT_EQ(NextNoise(noiseIndex), NoiseBuffer[1]);
  for (uint32_t i = 0; i < kNoiseBufferLength; ++i) {
    ASSERT_GE(NoiseBuffer[i], 0.0f);
    ASSERT_LE(NoiseBuffer[i], 1.0f);
  }
  // Seed 0: the first value drawn is 38 / 32767.
  EXPECT_EQ(NoiseBuffer[0], static_cast<float>(38 * static_cast<double>(3.0518509e-05f)));
}

TEST(StateVariableFilter, SetupCoefficients) {
  struct Case {
    float cutoff;
    float coefficient;
  };
  const Case cases[] = {{0.0f, 1e-24f}, {22050.0f, 0.70710683f}, {11025.0f, 0.38268346f},
                        {44100.0f, 1.0f}, {88200.0f, -2.0485673e-07f}};
  for (const Case& c : cases) {
    Svf filter;
    SvfSetup(filter, c.cutoff, 0.5f);
    EXPECT_EQ(filter.coefficient, c.coefficient) << c.cutoff;
    EXPECT_EQ(filter.damping, 0.5f);
  }
  Svf filter;
  SvfSetup(filter, 0.0f, 0.25f);
  EXPECT_EQ(filter.coefficient, 1e-24f);
}

// The polynomial coefficient equals the portable sine's, bit for bit: at
// chosen angles, at angles whose sine sits next to the midpoint between two
// floats (where the polynomial alone would round to the wrong one), and over
// millions of cutoffs and angles.
TEST(StateVariableFilter, CoefficientEqualsThePortableSine) {
  const auto bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double chosen[] = {0.0,
                           -0.0,
                           1e-300,
                           1e-30,
                           1e-8,
                           0.001,
                           0.25,
                           1.0,
                           M_PI / 2,
                           47550.0 * kSvfCutoffToAngle,  // the synths' highest cutoff
                           kSvfPolynomialMaxAngle,
                           std::nextafter(kSvfPolynomialMaxAngle, 2.0),
                           2.0,
                           M_PI,
                           -0.5,
                           nan,
                           inf};
  for (double angle : chosen) {
    EXPECT_EQ(bits(SvfCoefficient(angle)), bits(SvfCoefficientExact(angle))) << angle;
  }

  // Angles around asin(midpoint) for floats in several binades: the portable
  // sine rounds some of them down and some up.
  for (float target : {0.001f, 0.03f, 0.3f, 0.7f, 0.99f}) {
    const double midpoint = (static_cast<double>(target) + std::nextafter(target, 2.0f)) / 2;
    double angle = std::asin(midpoint - kSvfGuard);
    for (int k = 0; k < 24; ++k) angle = std::nextafter(angle, 0.0);
    bool roundedDown = false, roundedUp = false;
    for (int k = 0; k < 48; ++k, angle = std::nextafter(angle, 2.0)) {
      const float exact = SvfCoefficientExact(angle);
      roundedDown |= exact == target;
      roundedUp |= exact > target;
      ASSERT_EQ(bits(SvfCoefficient(angle)), bits(exact)) << target << " " << angle;
    }
    EXPECT_TRUE(roundedDown && roundedUp) << target;
  }

  // Random float cutoffs through SvfSetup, and random angles past the
  // polynomial's range.
  std::mt19937_64 random(13);
  std::uniform_real_distribution<float> cutoffs(0.0f, 50000.0f);
  for (int i = 0; i < 3'000'000; ++i) {
    const float cutoff = cutoffs(random);
    Svf filter;
    SvfSetup(filter, cutoff, 0.5f);
    ASSERT_EQ(bits(filter.coefficient), bits(SvfCoefficientExact(cutoff * kSvfCutoffToAngle))) << cutoff;
  }
  std::uniform_real_distribution<double> angles(-0.1, 3.3);
  for (int i = 0; i < 1'000'000; ++i) {
    const double angle = angles(random);
    ASSERT_EQ(bits(SvfCoefficient(angle)), bits(SvfCoefficientExact(angle))) << angle;
  }
}

// The memo answers exactly what the sine gives, whatever it held before: a
// slot asked again for its cutoff, for another cutoff (and back), for +0 and
// -0, and for NaN cutoffs, which it never keeps, one of them with the bits of
// an empty slot.
TEST(StateVariableFilter, CoefficientMemoAnswersTheSine) {
  const auto bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  float emptySlotNan;
  const uint32_t emptySlotBits = 0xFFFFFFFFu;
  std::memcpy(&emptySlotNan, &emptySlotBits, sizeof emptySlotNan);
  const float sequence[] = {1000.0f, 1000.0f, 2000.0f, 1000.0f, 0.0f, -0.0f, 0.0f, emptySlotNan, emptySlotNan,
                            std::numeric_limits<float>::quiet_NaN(), 22050.0f, 47550.0f, 22050.0f};
  SvfCoefficientMemo memo;
  for (int slot : {0, 7, SvfCoefficientMemo::kSlots - 1}) {
    for (float cutoff : sequence) {
      ASSERT_EQ(bits(memo.Of(slot, cutoff)), bits(SvfCoefficient(cutoff * kSvfCutoffToAngle)))
          << "slot " << slot << ", cutoff " << cutoff;
    }
  }
  // Neighbouring floats in one slot: their coefficients differ in places.
  float cutoff = 20000.0f;
  for (int k = 0; k < 200; ++k, cutoff = std::nextafter(cutoff, 30000.0f)) {
    for (float asked : {cutoff, std::nextafter(cutoff, 30000.0f), cutoff}) {
      ASSERT_EQ(bits(memo.Of(3, asked)), bits(SvfCoefficient(asked * kSvfCutoffToAngle))) << asked;
    }
  }
  // Through SvfSetupCached, a swept cutoff sets up the same filter as without
  // the memo, every slot shared by several cutoffs.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> cutoffs(0, 200);
  Svf plain, memoized;
  SvfSetupCache plainCache, memoCache;
  for (int i = 0; i < 20000; ++i) {
    const int step = cutoffs(random);
    const float cutoff = static_cast<float>(step * 97.3);
    SvfSetupCached(plain, plainCache, cutoff, 0.25f);
    SvfSetupCached(memoized, memoCache, cutoff, 0.25f, &memo, step % 50);
    ASSERT_EQ(bits(memoized.coefficient), bits(plain.coefficient)) << cutoff;
    ASSERT_EQ(bits(memoized.damping), bits(plain.damping));
  }
}

TEST(StateVariableFilter, FirstStepFromClearedState) {
  Svf filter;
  SvfSetup(filter, 1000.0f, 0.0f);  // damping 1.0
  const double c = filter.coefficient;
  SvfStep(filter, 0.0f, kSvfLowPass);
  EXPECT_EQ(filter.low, 1e-24f);
  EXPECT_EQ(filter.high, 1e-24f);
  EXPECT_EQ(filter.band, static_cast<float>((1 + c) * static_cast<double>(1e-24f)));
  EXPECT_EQ(filter.notch, static_cast<float>(3 * static_cast<double>(1e-24f)));
}

TEST(StateVariableFilter, ModesSelectOutputsAndBypassLeavesState) {
  Svf filter;
  SvfSetup(filter, 2000.0f, 0.3f);
  for (int i = 0; i < 10; ++i) SvfStep(filter, 0.7f, kSvfLowPass);
  const Svf before = filter;
  for (int mode : {0, 6, 200}) {
    EXPECT_EQ(SvfStep(filter, 0.123f, mode), 0.123f) << mode;
    EXPECT_EQ(std::memcmp(&before, &filter, sizeof filter), 0) << mode;
  }
  struct Case {
    int mode;
    float Svf::*field;
  };
  const Case cases[] = {{kSvfLowPass, &Svf::low}, {kSvfHighPass, &Svf::high}, {kSvfBandPass, &Svf::band},
                        {kSvfNotch, &Svf::notch}, {kSvfSpare, &Svf::spare}};
  for (const Case& c : cases) {
    Svf f = before;
    const float out = SvfStep(f, 0.5f, c.mode);
    EXPECT_EQ(out, f.*c.field) << c.mode;
    // Every mode but 0 advances the same state.
    Svf g = before;
    SvfStep(g, 0.5f, kSvfLowPass);
    EXPECT_EQ(f.low, g.low);
    EXPECT_EQ(f.band, g.band);
  }
  Svf spare;
  EXPECT_EQ(SvfStep(spare, 5.0f, kSvfSpare), 1.0f);
}

TEST(StateVariableFilter, LowPassSettlesAtDampingTimesInput) {
  Svf filter;
  SvfSetup(filter, 1000.0f, 0.5f);
  float out = 0.0f;
  for (int i = 0; i < 20000; ++i) out = SvfStep(filter, 1.0f, kSvfLowPass);
  EXPECT_NEAR(out, 0.5f, 1e-5);
}

TEST(StateVariableFilter, ResetKeepsCoefficients) {
  Svf used;
  SvfSetup(used, 3000.0f, 0.7f);
  for (int i = 0; i < 50; ++i) SvfStep(used, (i % 7) * 0.1f, kSvfBandPass);
  SvfReset(used);
  Svf fresh;
  SvfSetup(fresh, 3000.0f, 0.7f);
  for (int i = 0; i < 50; ++i) {
    const float x = (i % 5) * 0.2f - 0.4f;
    ASSERT_EQ(SvfStep(used, x, kSvfHighPass), SvfStep(fresh, x, kSvfHighPass)) << i;
  }
}

// Every step equals the filter equations with all three guards added, bit
// for bit, including states where the unguarded shortcut does not apply: a
// low, high or band output near zero, and NaN or infinity in the state.
TEST(StateVariableFilter, StepEqualsTheFullyGuardedEquations) {
  const auto bits = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float low, band, input;
  };
  // coefficient 0.25, damping 0.5: l = low + band / 4, h = input / 2 - l - band / 2.
  const Case cases[] = {
      {"ordinary", 0.3f, -0.2f, 0.7f},     {"all zero", 0.0f, 0.0f, 0.0f},
      {"tiny low", 1e-12f, 0.0f, 0.5f},    {"zero high", 0.125f, 0.25f, 0.625f},
      {"tiny band", 0.0f, 1e-20f, 0.0f},   {"guard-sized", 1e-24f, -1e-24f, 1e-24f},
      {"NaN low", nan, 0.2f, 0.1f},        {"NaN band", 0.1f, nan, 0.1f},
      {"NaN input", 0.1f, 0.2f, nan},      {"infinite band", 0.0f, inf, 0.3f},
      {"infinite low", -inf, 0.5f, 0.3f},
  };
  const double coefficient = 0.25, damping = 0.5;
  for (const Case& c : cases) {
    float low = c.low, high = 9.0f, band = c.band;
    const float out = SvfStepIn<kSvfHighPass>(coefficient, damping, low, high, band, 1.0f, c.input);
    const double drive = damping * (c.input + static_cast<double>(kDenormalGuard));
    const double l = c.low + coefficient * c.band + static_cast<double>(kDenormalGuard);
    const double h = drive - l - damping * c.band + static_cast<double>(kDenormalGuard);
    const double b = c.band + coefficient * h + static_cast<double>(kDenormalGuard);
    EXPECT_EQ(bits(low), bits(static_cast<float>(l))) << c.name;
    EXPECT_EQ(bits(high), bits(static_cast<float>(h))) << c.name;
    EXPECT_EQ(bits(band), bits(static_cast<float>(b))) << c.name;
    EXPECT_EQ(bits(out), bits(high)) << c.name;
  }
}

// Rounding on the bit pattern gives the conversions' float for every double
// in its range: ties to even either way, carries into the exponent, the
// range's ends, both signs; then random patterns across the range.
TEST(StateVariableFilter, RoundingOnBitsEqualsTheConversions) {
  const auto viaConversions = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  const auto onBits = [](double v) { return SvfLanes::Lane0(SvfLanes::RoundInRange(SvfLanes::Make(v, 0.0))); };
  const double cases[] = {
      0.0, -0.0, 1.0, 1.0 + 0x1p-24, 1.0 + 3 * 0x1p-24, 1.0 + 0x1p-24 + 0x1p-52, 1.0 + 0x1p-24 - 0x1p-52,
      2.0 - 0x1p-25, 2.0 - 0x1p-24 + 0x1p-51, 0x1p-126, 0x1p-126 + 0x1p-150, 0x1p-20, 0x1p127 - 0x1p75,
      0x1p127 - 0x1p103, 3.4e38 / 2, -0.3, -(1.0 + 0x1p-24), -(2.0 - 0x1p-25), 0.1, 1e-30, -7e20,
  };
  for (const double v : cases) {
    EXPECT_EQ(std::bit_cast<uint64_t>(onBits(v)), std::bit_cast<uint64_t>(viaConversions(v))) << v;
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    // Exponents of 2^-126 up to 2^126, any significand, either sign.
    const uint64_t exponent = 1023 - 126 + random() % 253;
    const uint64_t pattern = (random() & 0x800FFFFFFFFFFFFFull) | (exponent << 52);
    const double v = std::bit_cast<double>(pattern);
    ASSERT_EQ(std::bit_cast<uint64_t>(onBits(v)), std::bit_cast<uint64_t>(viaConversions(v))) << v;
  }
}

// A step on a short chain leaves the bits of a plain step, also where the
// rounding on bit patterns must not be taken: values that need the guards,
// that round to infinity or lie past 2^127, NaN and infinities, in either
// lane beside an ordinary one.
TEST(StateVariableFilter, ShortChainStepEqualsTheStep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Lane {
    float coefficient, damping, low, band, input;
  };
  const Lane ordinary = {0.25f, 0.5f, 0.3f, -0.2f, 0.7f};
  const Lane lanes[] = {
      ordinary,
      {0.1f, 0.9f, 1.0f, 0.5f, -1.0f},
      {0.25f, 0.5f, 1e-12f, 0.0f, 0.5f},              // a guard-sized band
      {0.25f, 0.5f, 0.0f, 0.0f, 0.0f},                // silence
      {1.0f, 0.0f, 3.0e38f, 3.0e38f, 0.0f},           // low rounds to infinity
      {0.5f, 0.0f, 1.5e38f, 1.0e38f, 0.0f},           // low past 2^127, still finite
      {0.5f, 1.0f, 0.2f, 0.3f, static_cast<float>(nan)},
      {0.5f, 1.0f, static_cast<float>(inf), 0.3f, 0.1f},
      {0.5f, 1.0f, 0.2f, static_cast<float>(-inf), 0.1f},
  };
  const auto makeSvf = [](const Lane& lane) {
    Svf f;
    f.coefficient = lane.coefficient;
    f.damping = lane.damping;
    f.low = lane.low;
    f.band = lane.band;
    return f;
  };
  for (const Lane& first : lanes) {
    for (const Lane& second : {ordinary, first}) {
      SvfLanes plain(makeSvf(first), makeSvf(second));
      SvfLanes shortChain = plain;
      for (int step = 0; step < 4; ++step) {
        const SvfLanes::Pair input = SvfLanes::Make(first.input, second.input);
        plain.Step(input);
        shortChain.StepOnShortChain(input);
        for (const auto& [a, b] : {std::pair{plain.low(), shortChain.low()}, std::pair{plain.band(), shortChain.band()},
                                   std::pair{plain.high(), shortChain.high()}}) {
          ASSERT_EQ(std::bit_cast<uint64_t>(SvfLanes::Lane0(a)), std::bit_cast<uint64_t>(SvfLanes::Lane0(b)))
              << first.low << " " << first.band << " step " << step;
          ASSERT_EQ(std::bit_cast<uint64_t>(SvfLanes::Lane1(a)), std::bit_cast<uint64_t>(SvfLanes::Lane1(b)))
              << first.low << " " << first.band << " step " << step;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kzt
