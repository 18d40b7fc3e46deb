#include "analysis/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kzt::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Loudness is -0.691 dB plus the K-weighted mean square in dB.
constexpr double kLoudnessOffset = 0.691;
// Frames handed to the meter per call.
constexpr size_t kChunkFrames = 1 << 16;

struct MeterDeleter {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

Meter OpenMeter(int sampleRate, int mode) {
  return Meter(ebur128_init(2, static_cast<unsigned long>(sampleRate), mode));
}

void Feed(ebur128_state* meter, const StereoPcm& pcm, FrameSpan span) {
  for (size_t f = span.begin; f < span.end;) {
    const size_t n = std::min(kChunkFrames, span.end - f);
    ebur128_add_frames_short(meter, pcm.samples.data() + 2 * f, n);
    f += n;
  }
}

// The meter reports silence as minus infinity; that has no loudness.
double Finite(double value) { return std::isfinite(value) ? value : kNaN; }

}  // namespace

double LoudnessRange(std::vector<double> shortTerm) {
  constexpr double kAbsoluteGateLufs = -70.0;
  constexpr double kRelativeGateLu = -20.0;
  std::erase_if(shortTerm, [](double lufs) { return !(lufs > kAbsoluteGateLufs); });
  if (shortTerm.empty()) return 0.0;
  // The relative gate: 20 LU under the power mean of what passed the absolute one.
  double power = 0;
  for (double lufs : shortTerm) power += std::pow(10.0, lufs / 10);
  const double gate = 10 * std::log10(power / static_cast<double>(shortTerm.size())) + kRelativeGateLu;
  std::erase_if(shortTerm, [gate](double lufs) { return lufs < gate; });
  std::sort(shortTerm.begin(), shortTerm.end());
  // The 10th and the 95th percentile by nearest rank: the p-th percentile of
  // n readings is the one at rank round(p * n), counted from 1. This is the
  // rank other R128 meters take; counting from 0 on n - 1 readings instead
  // moves the low end one reading up on long fades, about 0.2 LU there.
  const double count = static_cast<double>(shortTerm.size());
  const auto atRank = [&](double share) {
    const size_t rank = static_cast<size_t>(count * share + 0.5);
    return shortTerm[std::clamp<size_t>(rank, 1, shortTerm.size()) - 1];
  };
  return atRank(0.95) - atRank(0.10);
}

LoudnessFigures MeasureLoudness(const StereoPcm& pcm, FrameSpan span) {
  LoudnessFigures figures{kNaN, kNaN, kNaN};
  if (span.frames() == 0) return figures;
  Meter meter = OpenMeter(pcm.sampleRate, EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
  if (!meter) return figures;
  // Fed in 100 ms steps; from the first full window on, the short-term
  // loudness after every step is one value of the range.
  const size_t windowFrames = static_cast<size_t>(pcm.sampleRate) * 3;
  std::vector<double> shortTerm;
  for (size_t step = 1, fed = 0; fed < span.frames(); ++step) {
    const size_t upTo = std::min(span.frames(), step * static_cast<size_t>(pcm.sampleRate) / 10);
    Feed(meter.get(), pcm, {span.begin + fed, span.begin + upTo});
    fed = upTo;
    double value;
    if (fed == step * static_cast<size_t>(pcm.sampleRate) / 10 && fed >= windowFrames &&
        ebur128_loudness_shortterm(meter.get(), &value) == EBUR128_SUCCESS) {
      shortTerm.push_back(value);
    }
  }
  double value;
  if (ebur128_loudness_global(meter.get(), &value) == EBUR128_SUCCESS) figures.integratedLufs = Finite(value);
  // A span shorter than one short-term window has no range.
  if (!shortTerm.empty()) figures.rangeLu = LoudnessRange(std::move(shortTerm));
  double peak = 0;
  for (unsigned channel = 0; channel < 2; ++channel) {
    if (ebur128_true_peak(meter.get(), channel, &value) == EBUR128_SUCCESS) peak = std::max(peak, value);
  }
  figures.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : kNaN;
  return figures;
}

std::vector<SpanLoudness> MeasureLoudnessPerSpan(const StereoPcm& pcm, const std::vector<FrameSpan>& spans) {
  std::vector<SpanLoudness> result(spans.size(), SpanLoudness{kNaN, kNaN});
  Meter meter = OpenMeter(pcm.sampleRate, EBUR128_MODE_S);
  if (!meter) return result;
  // The meter looks back at most one short-term window (widening it is very
  // slow in libebur128), so a longer span is fed and read in equal pieces
  // and their mean power is its loudness.
  const size_t windowFrames = static_cast<size_t>(pcm.sampleRate) * 3;
  for (size_t i = 0; i < spans.size(); ++i) {
    const FrameSpan span = spans[i];
    const size_t pieces = std::max<size_t>(1, (span.frames() + windowFrames - 1) / windowFrames);
    double energy = 0;  // mean square after K-weighting, times milliseconds
    unsigned long totalMs = 0;
    for (size_t p = 0; p < pieces; ++p) {
      const FrameSpan piece{span.begin + span.frames() * p / pieces, span.begin + span.frames() * (p + 1) / pieces};
      Feed(meter.get(), pcm, piece);
      // Whole milliseconds: the window must not reach into the piece before.
      const unsigned long ms = static_cast<unsigned long>(piece.frames() * 1000 / pcm.sampleRate);
      double value;
      if (ms > 0 && ebur128_loudness_window(meter.get(), ms, &value) == EBUR128_SUCCESS) {
        if (std::isfinite(value)) energy += std::pow(10.0, (value + kLoudnessOffset) / 10) * static_cast<double>(ms);
        totalMs += ms;
      }
    }
    if (totalMs > 0 && energy > 0) {
      result[i].lufs = 10 * std::log10(energy / static_cast<double>(totalMs)) - kLoudnessOffset;
    }
    double value;
    if (ebur128_loudness_shortterm(meter.get(), &value) == EBUR128_SUCCESS) result[i].shortTermLufs = Finite(value);
  }
  return result;
}

}  // namespace kzt::analysis
