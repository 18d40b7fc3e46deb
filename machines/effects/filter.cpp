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
  // Both channels through their own integrators, the mode chosen once.
  WithSvfMode(mode(), [&](auto m) {
    constexpr int kMode = decltype(m)::value;
    const double coefficient = leftSvf.coefficient;
    const double damping = leftSvf.damping;
    const double rightCoefficient = rightSvf.coefficient;
    const double rightDamping = rightSvf.damping;
    float lowL = leftSvf.low, highL = leftSvf.high, bandL = leftSvf.band;
    float lowR = rightSvf.low, highR = rightSvf.high, bandR = rightSvf.band;
    const float spareL = leftSvf.spare, spareR = rightSvf.spare;
    for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
      buf[i] = SvfStepIn<kMode>(coefficient, damping, lowL, highL, bandL, spareL, buf[i]);
      buf[i + 1] = SvfStepIn<kMode>(rightCoefficient, rightDamping, lowR, highR, bandR, spareR, buf[i + 1]);
    }
    leftSvf.low = lowL, leftSvf.high = highL, leftSvf.band = bandL;
    rightSvf.low = lowR, rightSvf.high = highR, rightSvf.band = bandR;
    leftSvf.notch = SvfNotchOf(leftSvf);
    rightSvf.notch = SvfNotchOf(rightSvf);
  });
  return 1;
}

}  // namespace kzt
