#pragma once
// Every figure of a span of a recording, and the bars and sections a
// recording is divided into.
#include <string>
#include <vector>

#include "analysis/loudness.h"
#include "analysis/pcm.h"
#include "analysis/samples.h"
#include "analysis/spectrum.h"

namespace kzt::analysis {

struct Figures {
  FrameSpan span;
  LoudnessFigures loudness;
  SampleFigures samples;
  SpectrumFigures spectrum;  // StandardBands()
};

Figures MeasureSpan(const StereoPcm& pcm, FrameSpan span);

// A named run of bars, both ends included.
struct Section {
  std::string name;
  int firstBar = 0;
  int lastBar = 0;
};

// Bar b covers frames [barStartFrame[b], barStartFrame[b + 1]).
struct Timeline {
  std::vector<size_t> barStartFrame;  // bar count + 1 entries
  std::vector<long long> barStartTick;  // ticks, when the recording was rendered from a module
  std::vector<Section> sections;
  int barCount() const { return barStartFrame.empty() ? 0 : static_cast<int>(barStartFrame.size()) - 1; }
  FrameSpan Bars(int first, int last) const { return {barStartFrame[first], barStartFrame[last + 1]}; }
  // The bar holding `frame` (the last bar for frames past the end).
  int BarAt(size_t frame) const;
};

// Bars of `framesPerBar` frames (the last one shorter) over `frames`.
Timeline EvenTimeline(size_t frames, size_t framesPerBar);

struct BarFigures {
  SpanLoudness loudness;
  SpanLevel level;
};
std::vector<BarFigures> MeasureBars(const StereoPcm& pcm, const Timeline& timeline, int firstBar, int lastBar);

}  // namespace kzt::analysis
