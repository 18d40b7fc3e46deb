#pragma once
#include <cmath>
#include <cstdint>

#include "dsp/constants.h"

namespace kzt {

inline constexpr int kWaveTableLength = 2048;
inline constexpr int kWaveRowCount = 6;
inline constexpr int kNoteTableLength = 255;

enum WaveRow : int {
  kWaveSine = 0,
  kWaveSquare = 1,
  kWaveSaw = 2,
  kWaveNoise = 3,
  kWaveTriangle = 4,
  kWaveSilence = 5,
};

// Each row holds its 2048 entries followed by a copy of entry 0, so that an
// entry and the one after it in the cycle sit next to each other in memory.
inline constexpr int kWaveRowLength = kWaveTableLength + 1;

// The six single-cycle waveforms of 2048 entries, and the same rows widened
// to double, for readers that interpolate in double precision: an entry and
// the next one come in one load, with no conversion. Built once, before the
// program's main begins, and read-only from then on, so any number of
// engines on any threads share them.
struct WaveTableSet {
  WaveTableSet();
  float narrow[kWaveRowCount][kWaveRowLength];
  double wide[kWaveRowCount][kWaveRowLength];
};
extern const WaveTableSet SharedWaveTables;

// The rows by wave number: sine, square, saw, noise (the first 2048 draws of
// the unseeded random generator), triangle, silence.
inline const float (&WaveTable)[kWaveRowCount][kWaveRowLength] = SharedWaveTables.narrow;
inline const double (&WaveTableWide)[kWaveRowCount][kWaveRowLength] = SharedWaveTables.wide;

// The widened copy of a row that WaveRow returns.
inline const double* WideRowOf(const float* row) {
  return WaveTableWide[(row - WaveTable[0]) / kWaveRowLength];
}

// The table of row `row`; rows above 5 read as the silent row 5.
inline const float* WaveRow(int row) {
  return WaveTable[static_cast<unsigned>(row) <= kWaveSilence ? row : kWaveSilence];
}

// Phases whose table index would leave the 32-bit range (and infinite or NaN
// ones) reduced as WaveAt describes. Out of line: no song comes near it.
float ReduceWavePosition(float position);

// Linear interpolation of `table` (a WaveRow) at `phase` cycles, plus the
// denormal guard.
inline float WaveAtRow(const float* table, float phase) {
  float p = phase * 2048.0f;
  if (!(std::fabs(p) < 2147483648.0f)) [[unlikely]] p = ReduceWavePosition(p);
  const int i = static_cast<int>(p);
  const double a = table[i & 2047];
  const double b = table[(i + 1) & 2047];
  const double t = static_cast<double>(p) - i;
  const float v = static_cast<float>(a + (b - a) * t);
  return v + kDenormalGuard;
}

// WaveAtRow(table1, phase1) x level1 + WaveAtRow(table2, phase2) x level2,
// each read widened to double: the mix of a voice's two oscillators. Out of
// line, for the phases that the voices' inlined reading leaves to it.
double WaveMixAt(const float* table1, const float* table2, double phase1, double phase2, double level1,
                 double level2);

// Linear interpolation of row `row` at `phase` cycles (any sign), plus the
// denormal guard. Rows above 5 read as the silent row 5. Phases whose index
// would leave the 32-bit range are first reduced to their place within the
// cycle; every phase below 2^20 cycles in magnitude is read unchanged.
inline float WaveAt(float phase, int row) { return WaveAtRow(WaveRow(row), phase); }

// 255 note frequencies indexed by note byte (octave << 4 | semitone).
void FillNoteFrequencyTable(float* table);

}  // namespace kzt
