#pragma once
// Figures read straight from the samples: peaks, samples at the ceiling,
// flat-topped runs, DC offset, stereo correlation and width.
#include <cstddef>
#include <vector>

#include "analysis/pcm.h"

namespace kzt::analysis {

// |x| at or above this is "near full scale": -0.1 dBFS.
inline constexpr int kNearFullScale = 32392;
// A run of kFlatRunLength or more equal samples at or above this |x| in one
// channel is a flattened (clipped) top.
inline constexpr int kFlatRunLevel = 30000;
inline constexpr int kFlatRunLength = 3;

struct SampleFigures {
  double samplePeakDbfs = 0;             // -inf for silence
  size_t peakSamples = 0;                // samples whose |x| is the peak: many show a ceiling
  std::vector<size_t> peakAt;            // frame of each (none in silence)
  size_t fullScaleSamples = 0;           // 32767 or -32768
  size_t nearFullScaleSamples = 0;       // |x| >= kNearFullScale
  std::vector<size_t> nearFullScaleAt;   // frame of each such sample
  size_t flatRuns = 0;
  std::vector<size_t> flatRunsAt;        // first frame of each run
  double dcOffset[2] = {0, 0};           // mean of each channel, full scale 1
  double correlation = 0;                // NaN when both channels are silent
  double sideToMidDb = 0;                // -inf without side, +inf without mid, NaN in silence
  double rmsDbfs = 0;                    // both channels, -inf for silence
};

SampleFigures MeasureSamples(const StereoPcm& pcm, FrameSpan span);

// Peak and RMS level of a span in dBFS, -inf for silence.
struct SpanLevel {
  double peakDbfs = 0;
  double rmsDbfs = 0;
};
SpanLevel MeasureLevel(const StereoPcm& pcm, FrameSpan span);
// The same for interleaved float samples where 1.0 is full scale.
SpanLevel MeasureLevel(const float* interleaved, size_t frames);

}  // namespace kzt::analysis
