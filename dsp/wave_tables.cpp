#include "dsp/wave_tables.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/constants.h"
#include "dsp/portable_math.h"
#include "dsp/random.h"

namespace kzt {

const WaveTableSet SharedWaveTables;

WaveTableSet::WaveTableSet() {
  float (&WaveTable)[kWaveRowCount][kWaveRowLength] = narrow;
  const double twoPiApprox = 6.28f;  // the 32-bit float 6.2800002, not 2*pi
  for (int j = 0; j < kWaveTableLength; ++j) {
    const float x = static_cast<float>(j) / 2048.0f;  // exact
    WaveTable[kWaveSine][j] = static_cast<float>(PortableSin(x * twoPiApprox));
  }
  for (int j = 0; j < kWaveTableLength; ++j) {
    WaveTable[kWaveSquare][j] = j < 1024 ? 1.0f : -1.0f;
  }
  for (int j = 0; j < kWaveTableLength; ++j) {
    const float x = static_cast<float>(j) / 2048.0f;
    WaveTable[kWaveSaw][j] = static_cast<float>(x - 0.5);
  }
  Random random;  // unseeded
  const double noiseScale = 6.1037019e-05f;  // 2 / 32767 as a 32-bit float
  for (int j = 0; j < kWaveTableLength; ++j) {
    const int r = random.Next();
    WaveTable[kWaveNoise][j] = static_cast<float>(r * noiseScale - 1.0);
  }
  for (int j = 0; j < kWaveTableLength; ++j) {
    const double u = j * (1.0 / 1024);
    WaveTable[kWaveTriangle][j] = static_cast<float>(j <= 1024 ? u - 0.5 : (2 - u) - 0.5);
  }
  for (int j = 0; j < kWaveTableLength; ++j) {
    WaveTable[kWaveSilence][j] = 0.0f;
  }
  for (float* row : WaveTable) row[kWaveTableLength] = row[0];
  for (int r = 0; r < kWaveRowCount; ++r) {
    for (int j = 0; j < kWaveRowLength; ++j) wide[r][j] = WaveTable[r][j];
  }
}

double WaveMixAt(const float* table1, const float* table2, double phase1, double phase2, double level1,
                 double level2) {
  return static_cast<double>(WaveAtRow(table1, static_cast<float>(phase1))) * level1 +
         static_cast<double>(WaveAtRow(table2, static_cast<float>(phase2))) * level2;
}

float ReduceWavePosition(float position) {
  // Beyond +-2^31 the truncation to an index is undefined; such a position is
  // reduced to its place within the table (exact, as such floats are
  // multiples of 256 entries). Infinite or NaN positions read entry 0.
  return std::isfinite(position) ? std::fmod(position, 2048.0f) : 0.0f;
}

void FillNoteFrequencyTable(float* table) {
  // Formed once; every synth takes a copy.
  static const std::array<float, kNoteTableLength> notes = [] {
    std::array<float, kNoteTableLength> out{};
    for (int i = 0; i < kNoteTableLength; ++i) {
      const int e = (i & 15) + 12 * (i >> 4) - 1;
      out[i] = static_cast<float>(PortablePow(2.0, e * (1.0 / 12)) * 16.3516);
    }
    return out;
  }();
  std::copy(notes.begin(), notes.end(), table);
}

}  // namespace kzt
