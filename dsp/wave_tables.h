#pragma once
#include <cstdint>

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

// Six single-cycle waveforms of 2048 entries; built once by BuildWaveTables
// and read-only afterwards.
extern float WaveTable[kWaveRowCount][kWaveTableLength];

// Fills all six rows, row 0 first. The noise row draws from the engine's
// random generator in whatever state it is in (unseeded at engine set-up).
void BuildWaveTables();

// Linear interpolation of row `row` at `phase` cycles (any sign), plus the
// denormal guard. Rows above 5 read as the silent row 5. Phases whose index
// would leave the 32-bit range are first reduced to their place within the
// cycle; every phase below 2^20 cycles in magnitude is read unchanged.
float WaveAt(float phase, int row);

// 255 note frequencies indexed by note byte (octave << 4 | semitone).
void FillNoteFrequencyTable(float* table);

}  // namespace kzt
