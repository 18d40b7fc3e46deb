#pragma once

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

// Clears low, high and band; coefficients, notch and spare stay.
void SvfReset(Svf& filter);
// Sets coefficient and damping; the integrators are left alone.
void SvfSetup(Svf& filter, float cutoff, float resonance);
// One sample. Mode 0 (and any mode above 5) returns the input untouched.
float SvfStep(Svf& filter, float input, int mode);

}  // namespace kzt
