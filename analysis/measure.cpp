/*
 * Combines the separate loudness, sample and spectrum measurements into figures for a span or for
 * each bar. A Timeline turns bar numbers into frame ranges, and its final entry closes the last
 * bar, so there is one more entry than bars.
 */
#include "analysis/measure.h"

#include <algorithm>

namespace kzt::analysis {

Figures MeasureSpan(const StereoPcm& pcm, FrameSpan span) {
  Figures figures;
  figures.span = span;
  figures.loudness = MeasureLoudness(pcm, span);
  figures.samples = MeasureSamples(pcm, span);
  figures.spectrum = MeasureSpectrum(pcm, span, StandardBands());
  return figures;
}

int Timeline::BarAt(size_t frame) const {
  // The first start beyond the frame is one past its bar. With starts 0, 100, 200, 250, frame 100
  // finds index 2 and so bar 1; frame 250 would give 3 and is clamped to 2.
  const auto next = std::upper_bound(barStartFrame.begin(), barStartFrame.end(), frame);
  const int bar = static_cast<int>(next - barStartFrame.begin()) - 1;
  return std::clamp(bar, 0, std::max(0, barCount() - 1));
}

Timeline EvenTimeline(size_t frames, size_t framesPerBar) {
  Timeline timeline;
  // framesPerBar must be above zero for the loop to advance. 250 frames in bars of 100 give 0,
  // 100, 200 and the closing 250.
  for (size_t f = 0; f < frames; f += framesPerBar) timeline.barStartFrame.push_back(f);
  timeline.barStartFrame.push_back(frames);
  return timeline;
}

std::vector<BarFigures> MeasureBars(const StereoPcm& pcm, const Timeline& timeline, int firstBar, int lastBar) {
  // The meter runs from bar 0, so the short-term window at the end of the
  // first bar asked for holds what came before it.
  std::vector<FrameSpan> spans;
  for (int b = 0; b <= lastBar; ++b) spans.push_back(timeline.Bars(b, b));
  const std::vector<SpanLoudness> loudness = MeasureLoudnessPerSpan(pcm, spans);
  std::vector<BarFigures> bars;
  // Spans start at bar 0, so the bar number indexes both lists; the result's entry 0 is firstBar.
  for (int b = firstBar; b <= lastBar; ++b) bars.push_back({loudness[b], MeasureLevel(pcm, spans[b])});
  return bars;
}

}  // namespace kzt::analysis
