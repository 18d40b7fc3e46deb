// The portable sine, cosine and power: known values and exactly rounded
// references, then comparisons with the platform's library over the inputs
// the engine gives them. On glibc (the reference platform) every value the
// engine keeps from them (a float table entry, a filter coefficient, a
// chorus read slot) must come out the same, and the doubles themselves
// within one unit in the last place: glibc is not correctly rounded
// everywhere and differs from the portable functions by one unit on about
// one argument in a thousand. Elsewhere the differences are only reported.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/constants.h"
#include "dsp/portable_math.h"
#include "dsp/svf.h"
#include "dsp/two_oscillator_voice.h"
#include "dsp/wave_tables.h"

namespace kzt {
namespace {

#if defined(__GLIBC__)
constexpr bool kReferencePlatform = true;
#else
constexpr bool kReferencePlatform = false;
#endif
// Samples are halved under the address sanitizer, which slows the tests.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSampleDivisor = 2;
#else
constexpr int kSampleDivisor = 1;
#endif

uint64_t Bits(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Units in the last place between two finite doubles.
int64_t UlpDistance(double a, double b) {
  const auto ordered = [](double v) {
    const int64_t i = static_cast<int64_t>(Bits(v));
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// The platform's functions, called at run time: with a constant argument the
// compiler may fold the call with arithmetic of its own.
double AtRunTime(double x) {
  volatile double v = x;
  return v;
}
double LibSin(double x) { return std::sin(AtRunTime(x)); }
double LibCos(double x) { return std::cos(AtRunTime(x)); }
double LibPow(double x, double y) { return std::pow(AtRunTime(x), y); }

// One comparison with the platform's library: inputs, results that differ
// as doubles (and by how many units at most), and values kept by the engine
// that differ. Reported when it goes out of scope; on the reference
// platform the kept values must agree and the doubles lie within one unit.
class Tally {
 public:
  explicit Tally(const char* what) : what_(what) {}
  ~Tally() {
    std::printf("[ portable ] %-34s %9ld inputs, %6ld doubles differ (at most %lld ulp), %ld kept values differ\n",
                what_, inputs_, differ_, static_cast<long long>(maxUlps_), keptDiffer_);
    if (kReferencePlatform) {
      EXPECT_EQ(keptDiffer_, 0) << what_;
      EXPECT_LE(maxUlps_, 1) << what_;
    }
  }
  // Returns whether the two doubles differ.
  bool Compare(double ours, double lib) {
    ++inputs_;
    if (Bits(ours) == Bits(lib)) return false;
    ++differ_;
    const int64_t ulps = UlpDistance(ours, lib);
    if (ulps > maxUlps_) maxUlps_ = ulps;
    if (kReferencePlatform && ulps > 1) ADD_FAILURE() << what_ << ": " << ours << " vs " << lib;
    return true;
  }
  void Kept(bool same) {
    if (!same) ++keptDiffer_;
  }

 private:
  const char* what_;
  long inputs_ = 0, differ_ = 0, keptDiffer_ = 0;
  int64_t maxUlps_ = 0;
};

// Exactly rounded values (from an exact reference), among them arguments on
// which glibc is one unit off and one that is the closest of all doubles to
// a multiple of pi/2.
TEST(PortableMath, KnownSinesAndCosines) {
  struct Case {
    double x, sin, cos;
  };
  const Case cases[] = {
      {0.5, 0x1.eaee8744b05fp-2, 0x1.c1528065b7d5p-1},
      {1.0, 0x1.aed548f090ceep-1, 0x1.14a280fb5068cp-1},
      {100.0, -0x1.03425b78c4db8p-1, 0x1.b981dbf665fdfp-1},
      {0x1.0c152382d7365p-1, 0x1.fffffffffffffp-2, 0x1.bb67ae8584cabp-1},  // the double nearest pi/6
      {0x1.921fb54442d18p+0, 1.0, 0x1.1a62633145c07p-54},                  // pi/2
      {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -1.0},                 // pi
      {-0x1.a4c22068820bp-3, -0x1.a1cdf8f64b6e3p-3, 0x1.f53b8125f2524p-1},
      {0x1.4cd70af8p-3, 0x1.4b6072ae25865p-3, 0x1.f940d499c8b59p-1},      // sine table entries
      {0x1.37a51f67p+0, 0x1.e05a70e33c6d5p-1, 0x1.626d73bc8994cp-2},
      {0x1.d5cd093dea2bcp+21, 0x1.c2569fa8aee1cp-1, 0x1.e73181d57f9c1p-2},
      {0x1.757dd9fd15045p+21, 0x1.a39d973a5a99dp-1, -0x1.255f11c1f29aap-1},   // the chorus's largest angle
      {-0x1.757ddap+21, -0x1.a3327a646cb2dp-1, -0x1.25f80af3c5507p-1},       // and its most negative
      {1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
      {6381956970095103.0 * 0x1p797, 1.0, -0x1.14ae72e6ba22fp-61},
  };
  for (const Case& c : cases) {
    for (const double sign : {1.0, -1.0}) {
      const double x = sign * c.x;
      EXPECT_EQ(Bits(PortableSin(x)), Bits(sign * c.sin)) << x;
      EXPECT_EQ(Bits(PortableCos(x)), Bits(c.cos)) << x;
      const SinCos both = PortableSinCos(x);
      EXPECT_EQ(Bits(both.sin), Bits(sign * c.sin)) << x;
      EXPECT_EQ(Bits(both.cos), Bits(c.cos)) << x;
    }
  }
  // Zeros keep their sign; below 2^-27 the sine is the argument and the
  // cosine 1; infinities and NaN give NaN.
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {0.0, -0.0, 1e-300, -4.9e-324, 0x1p-28, -0x1.fffffffffffffp-28}) {
    EXPECT_EQ(Bits(PortableSin(x)), Bits(x)) << x;
    EXPECT_EQ(PortableCos(x), 1.0) << x;
    EXPECT_EQ(Bits(PortableSinCos(x).sin), Bits(x)) << x;
  }
  for (const double x : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(PortableSin(x)) && std::isnan(PortableCos(x)) && std::isnan(PortableSinCos(x).cos)) << x;
  }
}

// Powers with exact or exactly rounded answers: the exact cases, powers of
// two, x^0.5 = sqrt(x), x^2 = x * x, x^-1 = 1 / x (each operation correctly
// rounded, and none of these has a result halfway between two doubles for a
// 53-bit x), two bytes on which glibc is one unit off, and the domain's ends.
TEST(PortableMath, KnownPowers) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double x : {1e-300, 0.5, 1.0, 3.0, 1e300}) EXPECT_EQ(PortablePow(x, 0.0), 1.0) << x;
  for (const double y : {-1e300, -2.5, 0.0, 7.0, 1e300}) EXPECT_EQ(PortablePow(1.0, y), 1.0) << y;
  for (int n = -1022; n <= 1023; n += 7) EXPECT_EQ(PortablePow(2.0, n), std::ldexp(1.0, n)) << n;
  EXPECT_EQ(PortablePow(kSemitone, (14 - 128) * 0.0078125), 0x1.e653924676d76p-1);  // detune byte 14
  EXPECT_EQ(PortablePow(kSemitone, (254 - 128) * static_cast<double>(0.1f)), 0x1.09071f6ed1176p+1);  // bend 254
  EXPECT_EQ(PortablePow(2.0, 1024.0), inf);
  EXPECT_EQ(PortablePow(0.5, 1100.0), 0.0);
  for (const double x : {0.0, -0.0, -2.0, inf, nan}) EXPECT_TRUE(std::isnan(PortablePow(x, 0.5))) << x;
  for (const double y : {inf, -inf, nan}) EXPECT_TRUE(std::isnan(PortablePow(2.0, y))) << y;

  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-300.0, 300.0);
  for (int i = 0; i < 20000 / kSampleDivisor; ++i) {
    // Random significands with the last bit set: 53 significant bits.
    const double x = std::exp2(exponent(random));
    const double odd = std::bit_cast<double>(std::bit_cast<uint64_t>(x) | 1u);
    ASSERT_EQ(PortablePow(odd, 0.5), std::sqrt(odd)) << odd;
    ASSERT_EQ(PortablePow(odd, 2.0), odd * odd) << odd;
    ASSERT_EQ(PortablePow(odd, -1.0), 1.0 / odd) << odd;
    ASSERT_EQ(PortablePow(odd, 1.0), odd) << odd;
  }
}

// Sine and cosine are odd and even, SinCos agrees with the two, and over
// every magnitude of argument the results lie within one unit of glibc's.
TEST(PortableMath, SinesOverAllMagnitudes) {
  Tally sines("sin, cos, |x| up to 2^1023");
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> significand(0.5, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 1024);
  for (int i = 0; i < 400000 / kSampleDivisor; ++i) {
    const double x = std::ldexp(significand(random), exponent(random)) * (i % 2 ? -1.0 : 1.0);
    const double s = PortableSin(x);
    const double c = PortableCos(x);
    ASSERT_EQ(Bits(PortableSin(-x)), Bits(-s)) << x;
    ASSERT_EQ(Bits(PortableCos(-x)), Bits(c)) << x;
    const SinCos both = PortableSinCos(x);
    ASSERT_EQ(Bits(both.sin), Bits(s)) << x;
    ASSERT_EQ(Bits(both.cos), Bits(c)) << x;
    sines.Compare(s, LibSin(x));
    sines.Compare(c, LibCos(x));
  }
}

// Every table entry formed with the portable functions: the sine table, the
// note table, the detune ratio of every byte (kept as a double and
// multiplied into every note's frequency as a float) and the pitch-bend
// factor of every byte.
TEST(PortableMath, EngineTablesAgreeWithTheLibrary) {
  {
    Tally sine("sine table");
    const double twoPiApprox = 6.28f;
    for (int j = 0; j <= kWaveTableLength; ++j) {
      const double x = static_cast<float>(j % kWaveTableLength) / 2048.0f * twoPiApprox;
      const double lib = LibSin(x);
      sine.Compare(PortableSin(x), lib);
      sine.Kept(Bits(WaveTable[kWaveSine][j]) == Bits(static_cast<float>(lib)));
    }
  }
  float notes[kNoteTableLength];
  FillNoteFrequencyTable(notes);
  {
    Tally note("note table");
    for (int i = 0; i < kNoteTableLength; ++i) {
      const double y = ((i & 15) + 12 * (i >> 4) - 1) * (1.0 / 12);
      const double lib = LibPow(2.0, y);
      note.Compare(PortablePow(2.0, y), lib);
      note.Kept(Bits(notes[i]) == Bits(static_cast<float>(lib * 16.3516)));
    }
  }
  {
    Tally detune("detune ratios x note frequencies");
    for (int b = 0; b < 256; ++b) {
      const double ratio = TwoOscillatorVoice::DetuneRatioOf(static_cast<uint8_t>(b));
      const double lib = LibPow(kSemitone, (b - 128) * TwoOscillatorVoice::kDetuneSemitonesPerStep);
      detune.Compare(ratio, lib);
      for (const float hz : notes) detune.Kept(static_cast<float>(hz * ratio) == static_cast<float>(hz * lib));
    }
  }
  {
    Tally bend("pitch-bend factors");
    const double bendSemitonesPerStep = 0.1f;  // the poly synth's
    for (int b = 0; b < 256; ++b) {
      const double y = (b - 128) * bendSemitonesPerStep;
      const double ours = PortablePow(kSemitone, y);
      const double lib = LibPow(kSemitone, y);
      bend.Compare(ours, lib);
      bend.Kept(static_cast<float>(ours) == static_cast<float>(lib));
    }
  }
}

// The chorus's LFO: the step of every rate byte with its sine and cosine,
// and the sines of counter x step for counters spread over the 32-bit range,
// at its ends and next to every multiple of pi/2 it reaches. Where a sine
// differs, the read slot it gives must not, for any depth byte.
TEST(PortableMath, ChorusAnglesAgreeWithTheLibrary) {
  constexpr double kRateToRadiansPerSecond = 0.2463992156862745;  // the chorus's
  const auto slot = [](double sine, int depth, int write) {
    return static_cast<int32_t>(write - (sine + 1.0) * depth + 88200.0);
  };
  Tally steps("chorus steps (sin and cos)");
  Tally angles("chorus angles");
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int32_t> anyCounter(INT32_MIN, INT32_MAX);
  const int32_t ends[] = {INT32_MIN, INT32_MAX, -1, 1};
  constexpr double kQuarterTurn = std::numbers::pi / 2;
  const int perRate = 16000 / kSampleDivisor;
  for (int rate = 1; rate < 256; ++rate) {
    const double step = static_cast<float>(rate * kRateToRadiansPerSecond * kInv44100);
    steps.Compare(PortableSin(step), LibSin(step));
    steps.Compare(PortableCos(step), LibCos(step));
    const double quarterTurns = 2147483648.0 * step / kQuarterTurn;  // reached by counters of either sign
    std::uniform_real_distribution<double> anyQuarterTurn(-quarterTurns, quarterTurns);
    for (int i = 0; i < perRate; ++i) {
      int32_t counter;
      if (i < 4) {
        counter = ends[i];
      } else if (i % 2) {
        counter = anyCounter(random);
      } else {
        const double near = std::nearbyint(anyQuarterTurn(random)) * kQuarterTurn / step;
        counter = static_cast<int32_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::nearbyint(near))));
      }
      const double x = counter * step;
      const double ours = PortableSin(x);
      const double lib = LibSin(x);
      if (!angles.Compare(ours, lib)) continue;
      bool same = true;
      for (int depth = 0; depth < 256; ++depth) {
        for (const int write : {0, 1, 44100, 88199}) same &= slot(ours, depth, write) == slot(lib, depth, write);
      }
      angles.Kept(same);
    }
  }
}

// The filter's coefficient float(sin(angle) + guard) for cutoffs over the
// synths' range and beyond (to the polynomial's limit): random cutoffs and
// runs of consecutive floats, which include those near the rounding
// boundaries of a float where the filter falls back to the exact sine.
TEST(PortableMath, FilterAnglesAgreeWithTheLibrary) {
  Tally coefficients("filter coefficients");
  int nearBoundary = 0;
  const auto check = [&](float cutoff) {
    const double angle = cutoff * kSvfCutoffToAngle;
    const double ours = PortableSin(angle);
    const double lib = LibSin(angle);
    coefficients.Compare(ours, lib);
    const float kept = SvfCoefficientExact(angle);
    coefficients.Kept(Bits(kept) == Bits(static_cast<float>(lib + kSvfGuard)));
    nearBoundary += static_cast<float>(ours * (1 - 0x1p-40) + kSvfGuard) != static_cast<float>(ours * (1 + 0x1p-40) + kSvfGuard);
  };
  const float top = static_cast<float>(kSvfPolynomialMaxAngle / kSvfCutoffToAngle);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<float> anyCutoff(0.0f, top);
  for (int i = 0; i < 2'000'000 / kSampleDivisor; ++i) check(anyCutoff(random));
  for (const float start : {1e-3f, 1.0f, 440.0f, 22050.0f, 44100.0f, 47000.0f}) {
    float cutoff = start;
    for (int i = 0; i < 200'000 / kSampleDivisor; ++i, cutoff = std::nextafter(cutoff, top)) check(cutoff);
  }
  std::printf("[ portable ] %d filter angles lie near a float's rounding boundary\n", nearBoundary);
  EXPECT_GT(nearBoundary, 40 / kSampleDivisor);
}

// Powers over wider ranges than the engine's: within one unit of glibc's.
TEST(PortableMath, PowersOverWideRanges) {
  Tally powers("pow, x in 2^[-30, 30], |y| < 20");
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> logX(-30.0, 30.0);
  std::uniform_real_distribution<double> anyY(-20.0, 20.0);
  for (int i = 0; i < 100000 / kSampleDivisor; ++i) {
    const double x = std::exp2(logX(random));
    const double y = i % 4 ? anyY(random) : anyY(random) * 1e-6;
    powers.Compare(PortablePow(x, y), LibPow(x, y));
  }
}

}  // namespace
}  // namespace kzt
