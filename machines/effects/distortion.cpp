#include "machines/effects/distortion.h"

#include <cstddef>

namespace kzt {
namespace {
constexpr double kDriveToGain = 0.0392156862745098;  // 10 / 255
// 1 / 255 rounded to single precision: the threshold scale is a float constant.
constexpr double kClipLevelToThreshold = 0.003921568859368563;
}  // namespace

Distortion::Distortion(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Distortion::Tick() {
  if (const uint8_t* row = pattern.NextRow()) ApplyRowBytes(row, params.data(), kRowLength);
}

int Distortion::Work(float* buf, int frames, float amp) {
  const float gain = static_cast<float>(1.0 + drive() * kDriveToGain);
  const float threshold = static_cast<float>(clipLevel() * kClipLevelToThreshold);
  const float negThreshold = -threshold;
  if (frames <= 0) return 1;

  const double ampD = amp;
  const size_t samples = 2 * static_cast<size_t>(frames);
  for (size_t i = 0; i < samples; ++i) {
    double v = (buf[i] / ampD) * gain;
    if (v > threshold) v = threshold;
    if (v < negThreshold) v = negThreshold;
    buf[i] = static_cast<float>(v * ampD);
  }
  return 1;
}

}  // namespace kzt
