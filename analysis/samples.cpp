/*
 * Reduces a span of stereo samples to peak, level, clipping and stereo figures. Samples are
 * interleaved, so frame f sits at 2 * f (left) and 2 * f + 1 (right). Plain sums are gathered in
 * integer sample units and scaled to full scale at the end; an empty span gives NaN for the
 * averages instead of a division by zero.
 */
#include "analysis/samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kzt::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zero is caught before the logarithm and reported as minus infinity.
double ToDb(double amplitude) {
  return amplitude > 0 ? 20 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

}  // namespace

SampleFigures MeasureSamples(const StereoPcm& pcm, FrameSpan span) {
  SampleFigures figures;
  int peak = 0;
  // The peak needs a pass of its own, since the main loop counts the samples that equal it.
  // Widening to int first keeps the magnitude of -32768 at 32768.
  for (size_t i = 2 * span.begin; i < 2 * span.end; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm.samples[i])));
  double sum[2] = {0, 0};
  double sumLeftRight = 0, squares[2] = {0, 0}, mid = 0, side = 0;
  int runValue[2] = {0, 0};
  size_t runLength[2] = {0, 0};
  for (size_t f = span.begin; f < span.end; ++f) {
    const int16_t* s = pcm.samples.data() + 2 * f;
    bool near = false, atPeak = false;
    for (int c = 0; c < 2; ++c) {
      const int x = s[c];
      const int magnitude = std::abs(x);
      if (magnitude == peak && peak > 0) {
        ++figures.peakSamples;
        atPeak = true;
      }
      if (x == 32767 || x == -32768) ++figures.fullScaleSamples;
      if (magnitude >= kNearFullScale) {
        ++figures.nearFullScaleSamples;
        near = true;
      }
      sum[c] += x;
      squares[c] += static_cast<double>(x) * x;
      // A run counts once, when it reaches its third sample.
      if (magnitude >= kFlatRunLevel && runLength[c] > 0 && x == runValue[c]) {
        // With 32000 in frames 10 to 13, the count rises at frame 12 and frame 10 is stored; frame
        // 13 only lengthens the run.
        if (++runLength[c] == kFlatRunLength) {
          ++figures.flatRuns;
          figures.flatRunsAt.push_back(f - (kFlatRunLength - 1));
        }
      } else {
        // A different value starts a new run of one; quiet samples land here too.
        runValue[c] = x;
        runLength[c] = 1;
      }
    }
    // A frame is listed once even when both channels qualify, while the sample counts above take
    // both.
    if (near) figures.nearFullScaleAt.push_back(f);
    if (atPeak) figures.peakAt.push_back(f);
    sumLeftRight += static_cast<double>(s[0]) * s[1];
    const double m = 0.5 * (s[0] + s[1]), d = 0.5 * (s[0] - s[1]);
    mid += m * m;
    side += d * d;
  }
  const double frames = static_cast<double>(span.frames());
  figures.samplePeakDbfs = ToDb(peak / kFullScale);
  for (int c = 0; c < 2; ++c) figures.dcOffset[c] = frames > 0 ? sum[c] / frames / kFullScale : kNaN;
  // A channel that is silent while the other is not shares nothing with it.
  if (squares[0] > 0 && squares[1] > 0) {
    figures.correlation = sumLeftRight / std::sqrt(squares[0] * squares[1]);
  } else {
    figures.correlation = squares[0] + squares[1] > 0 ? 0.0 : kNaN;
  }
  if (mid > 0 && side > 0) {
    figures.sideToMidDb = 10 * std::log10(side / mid);
  } else if (mid + side > 0) {
    // One of the two is zero here: mid alone gives minus infinity, side alone plus infinity.
    figures.sideToMidDb = (mid > 0 ? -1 : 1) * std::numeric_limits<double>::infinity();
  } else {
    figures.sideToMidDb = kNaN;
  }
  // The mean runs over both channels, so a signal in one channel alone reads about 3 dB below that
  // channel's own level.
  figures.rmsDbfs = frames > 0 ? ToDb(std::sqrt((squares[0] + squares[1]) / (2 * frames)) / kFullScale) : kNaN;
  return figures;
}

SpanLevel MeasureLevel(const StereoPcm& pcm, FrameSpan span) {
  int peak = 0;
  double squares = 0;
  for (size_t i = 2 * span.begin; i < 2 * span.end; ++i) {
    const int x = pcm.samples[i];
    peak = std::max(peak, std::abs(x));
    squares += static_cast<double>(x) * x;
  }
  const double count = 2.0 * static_cast<double>(span.frames());
  return {ToDb(peak / kFullScale), count > 0 ? ToDb(std::sqrt(squares / count) / kFullScale) : kNaN};
}

// Values are already relative to full scale, so no scaling takes place.
SpanLevel MeasureLevel(const float* interleaved, size_t frames) {
  double peak = 0, squares = 0;
  for (size_t i = 0; i < 2 * frames; ++i) {
    const double x = interleaved[i];
    peak = std::max(peak, std::fabs(x));
    squares += x * x;
  }
  return {ToDb(peak), frames > 0 ? ToDb(std::sqrt(squares / (2.0 * frames))) : kNaN};
}

}  // namespace kzt::analysis
