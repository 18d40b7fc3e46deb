#pragma once
// A stereo filter's block stepped in lanes: both channels through their own
// integrators side by side, or two stereo filters' blocks in lockstep. Each
// lane performs exactly the operations of its own filter's step (see
// SvfLanes).
#include <cstddef>

#include "dsp/svf_lanes.h"

namespace kzt {

// Internal linkage, as the filter's own loops had: each file that steps
// filters gets its own copy, compiled for its callers alone.
namespace {

// Both channels through their own integrators side by side, in one mode. In
// a silent block (+0 and -0 drive a step alike) the filters may settle on a
// state that a further step leaves as it is; from there on every frame's
// output is the same pair.
template <int Mode, bool kSilent>
inline void FilterFrames(SvfLanes& channels, float* buf, size_t end) {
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
inline void FilterTwo(SvfLanes& first, SvfLanes& second, float* firstBuf, float* secondBuf, size_t end) {
  for (size_t i = 0; i < end; i += 2) {
    first.StepFrame<FirstMode>(firstBuf + i);
    second.StepFrame<SecondMode>(secondBuf + i);
  }
}
}  // namespace

}  // namespace kzt
