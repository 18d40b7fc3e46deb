#pragma once
// Power spectra of a span by FFTW: Hann windows of 8192 frames, three
// quarters overlapping, so every frame of the span is weighted alike.
#include <vector>

#include "analysis/pcm.h"

namespace kzt::analysis {

struct Band {
  double lowHz;   // inclusive
  double highHz;  // exclusive
};

// The bands every measurement reports, in this order: 20-40 Hz, below 60 Hz,
// 60-200 Hz, 200-500 Hz, 500 Hz-2 kHz, 2-6 kHz, 6-20 kHz.
const std::vector<Band>& StandardBands();
// "20-40", "<60", "60-200", ...
const char* BandLabel(size_t index);

struct BandFigures {
  double share = 0;    // part of the span's power, 0..1 (NaN for silence)
  double levelDb = 0;  // mean square of the band's part, dB re full scale
};

struct SpectrumFigures {
  std::vector<BandFigures> bands;  // one per requested band
  // Correlation of the two channels' parts from 20 Hz to below 150 Hz
  // (from the cross spectrum); NaN when either part is silent.
  double lowCorrelation = 0;
};

SpectrumFigures MeasureSpectrum(const StereoPcm& pcm, FrameSpan span, const std::vector<Band>& bands);

// A log-frequency spectrogram of the mid signal: one column per entry of
// `centres`, the frame its window is centred on (columns need not be evenly
// spaced in time: a drawing over bars of different lengths), by `rows`
// frequency rows from `lowHz` (last row) to `highHz` (first row), each cell
// the power in dB re full scale. Frames outside `span` count as silence.
struct Spectrogram {
  int columns = 0;
  int rows = 0;
  std::vector<float> db;  // row-major, rows * columns
};
Spectrogram MeasureSpectrogram(const StereoPcm& pcm, FrameSpan span, const std::vector<double>& centres, int rows,
                               double lowHz, double highHz);

}  // namespace kzt::analysis
