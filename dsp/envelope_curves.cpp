#include "dsp/envelope_curves.h"

#include <cmath>

#include "dsp/random.h"

namespace kzt {

uint16_t FourthRootCurve[kCurveLength];
uint16_t CubicCurve[kCurveLength];
NoiseTable NoiseBuffer;
uint32_t NoiseIndex = 0;

void BuildEnvelopeCurves() {
  for (int i = 0; i < kCurveLength; ++i) {
    const double x = i * (1.0 / 2048);
    FourthRootCurve[i] = static_cast<uint16_t>(static_cast<int>((1 - std::sqrt(std::sqrt(x))) * 65535));
    CubicCurve[i] = static_cast<uint16_t>(static_cast<int>((1 - x * x * x) * 65535));
  }
}

void BuildNoiseBuffer(uint32_t seed) {
  NoiseIndex = 0;
  SeedRandom(seed);
  for (int i = 0; i < kNoiseBufferLength; ++i) {
    NoiseBuffer.draws[i] = static_cast<uint16_t>(NextRandom());
  }
}

}  // namespace kzt
