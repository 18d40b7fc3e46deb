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
    channels.StepFrame<Mode, /*kShortChain=*/true>(buf + i);
    if constexpr (kSilent) {
      if (channels.Holds(low, band)) {
        const SvfLanes::Pair out = channels.Output<Mode>();
        for (i += 2; i < end; i += 2) SvfLanes::Store2(buf + i, out);
      }
    }
  }
}

// Two filters' blocks stepped in lockstep, each through its own pair of
// lanes with its own guard test, exactly as FilterFrames<Mode, false> steps
// it alone; the two independent chains overlap, so they take little more
// time than one.
template <int FirstMode, int SecondMode>
void FilterTwo(SvfLanes& first, SvfLanes& second, float* firstBuf, float* secondBuf, size_t end) {
  for (size_t i = 0; i < end; i += 2) {
    first.StepFrame<FirstMode>(firstBuf + i);
    second.StepFrame<SecondMode>(secondBuf + i);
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

int Filter::WorkPair(Filter& second, float* buf, float* secondBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  // Two silent blocks may each take the settled-filter shortcut, which runs
  // per machine; they, empty ones and modes that step nothing go through each
  // machine's own Work. A silent block beside a sounding one is stepped in
  // full: stepping a settled filter gives what the shortcut gives, and the
  // pair costs about what one filter costs alone.
  if (frames <= 0 || !Steps() || !second.Steps() || (AllZeroSamples(buf, end) && AllZeroSamples(secondBuf, end))) {
    Work(buf, frames, 1.0f);
    second.Work(secondBuf, frames, 1.0f);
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
