#pragma once
// Loudness after EBU R128 / ITU-R BS.1770, measured by libebur128; the
// loudness range after EBU Tech 3342 from libebur128's short-term loudness
// read every 100 ms (the library's own range reads it once a second).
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

// The loudness range (LU) of short-term loudness values (LUFS) taken every
// 100 ms: values above -70 LUFS and no more than 20 LU under their power
// mean, from the 10th to the 95th percentile. 0 when none pass the gates.
double LoudnessRange(std::vector<double> shortTermLufs);

// Loudness of consecutive spans (bars) of one recording.
struct SpanLoudness {
  double lufs = 0;            // the span alone, ungated
  double shortTermLufs = 0;   // the 3 s window ending with the span
};

// `spans` must follow one another without gaps.
std::vector<SpanLoudness> MeasureLoudnessPerSpan(const StereoPcm& pcm, const std::vector<FrameSpan>& spans);

}  // namespace kzt::analysis
