/*
 * Forms the filter coefficient from the portable sine and steps single samples in a run-time mode.
 */
#include "dsp/svf.h"

#include "dsp/portable_math.h"

namespace kzt {

float SvfCoefficientExact(double angle) { return static_cast<float>(PortableSin(angle) + kSvfGuard); }

float SvfStep(Svf& filter, float input, int mode) {
  // Stays the result in bypass modes, where the lambda never runs and the filter's state is
  // unchanged.
  float out = input;
  WithSvfMode(mode, [&](auto m) {
    out = SvfStepIn<decltype(m)::value>(filter.coefficient, filter.damping, filter.low, filter.high, filter.band,
                                        filter.spare, input);
    filter.notch = SvfNotchOf(filter);
  });
  return out;
}

}  // namespace kzt
