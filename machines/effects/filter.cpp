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
// Both channels through their own integrators side by side, in one mode. In
// a silent block (+0 and -0 drive a step alike) the filters may settle on a
// state that a further step leaves as it is; from there on every frame's
// output is the same pair.
template <int Mode, bool kSilent>
void FilterFrames(SvfLanes& channels, float* buf, size_t end) {
  for (size_t i = 0; i < end; i += 2) {
    const SvfLanes::Pair low = channels.low(), band = channels.band();
    channels.Step(SvfLanes::Load2(buf + i));
    const SvfLanes::Pair out = channels.Output<Mode>();
    SvfLanes::Store2(buf + i, out);
    if constexpr (kSilent) {
      if (channels.Holds(low, band)) {
        for (i += 2; i < end; i += 2) SvfLanes::Store2(buf + i, out);
      }
    }
  }
}
}  // namespace

int Filter::Work(float* buf, int frames, float /*amp*/) {
  if (frames <= 0) return 1;
  const size_t end = 2 * static_cast<size_t>(frames);
  const bool silent = AllZeroSamples(buf, end);
  WithSvfMode(mode(), [&](auto m) {
    constexpr int kMode = decltype(m)::value;
    SvfLanes channels(leftSvf, rightSvf);
    if (silent) {
      FilterFrames<kMode, true>(channels, buf, end);
    } else {
      FilterFrames<kMode, false>(channels, buf, end);
    }
    channels.Store(leftSvf, rightSvf);
  });
  return 1;
}

}  // namespace kzt
