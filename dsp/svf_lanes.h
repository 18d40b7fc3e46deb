#pragma once
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/svf.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzt {

// True when every sample is +0 or -0: a silent block, in which filters fed
// through SvfLanes may settle (see SvfLanes::Holds).
inline bool AllZeroSamples(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] != 0.0f) return false;
  }
  return true;
}

// Two independent state-variable filters stepped together, one per lane of a
// pair of doubles (the two channels of a stereo filter, or two bands fed the
// same sample). Each lane performs exactly the operations of SvfStepIn, in
// the same order and precision, so each filter's results are bit for bit
// those of stepping it alone; the two chains simply run side by side. The
// integrators are held as the doubles of their 32-bit values; the high-pass
// value is kept unrounded and rounded where it is read, which gives the same
// float and spares the rounding when only low and band are needed.
class SvfLanes {
 public:
#if defined(__SSE2__)
  using Pair = __m128d;
  static Pair Make(double lane0, double lane1) { return _mm_set_pd(lane1, lane0); }
  static Pair Splat(double both) { return _mm_set1_pd(both); }
  static double Lane0(Pair v) { return _mm_cvtsd_f64(v); }
  static double Lane1(Pair v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  // Both lanes of two consecutive floats (a stereo frame), widened.
  static Pair Load2(const float* p) {
    return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
  }
  // Two consecutive doubles (16-byte aligned).
  static Pair Load(const double* p) { return _mm_load_pd(p); }
  static Pair Mul(Pair a, Pair b) { return _mm_mul_pd(a, b); }
  // Each lane rounded to a 32-bit float and widened again.
  static Pair Round(Pair v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
  // Stores both lanes, whose values are already 32-bit floats, as two floats.
  static void Store2(float* p, Pair v) { _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v))); }
#else
  struct Pair {
    double v[2];
  };
  static Pair Make(double lane0, double lane1) { return Pair{{lane0, lane1}}; }
  static Pair Splat(double both) { return Pair{{both, both}}; }
  static double Lane0(Pair p) { return p.v[0]; }
  static double Lane1(Pair p) { return p.v[1]; }
  static Pair Load2(const float* p) { return Pair{{p[0], p[1]}}; }
  static Pair Load(const double* p) { return Pair{{p[0], p[1]}}; }
  static Pair Mul(Pair a, Pair b) { return Lanes([&](int k) { return a.v[k] * b.v[k]; }); }
  static Pair Round(Pair v) {
    return Lanes([&](int k) { return static_cast<double>(static_cast<float>(v.v[k])); });
  }
  static void Store2(float* p, Pair v) {
    p[0] = static_cast<float>(v.v[0]);
    p[1] = static_cast<float>(v.v[1]);
  }
#endif

  // The values of one step before they are taken as the new state.
  struct Trial {
    Pair low, high, band;
  };

  SvfLanes(const Svf& lane0, const Svf& lane1)
      : coefficient_(Make(lane0.coefficient, lane1.coefficient)),
        damping_(Make(lane0.damping, lane1.damping)),
        low_(Make(lane0.low, lane1.low)),
        high_(Make(lane0.high, lane1.high)),
        band_(Make(lane0.band, lane1.band)),
        spare_(Make(lane0.spare, lane1.spare)) {}

  // Writes the integrators and outputs back, with notch formed from them as
  // SvfNotchOf does. Lanes that share one Svf write it twice, alike.
  void Store(Svf& lane0, Svf& lane1) const {
    const Pair high = Round(high_);
    lane0.low = static_cast<float>(Lane0(low_));
    lane0.high = static_cast<float>(Lane0(high));
    lane0.band = static_cast<float>(Lane0(band_));
    lane0.notch = SvfNotchOf(lane0);
    lane1.low = static_cast<float>(Lane1(low_));
    lane1.high = static_cast<float>(Lane1(high));
    lane1.band = static_cast<float>(Lane1(band_));
    lane1.notch = SvfNotchOf(lane1);
  }

  // The step formed without the three guards on the integrator chain, as
  // SvfStepIn first forms it; `input` holds the lanes' 32-bit inputs widened.
  Trial Unguarded(Pair input) const {
    const Pair drive = Mul(damping_, Add(input, Splat(kSvfGuard)));
    const Pair l = Add(low_, Mul(coefficient_, band_));
    const Pair h = Sub(Sub(drive, l), Mul(damping_, band_));
    return Trial{l, h, Add(band_, Mul(coefficient_, h))};
  }
  // The step formed with every guard.
  Trial Guarded(Pair input) const {
    const Pair g = Splat(kSvfGuard);
    const Pair drive = Mul(damping_, Add(input, g));
    const Pair l = Add(Add(low_, Mul(coefficient_, band_)), g);
    const Pair h = Add(Sub(Sub(drive, l), Mul(damping_, band_)), g);
    return Trial{l, h, Add(Add(band_, Mul(coefficient_, h)), g)};
  }
  // Per lane, the smallest magnitude of the trial's three values.
  static Pair SmallestMagnitude(const Trial& t) { return Min(Min(Abs(t.low), Abs(t.high)), Abs(t.band)); }
  static Pair Smaller(Pair a, Pair b) { return Min(a, b); }
  // True when, in both lanes, the values behind `smallest` are large enough
  // that adding a guard changes none of them: the unguarded trial is then the
  // guarded one. (A NaN is passed over by the minimum, and adding a guard to
  // a NaN leaves it as it is.)
  static bool GuardFree(Pair smallest) {
#if defined(__SSE2__)
    return _mm_movemask_pd(_mm_cmpge_pd(smallest, Splat(kSvfGuardFreeMagnitude))) == 3;
#else
    return smallest.v[0] >= kSvfGuardFreeMagnitude && smallest.v[1] >= kSvfGuardFreeMagnitude;
#endif
  }
  // Takes the trial as the new state: low and band rounded to 32-bit floats.
  void Commit(const Trial& t) {
    low_ = Round(t.low);
    high_ = t.high;
    band_ = Round(t.band);
  }

  // True when, in both lanes, the trial is guard-free (see GuardFree) and
  // low and band lie below 2^127 in magnitude (so not NaN or infinite
  // either): then both round to normal floats, which CommitInRange does
  // without the conversions. `smallest` is SmallestMagnitude(t), or smaller.
  static bool InRange(const Trial& t, Pair smallest) {
#if defined(__SSE2__)
    const Pair largest = Splat(kRoundInRangeLimit);
    const __m128d fits = _mm_and_pd(_mm_cmplt_pd(Abs(t.low), largest), _mm_cmplt_pd(Abs(t.band), largest));
    return _mm_movemask_pd(_mm_and_pd(fits, _mm_cmpge_pd(smallest, Splat(kSvfGuardFreeMagnitude)))) == 3;
#else
    return GuardFree(smallest) && std::fabs(t.low.v[0]) < kRoundInRangeLimit &&
           std::fabs(t.low.v[1]) < kRoundInRangeLimit && std::fabs(t.band.v[0]) < kRoundInRangeLimit &&
           std::fabs(t.band.v[1]) < kRoundInRangeLimit;
#endif
  }
  // Commit for a trial that InRange accepts: the same values.
  void CommitInRange(const Trial& t) {
    low_ = RoundInRange(t.low);
    high_ = t.high;
    band_ = RoundInRange(t.band);
  }

  // Coefficients for the next steps (a filter swept from frame to frame).
  void SetCoefficients(Pair coefficients) { coefficient_ = coefficients; }

  // One step of both filters.
  void Step(Pair input) {
    if constexpr (!kUnguardedSvfSteps) {
      Commit(Guarded(input));
      return;
    }
    Trial t = Unguarded(input);
    if (!GuardFree(SmallestMagnitude(t))) [[unlikely]] t = Guarded(input);
    Commit(t);
  }

  // The same step, for filters whose steps follow one another with nothing
  // to overlap them: the rounding of low and band, which the next step
  // waits for, is done on the bit patterns where it can (CommitInRange).
  // Where other work fills the wait, Step is quicker: it issues fewer
  // operations.
  void StepOnShortChain(Pair input) {
    if constexpr (!kUnguardedSvfSteps) {
      Step(input);
      return;
    }
    Trial t = Unguarded(input);
    const Pair smallest = SmallestMagnitude(t);
    if (InRange(t, smallest)) [[likely]] {
      CommitInRange(t);
      return;
    }
    if (!GuardFree(smallest)) t = Guarded(input);
    Commit(t);
  }

  // One step of both filters on a stereo frame (lane 0 left, lane 1 right),
  // the frame overwritten in place with the output of `Mode`.
  template <int Mode, bool kShortChain = false>
  [[gnu::always_inline]] void StepFrame(float* frame) {
    if constexpr (kShortChain) {
      StepOnShortChain(Load2(frame));
    } else {
      Step(Load2(frame));
    }
    Store2(frame, Output<Mode>());
  }

  // True when the integrators hold exactly the bits of `low` and `band`. A
  // step is a function of the integrators and the input alone, so once a
  // step with a given input leaves them as they were, every further step
  // with that input does too, with the same outputs.
  bool Holds(Pair low, Pair band) const {
#if defined(__SSE2__)
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_castpd_si128(low), _mm_castpd_si128(low_)),
                                       _mm_cmpeq_epi32(_mm_castpd_si128(band), _mm_castpd_si128(band_)));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(&low, &low_, sizeof(Pair)) == 0 && std::memcmp(&band, &band_, sizeof(Pair)) == 0;
#endif
  }

  // The output of `Mode` (1..5) of the last step, as the doubles of 32-bit
  // floats.
  template <int Mode>
  Pair Output() const {
    static_assert(Mode >= kSvfLowPass && Mode <= kSvfSpare);
    if constexpr (Mode == kSvfLowPass) return low_;
    if constexpr (Mode == kSvfHighPass) return Round(high_);
    if constexpr (Mode == kSvfBandPass) return band_;
    if constexpr (Mode == kSvfSpare) return spare_;
    if constexpr (Mode == kSvfNotch) return Round(Add(Add(low_, Round(high_)), Splat(kSvfGuard)));
  }

  // Magnitudes below this bound round to finite floats; with the guard-free
  // bound below them, to normal ones.
  static constexpr double kRoundInRangeLimit = 0x1p127;

  // Each lane rounded to a 32-bit float (to nearest, ties to even) as Round
  // does, for lanes whose magnitude lies in [2^-126, 2^127) or is 0: the 29
  // low bits of the double's significand are rounded away on its bit
  // pattern, a carry moving on into the exponent. Integer operations that
  // hold up a chain of filter steps for a few cycles where the two
  // conversions take about ten.
  static Pair RoundInRange(Pair v) {
#if defined(__SSE2__)
    const __m128i bits = _mm_castpd_si128(v);
    const __m128i keptLowest = _mm_and_si128(_mm_srli_epi64(bits, 29), _mm_set1_epi64x(1));
    const __m128i rounded = _mm_add_epi64(_mm_add_epi64(bits, _mm_set1_epi64x(0x0FFFFFFF)), keptLowest);
    return _mm_castsi128_pd(_mm_and_si128(rounded, _mm_set1_epi64x(~int64_t{0x1FFFFFFF})));
#else
    return Round(v);
#endif
  }

  Pair low() const { return low_; }
  Pair high() const { return Round(high_); }
  Pair band() const { return band_; }

 private:
#if defined(__SSE2__)
  static Pair Add(Pair a, Pair b) { return _mm_add_pd(a, b); }
  static Pair Sub(Pair a, Pair b) { return _mm_sub_pd(a, b); }
  static Pair Min(Pair a, Pair b) { return _mm_min_pd(a, b); }
  static Pair Abs(Pair v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }
#else
  template <typename Op>
  static Pair Lanes(Op op) {
    return Pair{{op(0), op(1)}};
  }
  static Pair Add(Pair a, Pair b) { return Lanes([&](int k) { return a.v[k] + b.v[k]; }); }
  static Pair Sub(Pair a, Pair b) { return Lanes([&](int k) { return a.v[k] - b.v[k]; }); }
  static Pair Min(Pair a, Pair b) { return Lanes([&](int k) { return a.v[k] < b.v[k] ? a.v[k] : b.v[k]; }); }
  static Pair Abs(Pair v) { return Lanes([&](int k) { return std::fabs(v.v[k]); }); }
#endif

  Pair coefficient_;
  Pair damping_;
  Pair low_;
  Pair high_;
  Pair band_;
  Pair spare_;
};

}  // namespace kzt
