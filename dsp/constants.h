#pragma once

namespace kzt {

// Added at fixed points of the signal path (wave lookup, filter equations,
// delay and chorus lines) so that decaying signals never become denormal.
inline constexpr float kDenormalGuard = 1e-24f;

inline constexpr int kSampleRate = 44100;

// 32-bit float constants shared by several machines.
inline constexpr float kInv255f = 1.0f / 255.0f;         // 0.00392156886
inline constexpr float kInv256f = 1.0f / 256.0f;
inline constexpr float kInv44100f = 1.0f / 44100.0f;     // 2.26757365e-05
inline constexpr float kInv88200f = 1.0f / 88200.0f;     // 1.13378683e-05
inline constexpr float kSynthCutoffScaleHz = 86.4705887f; // 22 050 / 255
// Double-precision constants.
inline constexpr double kInv255 = 0.00392156862745098;
inline constexpr double kInv44100 = 0.000022675736961451248;
// Effect cutoffs: byte x 44 100 / 255 Hz, in double (Filter) and rounded to
// float (Equalizer).
inline constexpr double kEffectCutoffHzPerByte = 172.94117647058823;
inline constexpr float kEffectCutoffHzPerBytef = 172.94117647058823f;  // 172.941177368
static_assert(static_cast<double>(kEffectCutoffHzPerBytef) == 172.94117736816406);
static_assert(static_cast<double>(kInv255f) == 0.003921568859368563);
inline constexpr double kSemitone = 1.0594630943592953;  // 2^(1/12)

}  // namespace kzt
