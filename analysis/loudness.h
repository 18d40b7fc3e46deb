#pragma once
// Loudness after EBU R128 / ITU-R BS.1770, measured by libebur128.
#include <vector>

#include "analysis/pcm.h"

namespace kzt::analysis {

// Figures of one span. A value that does not exist (the integrated loudness
// of silence, the range of a span shorter than one short-term window) is NaN.
struct LoudnessFigures {
  double integratedLufs = 0;
  double rangeLu = 0;
  double truePeakDbtp = 0;
};

LoudnessFigures MeasureLoudness(const StereoPcm& pcm, FrameSpan span);

// Loudness of consecutive spans (bars) of one recording.
struct SpanLoudness {
  double lufs = 0;            // the span alone, ungated
  double shortTermLufs = 0;   // the 3 s window ending with the span
};

// `spans` must follow one another without gaps.
std::vector<SpanLoudness> MeasureLoudnessPerSpan(const StereoPcm& pcm, const std::vector<FrameSpan>& spans);

}  // namespace kzt::analysis
