#include "machines/effects/filter.h"

#include <cstddef>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/stereo_filter_lanes.h"

namespace kzt {

Filter::Filter(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Filter::Tick() {
  const uint8_t* row = pattern.ApplyNextRow(params.data(), kRowLength);
  if (row == nullptr) return;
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

int Filter::Work(float* buf, int frames) {
  if (frames <= 0) return 1;
  const size_t end = 2 * static_cast<size_t>(frames);
  const bool silent = kSettledFilterShortcut && AllZeroSamples(buf, end);
  WithSvfMode(mode(), [&](auto m) {
    constexpr int kMode = decltype(m)::value;
    SvfLanes channels(leftSvf, rightSvf);
    if constexpr (!kSettledFilterShortcut) {
      FilterFrames<kMode, false>(channels, buf, end);
    } else if (silent) {
      FilterFrames<kMode, true>(channels, buf, end);
    } else {
      FilterFrames<kMode, false>(channels, buf, end);
    }
    channels.Store(leftSvf, rightSvf);
  });
  return 1;
}

int Filter::WorkPair(Filter& second, float* buf, float* secondBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  // Two silent blocks may each take the settled-filter shortcut, which runs
  // per machine; they, empty ones and modes that step nothing go through each
  // machine's own Work. A silent block beside a sounding one is stepped in
  // full: stepping a settled filter gives what the shortcut gives, and the
  // pair costs about what one filter costs alone.
  if (frames <= 0 || !Steps() || !second.Steps() || (AllZeroSamples(buf, end) && AllZeroSamples(secondBuf, end))) {
    Work(buf, frames);
    second.Work(secondBuf, frames);
    return 1;
  }
  WithSvfMode(mode(), [&](auto m) {
    WithSvfMode(second.mode(), [&](auto n) {
      SvfLanes channels(leftSvf, rightSvf);
      SvfLanes secondChannels(second.leftSvf, second.rightSvf);
      FilterTwo<decltype(m)::value, decltype(n)::value>(channels, secondChannels, buf, secondBuf, end);
      channels.Store(leftSvf, rightSvf);
      secondChannels.Store(second.leftSvf, second.rightSvf);
    });
  });
  return 1;
}

}  // namespace kzt
