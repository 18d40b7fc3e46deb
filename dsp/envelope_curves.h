#pragma once
#include <cstdint>
#include <limits>

namespace kzt {

inline constexpr int kCurveLength = 2048;
inline constexpr int kNoiseBufferLength = 1 << 20;

// Two falling 16-bit curves: (1 - x^(1/4)) and (1 - x^3), scaled by 65535.
// Built once, before the program's main begins; read-only from then on.
struct CurveSet {
  CurveSet();
  uint16_t fourthRoot[kCurveLength];
  uint16_t cubic[kCurveLength];
};
extern const CurveSet SharedCurves;
inline const uint16_t (&FourthRootCurve)[kCurveLength] = SharedCurves.fourthRoot;
inline const uint16_t (&CubicCurve)[kCurveLength] = SharedCurves.cubic;

// 2^20 uniform values in 0..1, read in order through a noise index that each
// engine keeps (NextNoise). Value i is r / 32767, formed as r x (1 / 32767 as
// a 32-bit float) in double precision and rounded to a float, with r the
// i-th 15-bit draw of the generator seeded with `seed`. The table keeps r
// (2 MiB instead of 4) and forms the float, always the same one, when a value
// is read.
class NoiseTable {
 public:
  explicit NoiseTable(uint32_t seed);
  float operator[](uint32_t index) const { return static_cast<float>(draws[index] * kScale); }

  static constexpr double kScale = 3.0518509e-05f;  // 1 / 32767 as a 32-bit float
  uint16_t draws[kNoiseBufferLength];
};
// The engine's noise: seed 0, built once before main, read-only afterwards.
extern const NoiseTable NoiseBuffer;

// Value of the curve blend at position x (0 = start, >= 1 = run out, giving
// 0). Only the low 16 bits of shape count: 0 is the cubic curve, 65535 the
// fourth-root curve. A staircase of 2048 steps, no interpolation.
// The step of the staircase that CurveAt reads at position x, or -1 once the
// curve has run out: CurveAt(x, shape) depends on x only through this value,
// so a caller may keep a value derived from it until the step changes.
inline int CurveStepAt(float x) {
  if (!(x < 1.0f)) return -1;
  const int i = static_cast<int>(x * 2048.0f);
  return i < 0 ? 0 : i;
}

// For a position that only rises from one that reads `step`, the smallest
// position that reads another step: (step + 1) / 2048 (exact) for steps 0 to
// 2047, +infinity for a run-out curve (-1).
inline float CurveStepEnd(int step) {
  return step < 0 ? std::numeric_limits<float>::infinity() : static_cast<float>(step + 1) / 2048.0f;
}

// True when CurveStepAt reads -1 at x and at every position reached from x
// by adding `step` any number of times (each sum rounded to a float): a run
// out or NaN position stays so unless the step is negative.
inline bool CurveStaysRunOut(float x, double step) { return CurveStepAt(x) == -1 && !(step < 0.0); }

inline float CurveAt(float x, int shape) {
  if (!(x < 1.0f)) return 0.0f;  // run out (NaN counts as run out too)
  int i = static_cast<int>(x * 2048.0f);
  if (i < 0) i = 0;  // no caller passes a negative position; read the start
  const uint32_t s = static_cast<uint32_t>(shape) & 65535u;
  const uint32_t p = (static_cast<uint32_t>(CubicCurve[i]) * (65535u - s)) >> 16;
  const uint32_t q = (static_cast<uint32_t>(FourthRootCurve[i]) * s) >> 16;
  return static_cast<float>((p + q) * (1.0 / 65535));
}

// The index after `index` in the noise buffer, wrapping at 2^20.
inline uint32_t NextNoiseIndex(uint32_t index) { return (index + 1) & (kNoiseBufferLength - 1); }

// Advances `noiseIndex` (an engine's place in the noise), then returns the
// entry there.
inline float NextNoise(uint32_t& noiseIndex) {
  noiseIndex = NextNoiseIndex(noiseIndex);
  return NoiseBuffer[noiseIndex];
}

}  // namespace kzt
