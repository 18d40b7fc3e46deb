#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "dsp/build_options.h"
#include "dsp/constants.h"

namespace kzt {

// Output selector of SvfStep. Modes above 5 act as bypass.
enum SvfMode : int {
  kSvfBypass = 0,
  kSvfLowPass = 1,
  kSvfHighPass = 2,
  kSvfBandPass = 3,
  kSvfNotch = 4,
  kSvfSpare = 5,
};

// Two-integrator state-variable filter; seven 32-bit fields in this order.
struct Svf {
  float coefficient = 0.0f;  // sin(cutoff * pi / 88200)
  float damping = 0.0f;      // 1 - resonance
  float low = 0.0f;          // first integrator, low-pass output
  float high = 0.0f;         // high-pass output of the last step
  float band = 0.0f;         // second integrator, band-pass output
  float notch = 0.0f;        // notch output of the last step
  float spare = 1.0f;        // mode 5 output; never written after construction
};

// pi / 88200 formed in single precision: one unit in the last place above the
// float nearest to pi / 88200, used in a double-precision product.
inline constexpr double kSvfCutoffToAngle = 3.5618967e-05f;
inline constexpr double kSvfGuard = kDenormalGuard;
// Doubles at least this large in magnitude are unchanged by adding the guard.
inline constexpr double kSvfGuardFreeMagnitude = 1.0 / (1 << 20);

// Clears low, high and band; coefficients, notch and spare stay.
inline void SvfReset(Svf& filter) {
  filter.low = 0.0f;
  filter.high = 0.0f;
  filter.band = 0.0f;
}

// The coefficient for `angle` radians, formed with the portable sine (the
// same on every platform): sin(angle) + guard rounded to a float.
float SvfCoefficientExact(double angle);

// Angles up to this bound (cutoffs up to about 49 kHz, beyond every synth's
// 22 050 + 25 500 Hz) take the polynomial in SvfCoefficient.
inline constexpr double kSvfPolynomialMaxAngle = 1.75;

// SvfCoefficientExact(angle) bit for bit, mostly without the portable sine.
// For 0 <= angle <= 1.75 the Taylor polynomial of the sine up to the x^17
// term is within 3.5e-13 x sin(angle) of the true sine (the series
// alternates with falling terms, so the error is below the first term left
// out, x^19 / 19!); its rounding errors and those of the portable sine (below
// one unit in the last place) add a few 1e-16 x sin(angle). The bound used,
// 2^-40 x a (about 9.1e-13 x a), covers all of that with room to spare.
inline float SvfCoefficient(double angle) {
  if (!kSvfSinePolynomial || !(angle >= 0.0 && angle <= kSvfPolynomialMaxAngle)) return SvfCoefficientExact(angle);
  const double y = angle * angle;
  const double series =
      -1.0 / 6 +
      y * (1.0 / 120 +
           y * (-1.0 / 5040 +
                y * (1.0 / 362880 +
                     y * (-1.0 / 39916800 +
                          y * (1.0 / 6227020800 + y * (-1.0 / 1307674368000 + y * (1.0 / 355687428096000)))))));
  const double a = angle + angle * y * series;
  const double bound = a * 0x1p-40;
  // The portable sine lies in [a - bound, a + bound]; adding the guard and
  // rounding to a float are both monotonic, so when both ends round to the
  // same float the portable sine rounds to it too. Otherwise (about one
  // angle in 2^15) the portable sine decides.
  const float below = static_cast<float>((a - bound) + kSvfGuard);
  const float above = static_cast<float>((a + bound) + kSvfGuard);
  if (below != above) [[unlikely]] return SvfCoefficientExact(angle);
  return below;
}

// The coefficient for a cutoff in Hz, and the damping for `resonance`.
inline float SvfCutoffCoefficient(float cutoff) { return SvfCoefficient(cutoff * kSvfCutoffToAngle); }
inline float SvfDamping(float resonance) { return static_cast<float>(1.0 - resonance + kSvfGuard); }

// Sets coefficient and damping; the integrators are left alone.
inline void SvfSetup(Svf& filter, float cutoff, float resonance) {
  filter.coefficient = SvfCutoffCoefficient(cutoff);
  filter.damping = SvfDamping(resonance);
}

// Coefficients already formed, each kept with its cutoff in a slot that the
// caller chooses. A synth's notes sweep their cutoffs through the same steps
// again and again, and the coefficient is a function of the cutoff alone, so
// a slot per envelope step spares most of the sine: a slot answers when its
// cutoff is the one asked for, and otherwise takes the new one. For one
// thread at a time (a machine's voices share one).
class SvfCoefficientMemo {
 public:
  static constexpr int kSlots = 2049;  // one per envelope curve step, and one for a run-out curve

  SvfCoefficientMemo() {
    for (uint32_t& key : keys_) key = kNoKey;
  }

  // SvfCutoffCoefficient(cutoff); `slot` is 0..kSlots - 1.
  float Of(int slot, float cutoff) {
    uint32_t key;
    std::memcpy(&key, &cutoff, sizeof key);
    if (keys_[slot] == key) return coefficients_[slot];
    const float coefficient = SvfCutoffCoefficient(cutoff);
    // NaN cutoffs are not kept: kNoKey is one of them.
    if (cutoff == cutoff) {
      keys_[slot] = key;
      coefficients_[slot] = coefficient;
    }
    return coefficient;
  }

 private:
  static constexpr uint32_t kNoKey = 0xFFFFFFFFu;  // a NaN pattern
  uint32_t keys_[kSlots];
  float coefficients_[kSlots];
};

// SvfSetup that skips the sine when cutoff and resonance equal those of the
// previous call through the same cache (a cutoff following a stepped envelope
// repeats for many frames), taking the coefficient from slot `memoSlot` of
// `memo` when one is given. The cache belongs to one filter; NaN in it means
// "nothing cached" (a NaN cutoff never matches either).
struct SvfSetupCache {
  float cutoff = NAN;
  float resonance = NAN;
};
inline void SvfSetupCached(Svf& filter, SvfSetupCache& cache, float cutoff, float resonance,
                           SvfCoefficientMemo* memo = nullptr, int memoSlot = 0) {
  if (cutoff == cache.cutoff && resonance == cache.resonance) return;
  filter.coefficient = memo != nullptr ? memo->Of(memoSlot, cutoff) : SvfCutoffCoefficient(cutoff);
  filter.damping = SvfDamping(resonance);
  // -0 and +0 compare equal and give the same coefficient, as sin(+-0) + guard
  // rounds to the guard either way.
  cache.cutoff = cutoff;
  cache.resonance = resonance;
}

// The notch output formed from the filter's current low and high outputs.
inline float SvfNotchOf(const Svf& filter) {
  return static_cast<float>(static_cast<double>(filter.low) + filter.high + kSvfGuard);
}

// One step of the filter equations on integrators that the caller keeps (in
// registers inside a loop), returning the output of `Mode` (1..5). The notch
// field is not maintained: call SvfNotchOf once after the last step.
template <int Mode>
inline float SvfStepIn(double coefficient, double damping, float& low, float& high, float& band, float spare,
                       float input) {
  static_assert(Mode >= kSvfLowPass && Mode <= kSvfSpare);
  const double oldBand = band;
  const double drive = damping * (input + kSvfGuard);
  // The guard changes a double only when the value is below about 2^-24 in
  // magnitude (below that, 1e-24 reaches half a unit in the last place).
  // The step is formed first without the three guards on the integrator
  // chain, which shortens the chain from one sample to the next; when all
  // three values are clearly larger, each guarded sum equals the unguarded
  // value and the results are identical. Otherwise the step is formed again
  // with the guards. A NaN fails its comparison and so takes the guarded
  // path. The three comparisons are combined without branching (a minimum
  // through std::min was compiled into stores and loads).
  double l = low + coefficient * oldBand;
  double h = drive - l - damping * oldBand;
  double b = oldBand + coefficient * h;
  const bool guardFree = (std::fabs(l) >= kSvfGuardFreeMagnitude) & (std::fabs(h) >= kSvfGuardFreeMagnitude) &
                         (std::fabs(b) >= kSvfGuardFreeMagnitude);
  if (!guardFree) [[unlikely]] {
    l = low + coefficient * oldBand + kSvfGuard;
    h = drive - l - damping * oldBand + kSvfGuard;
    b = oldBand + coefficient * h + kSvfGuard;
  }
  low = static_cast<float>(l);
  high = static_cast<float>(h);
  band = static_cast<float>(b);
  if constexpr (Mode == kSvfLowPass) return low;
  if constexpr (Mode == kSvfHighPass) return high;
  if constexpr (Mode == kSvfBandPass) return band;
  if constexpr (Mode == kSvfNotch) return static_cast<float>(static_cast<double>(low) + high + kSvfGuard);
  if constexpr (Mode == kSvfSpare) return spare;
}

// The template argument of a voice loop that reads its filter mode at run
// time: one loop for every mode, where the build does not compile a copy
// per mode (kLoopPerFilterMode in dsp/build_options.h).
inline constexpr int kSvfRuntimeMode = -1;

// SvfStepIn with the output of `mode` (1..5) chosen at run time: the step
// is the same for every mode, which only picks an output.
inline float SvfStepInMode(int mode, double coefficient, double damping, float& low, float& high, float& band,
                           float spare, float input) {
  SvfStepIn<kSvfLowPass>(coefficient, damping, low, high, band, spare, input);
  switch (mode) {
    case kSvfHighPass: return high;
    case kSvfBandPass: return band;
    case kSvfNotch: return static_cast<float>(static_cast<double>(low) + high + kSvfGuard);
    case kSvfSpare: return spare;
    default: return low;
  }
}

// One sample. Mode 0 (and any mode above 5) returns the input untouched.
float SvfStep(Svf& filter, float input, int mode);

// Whether filter mode `mode` steps the filter (1..5); the others pass the
// signal by.
inline bool SvfModeSteps(int mode) { return mode >= kSvfLowPass && mode <= kSvfSpare; }

// Calls `body` with std::integral_constant<int, mode> for modes 1..5, so a
// loop can be compiled once per mode; returns false (calling nothing) for
// the bypass modes.
template <typename Body>
inline bool WithSvfMode(int mode, Body&& body) {
  switch (mode) {
    case kSvfLowPass: body(std::integral_constant<int, kSvfLowPass>{}); return true;
    case kSvfHighPass: body(std::integral_constant<int, kSvfHighPass>{}); return true;
    case kSvfBandPass: body(std::integral_constant<int, kSvfBandPass>{}); return true;
    case kSvfNotch: body(std::integral_constant<int, kSvfNotch>{}); return true;
    case kSvfSpare: body(std::integral_constant<int, kSvfSpare>{}); return true;
    default: return false;
  }
}

// WithSvfMode for a voice loop: where the build compiles a loop per filter
// mode, the same; otherwise `body` gets kSvfRuntimeMode for every mode
// (bypass modes too) and the result is true.
template <bool PerMode = kLoopPerFilterMode, typename Body>
inline bool WithSvfLoopMode(int mode, Body&& body) {
  if constexpr (PerMode) {
    return WithSvfMode(mode, body);
  } else {
    body(std::integral_constant<int, kSvfRuntimeMode>{});
    return true;
  }
}

}  // namespace kzt
