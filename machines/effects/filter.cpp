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

namespace {
bool AllZero(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] != 0.0f) return false;
  }
  return true;
}
}  // namespace

int Filter::Work(float* buf, int frames, float /*amp*/) {
  if (frames <= 0) return 1;
  const size_t end = 2 * static_cast<size_t>(frames);
  // A silent input block (+0 and -0 drive a step alike) lets the filters
  // settle on a state that a further step leaves as it is; from there on
  // every frame's output is the same pair.
  const bool silent = AllZero(buf, end);
  // Both channels through their own integrators side by side, the mode
  // chosen once.
  WithSvfMode(mode(), [&](auto m) {
    constexpr int kMode = decltype(m)::value;
    SvfLanes channels(leftSvf, rightSvf);
    for (size_t i = 0; i < end; i += 2) {
      const SvfLanes::Pair low = channels.low(), band = channels.band();
      channels.Step(SvfLanes::Load2(buf + i));
      const SvfLanes::Pair out = channels.Output<kMode>();
      SvfLanes::Store2(buf + i, out);
      if (silent && channels.Holds(low, band)) {
        for (i += 2; i < end; i += 2) SvfLanes::Store2(buf + i, out);
      }
    }
    channels.Store(leftSvf, rightSvf);
  });
  return 1;
}

}  // namespace kzt
