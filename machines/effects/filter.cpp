#include "machines/effects/filter.h"

#include <cstddef>

#include "dsp/constants.h"
#include "dsp/svf_lanes.h"

namespace kzt {

Filter::Filter(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Filter::Tick() {
  const uint8_t* row = pattern.NextRow();
  if (row == nullptr) return;
  ApplyRowBytes(row, params.data(), kRowLength);
  // A mode change alone recomputes nothing.
  if (row[kCutoff] != kNoChange || row[kResonance] != kNoChange) {
    FilterSetup(static_cast<float>(cutoff() * kEffectCutoffHzPerByte), static_cast<float>(resonance() * kInv255));
  }
}

void Filter::FilterSetup(float cutoffHz, float resonanceUnit) {
  SvfSetup(leftSvf, cutoffHz, resonanceUnit);
  rightSvf.coefficient = leftSvf.coefficient;
  rightSvf.damping = leftSvf.damping;
}

int Filter::Work(float* buf, int frames, float /*amp*/) {
  if (frames <= 0) return 1;
  // Both channels through their own integrators side by side, the mode
  // chosen once.
  WithSvfMode(mode(), [&](auto m) {
    constexpr int kMode = decltype(m)::value;
    SvfLanes channels(leftSvf, rightSvf);
    for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
      channels.Step(SvfLanes::Load2(buf + i));
      SvfLanes::Store2(buf + i, channels.Output<kMode>());
    }
    channels.Store(leftSvf, rightSvf);
  });
  return 1;
}

}  // namespace kzt
