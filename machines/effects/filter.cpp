#include "machines/effects/filter.h"

#include <cstddef>

namespace kzt {
namespace {
constexpr double kCutoffByteToHz = 172.94117647058823;   // 44100 / 255
constexpr double kResonanceByteToUnit = 0.00392156862745098;  // 1 / 255
}  // namespace

Filter::Filter(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Filter::Tick() {
  const uint8_t* row = pattern.NextRow();
  if (row == nullptr) return;
  ApplyRowBytes(row, params.data(), kRowLength);
  // A mode change alone recomputes nothing.
  if (row[kCutoff] != kNoChange || row[kResonance] != kNoChange) {
    FilterSetup(static_cast<float>(cutoff() * kCutoffByteToHz),
                static_cast<float>(resonance() * kResonanceByteToUnit));
  }
}

void Filter::FilterSetup(float cutoffHz, float resonanceUnit) {
  SvfSetup(leftSvf, cutoffHz, resonanceUnit);
  rightSvf.coefficient = leftSvf.coefficient;
  rightSvf.damping = leftSvf.damping;
}

int Filter::Work(float* buf, int frames, float /*amp*/) {
  if (frames <= 0) return 1;
  const int svfMode = mode();
  for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
    buf[i] = SvfStep(leftSvf, buf[i], svfMode);
    buf[i + 1] = SvfStep(rightSvf, buf[i + 1], svfMode);
  }
  return 1;
}

}  // namespace kzt
