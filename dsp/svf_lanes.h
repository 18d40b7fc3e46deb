#pragma once
#include <cmath>

#include "dsp/svf.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzt {

// Two independent state-variable filters stepped together, one per lane of a
// pair of doubles (the two channels of a stereo filter, or two bands fed the
// same sample). Each lane performs exactly the operations of SvfStepIn, in
// the same order and precision, so each filter's results are bit for bit
// those of stepping it alone; the two chains simply run side by side. The
// integrators are held as the doubles of their 32-bit values.
class SvfLanes {
 public:
#if defined(__SSE2__)
  using Pair = __m128d;
  static Pair Make(double lane0, double lane1) { return _mm_set_pd(lane1, lane0); }
  static double Lane0(Pair v) { return _mm_cvtsd_f64(v); }
  static double Lane1(Pair v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  // Both lanes of two consecutive floats (a stereo frame), widened.
  static Pair Load2(const float* p) {
    return _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))));
  }
  // Stores both lanes, whose values are already 32-bit floats, as two floats.
  static void Store2(float* p, Pair v) { _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(_mm_cvtpd_ps(v))); }
#else
  struct Pair {
    double v[2];
  };
  static Pair Make(double lane0, double lane1) { return Pair{{lane0, lane1}}; }
  static double Lane0(Pair p) { return p.v[0]; }
  static double Lane1(Pair p) { return p.v[1]; }
  static Pair Load2(const float* p) { return Pair{{p[0], p[1]}}; }
  static void Store2(float* p, Pair v) {
    p[0] = static_cast<float>(v.v[0]);
    p[1] = static_cast<float>(v.v[1]);
  }
#endif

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
    lane0.low = static_cast<float>(Lane0(low_));
    lane0.high = static_cast<float>(Lane0(high_));
    lane0.band = static_cast<float>(Lane0(band_));
    lane0.notch = SvfNotchOf(lane0);
    lane1.low = static_cast<float>(Lane1(low_));
    lane1.high = static_cast<float>(Lane1(high_));
    lane1.band = static_cast<float>(Lane1(band_));
    lane1.notch = SvfNotchOf(lane1);
  }

  // One step of both filters; `input` holds the lanes' 32-bit inputs widened.
  void Step(Pair input) {
#if defined(__SSE2__)
    const __m128d g = _mm_set1_pd(kSvfGuard);
    const __m128d drive = _mm_mul_pd(damping_, _mm_add_pd(input, g));
    // First without the guards on the integrator chain, as SvfStepIn does;
    // again with them when a value is small enough for a guard to count.
    __m128d l = _mm_add_pd(low_, _mm_mul_pd(coefficient_, band_));
    __m128d h = _mm_sub_pd(_mm_sub_pd(drive, l), _mm_mul_pd(damping_, band_));
    __m128d b = _mm_add_pd(band_, _mm_mul_pd(coefficient_, h));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d large = _mm_set1_pd(kSvfGuardFreeMagnitude);
    const __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(_mm_and_pd(l, magnitude), large),
                                             _mm_cmpge_pd(_mm_and_pd(h, magnitude), large)),
                                  _mm_cmpge_pd(_mm_and_pd(b, magnitude), large));
    if (_mm_movemask_pd(ok) != 3) [[unlikely]] {
      l = _mm_add_pd(_mm_add_pd(low_, _mm_mul_pd(coefficient_, band_)), g);
      h = _mm_add_pd(_mm_sub_pd(_mm_sub_pd(drive, l), _mm_mul_pd(damping_, band_)), g);
      b = _mm_add_pd(_mm_add_pd(band_, _mm_mul_pd(coefficient_, h)), g);
    }
    low_ = RoundToFloat(l);
    high_ = RoundToFloat(h);
    band_ = RoundToFloat(b);
#else
    for (int k = 0; k < 2; ++k) {
      float low = static_cast<float>(low_.v[k]), high = static_cast<float>(high_.v[k]),
            band = static_cast<float>(band_.v[k]);
      SvfStepIn<kSvfLowPass>(coefficient_.v[k], damping_.v[k], low, high, band, 0.0f,
                             static_cast<float>(input.v[k]));
      low_.v[k] = low;
      high_.v[k] = high;
      band_.v[k] = band;
    }
#endif
  }

  // The output of `Mode` (1..5) of the last step, as the doubles of 32-bit
  // floats.
  template <int Mode>
  Pair Output() const {
    static_assert(Mode >= kSvfLowPass && Mode <= kSvfSpare);
    if constexpr (Mode == kSvfLowPass) return low_;
    if constexpr (Mode == kSvfHighPass) return high_;
    if constexpr (Mode == kSvfBandPass) return band_;
    if constexpr (Mode == kSvfSpare) return spare_;
    if constexpr (Mode == kSvfNotch) {
#if defined(__SSE2__)
      return RoundToFloat(_mm_add_pd(_mm_add_pd(low_, high_), _mm_set1_pd(kSvfGuard)));
#else
      return Make(static_cast<float>(low_.v[0] + high_.v[0] + kSvfGuard),
                  static_cast<float>(low_.v[1] + high_.v[1] + kSvfGuard));
#endif
    }
  }

  Pair low() const { return low_; }
  Pair high() const { return high_; }
  Pair band() const { return band_; }

 private:
#if defined(__SSE2__)
  // Each lane rounded to a 32-bit float and widened again.
  static __m128d RoundToFloat(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
#endif

  Pair coefficient_;
  Pair damping_;
  Pair low_;
  Pair high_;
  Pair band_;
  Pair spare_;
};

}  // namespace kzt
