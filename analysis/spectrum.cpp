#include "analysis/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kzt::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kWindowFrames = 8192;
constexpr int kHopFrames = kWindowFrames / 4;
constexpr int kBins = kWindowFrames / 2 + 1;

// One real-to-complex transform of a fixed size with its buffers.
class Transform {
 public:
  explicit Transform(int size) : size_(size) {
    input_ = fftw_alloc_real(size);
    output_ = fftw_alloc_complex(size / 2 + 1);
    plan_ = fftw_plan_dft_r2c_1d(size, input_, output_, FFTW_ESTIMATE);
  }
  ~Transform() {
    fftw_destroy_plan(plan_);
    fftw_free(input_);
    fftw_free(output_);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;
  double* input() { return input_; }
  const fftw_complex* Run() {
    fftw_execute(plan_);
    return output_;
  }
  int size() const { return size_; }

 private:
  int size_;
  double* input_;
  fftw_complex* output_;
  fftw_plan plan_;
};

std::vector<double> HannWindow(int size) {
  std::vector<double> window(size);
  for (int n = 0; n < size; ++n) window[n] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / size);
  return window;
}

// Windowed samples of one channel (0 left, 1 right, 2 mid) starting at
// `start` (may lie before the span); frames outside the span are zero.
void LoadFrame(const StereoPcm& pcm, FrameSpan span, long long start, int channel, const std::vector<double>& window,
               double* out) {
  const int size = static_cast<int>(window.size());
  for (int n = 0; n < size; ++n) {
    const long long f = start + n;
    double x = 0;
    if (f >= static_cast<long long>(span.begin) && f < static_cast<long long>(span.end)) {
      const int16_t* s = pcm.samples.data() + 2 * f;
      x = channel == 2 ? 0.5 * (s[0] + s[1]) : s[channel];
      x /= kFullScale;
    }
    out[n] = x * window[n];
  }
}

// The weight of bin k in a one-sided spectrum: the bins between DC and
// Nyquist stand for their mirror image too.
double BinWeight(int k, int size) { return (k == 0 || k == size / 2) ? 1.0 : 2.0; }

}  // namespace

const std::vector<Band>& StandardBands() {
  static const std::vector<Band> bands = {{20, 40},    {0, 60},      {60, 200},     {200, 500},
                                          {500, 2000}, {2000, 6000}, {6000, 20000}};
  return bands;
}

const char* BandLabel(size_t index) {
  static const char* const labels[] = {"20-40", "<60", "60-200", "200-500", "500-2k", "2k-6k", "6k-20k"};
  return index < std::size(labels) ? labels[index] : "?";
}

SpectrumFigures MeasureSpectrum(const StereoPcm& pcm, FrameSpan span, const std::vector<Band>& bands) {
  SpectrumFigures figures;
  figures.bands.assign(bands.size(), BandFigures{kNaN, kNaN});
  figures.lowCorrelation = kNaN;
  if (span.frames() == 0) return figures;

  // Power per bin summed over windows and both channels, and the low-band
  // cross and auto spectra.
  std::vector<double> power(kBins, 0.0);
  double cross = 0, autoLeft = 0, autoRight = 0;
  const double binHz = static_cast<double>(pcm.sampleRate) / kWindowFrames;
  const int lowFirst = static_cast<int>(std::ceil(20 / binHz));
  const int lowLast = std::min(kBins - 1, static_cast<int>(std::ceil(150 / binHz)) - 1);

  Transform left(kWindowFrames), right(kWindowFrames);
  const std::vector<double> window = HannWindow(kWindowFrames);
  std::vector<double> spectrumLeft(2 * kBins);
  // Windows start three hops before the span so that its first frames are
  // covered by four windows like every other frame.
  for (long long start = static_cast<long long>(span.begin) - (kWindowFrames - kHopFrames);
       start < static_cast<long long>(span.end); start += kHopFrames) {
    LoadFrame(pcm, span, start, 0, window, left.input());
    LoadFrame(pcm, span, start, 1, window, right.input());
    const fftw_complex* l = left.Run();
    const fftw_complex* r = right.Run();
    for (int k = 0; k < kBins; ++k) {
      const double pl = l[k][0] * l[k][0] + l[k][1] * l[k][1];
      const double pr = r[k][0] * r[k][0] + r[k][1] * r[k][1];
      power[k] += BinWeight(k, kWindowFrames) * (pl + pr);
      if (k >= lowFirst && k <= lowLast) {
        cross += l[k][0] * r[k][0] + l[k][1] * r[k][1];
        autoLeft += pl;
        autoRight += pr;
      }
    }
  }

  double total = 0;
  for (double p : power) total += p;
  // Parseval: one window's weighted bin powers sum to N times its sum of
  // squares; the overlapping squared Hann windows add up to 3/2 everywhere.
  const double toMeanSquare = 1.0 / (static_cast<double>(kWindowFrames) * 1.5 * span.frames() * 2);
  for (size_t b = 0; b < bands.size(); ++b) {
    double sum = 0;
    for (int k = 0; k < kBins; ++k) {
      const double hz = k * binHz;
      if (hz >= bands[b].lowHz && hz < bands[b].highHz) sum += power[k];
    }
    figures.bands[b].share = total > 0 ? sum / total : kNaN;
    const double meanSquare = sum * toMeanSquare;
    figures.bands[b].levelDb = meanSquare > 0 ? 10 * std::log10(meanSquare) : -std::numeric_limits<double>::infinity();
  }
  if (autoLeft > 0 && autoRight > 0) figures.lowCorrelation = cross / std::sqrt(autoLeft * autoRight);
  return figures;
}

Spectrogram MeasureSpectrogram(const StereoPcm& pcm, FrameSpan span, const std::vector<double>& centres, int rows,
                               double lowHz, double highHz) {
  Spectrogram image;
  const int columns = static_cast<int>(centres.size());
  if (columns <= 0 || rows <= 0 || span.frames() == 0) return image;
  image.columns = columns;
  image.rows = rows;
  image.db.assign(static_cast<size_t>(rows) * columns, -120.0f);
  Transform mid(kWindowFrames);
  const std::vector<double> window = HannWindow(kWindowFrames);
  double windowSum = 0;
  for (double w : window) windowSum += w;
  const double binHz = static_cast<double>(pcm.sampleRate) / kWindowFrames;
  // Row r covers [edge r+1, edge r) on a logarithmic scale, top row highest.
  std::vector<int> firstBin(rows), lastBin(rows);
  for (int r = 0; r < rows; ++r) {
    const double top = lowHz * std::pow(highHz / lowHz, static_cast<double>(rows - r) / rows);
    const double bottom = lowHz * std::pow(highHz / lowHz, static_cast<double>(rows - r - 1) / rows);
    firstBin[r] = std::clamp(static_cast<int>(std::floor(bottom / binHz)), 1, kBins - 1);
    lastBin[r] = std::clamp(static_cast<int>(std::ceil(top / binHz)), firstBin[r], kBins - 1);
  }
  std::vector<double> power(kBins);
  for (int c = 0; c < columns; ++c) {
    LoadFrame(pcm, span, static_cast<long long>(centres[c]) - kWindowFrames / 2, 2, window, mid.input());
    const fftw_complex* x = mid.Run();
    for (int k = 0; k < kBins; ++k) power[k] = BinWeight(k, kWindowFrames) * (x[k][0] * x[k][0] + x[k][1] * x[k][1]);
    for (int r = 0; r < rows; ++r) {
      double most = 0;
      for (int k = firstBin[r]; k <= lastBin[r]; ++k) most = std::max(most, power[k]);
      // The strongest bin: a row as wide as many bins still shows a tone at
      // its level. Scaled so that a full-scale sine shows as 0 dB.
      const double level = most * 2 / (windowSum * windowSum);
      image.db[static_cast<size_t>(r) * columns + c] = static_cast<float>(level > 1e-12 ? 10 * std::log10(level) : -120);
    }
  }
  return image;
}

}  // namespace kzt::analysis
