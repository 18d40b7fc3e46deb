#pragma once
#include <cstdint>

namespace kzt {

inline constexpr int kCurveLength = 2048;
inline constexpr int kNoiseBufferLength = 1 << 20;

// Two falling 16-bit curves: (1 - x^(1/4)) and (1 - x^3), scaled by 65535.
extern uint16_t FourthRootCurve[kCurveLength];
extern uint16_t CubicCurve[kCurveLength];

// 2^20 uniform values in 0..1 handed out by NextNoise through one shared index.
extern float NoiseBuffer[kNoiseBufferLength];
extern uint32_t NoiseIndex;

void BuildEnvelopeCurves();

// Value of the curve blend at position x (0 = start, >= 1 = run out, giving
// 0). Only the low 16 bits of shape count: 0 is the cubic curve, 65535 the
// fourth-root curve. A staircase of 2048 steps, no interpolation.
float CurveAt(float x, int shape);

// Seeds the engine's generator, fills the noise buffer, resets NoiseIndex.
void BuildNoiseBuffer(uint32_t seed);

// Advances NoiseIndex (wrapping at 2^20), then returns the entry there.
inline float NextNoise() {
  NoiseIndex = (NoiseIndex + 1) & (kNoiseBufferLength - 1);
  return NoiseBuffer[NoiseIndex];
}

}  // namespace kzt
