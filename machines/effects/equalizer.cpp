#include "machines/effects/equalizer.h"

#include <cstddef>

namespace kzt {
namespace {
// Single-precision constants, each product formed in double.
constexpr double kGainStep = 0.15748031437397003;          // 20 / 127
constexpr double kResonanceByteToUnit = 0.003921568859368563;  // 1 / 255
constexpr double kCutoffByteToHz = 172.94117736816406;     // 44100 / 255
constexpr int kLowCutoffHzPerStep = 2;

bool Given(const uint8_t* row, int index) { return row[index] != kNoChange; }

float Gain(uint8_t gainByte) { return static_cast<float>((gainByte - 128) * kGainStep); }
}  // namespace

Equalizer::Equalizer(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Equalizer::Tick() {
  const uint8_t* row = pattern.NextRow();
  if (row == nullptr) return;
  ApplyRowBytes(row, params.data(), kRowLength);
  // Only the bands whose bytes the row gives are set up; the others keep
  // their coefficients.
  if (Given(row, kLowCutoff) || Given(row, kLowResonance)) {
    SvfSetup(lowSvf, static_cast<float>(lowCutoff() * kLowCutoffHzPerStep),
             static_cast<float>(lowResonance() * kResonanceByteToUnit));
  }
  if (Given(row, kMidCutoff) || Given(row, kMidResonance)) {
    SvfSetup(midSvf, static_cast<float>(midCutoff() * kCutoffByteToHz),
             static_cast<float>(midResonance() * kResonanceByteToUnit));
  }
  if (Given(row, kHighCutoff) || Given(row, kHighResonance)) {
    SvfSetup(highSvf, static_cast<float>(highCutoff() * kCutoffByteToHz),
             static_cast<float>(highResonance() * kResonanceByteToUnit));
  }
}

int Equalizer::Work(float* buf, int frames, float /*amp*/) {
  const double gainLow = Gain(lowGain());
  const double gainMid = Gain(midGain());
  const double gainHigh = Gain(highGain());
  if (frames <= 0) return 1;

  // Left and right samples alternate through the same three filters.
  const double lowC = lowSvf.coefficient, lowD = lowSvf.damping;
  const double midC = midSvf.coefficient, midD = midSvf.damping;
  const double highC = highSvf.coefficient, highD = highSvf.damping;
  float lowL = lowSvf.low, lowH = lowSvf.high, lowB = lowSvf.band;
  float midL = midSvf.low, midH = midSvf.high, midB = midSvf.band;
  float highL = highSvf.low, highH = highSvf.high, highB = highSvf.band;
  for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; ++i) {
    const float x = buf[i];
    const double lo = SvfStepIn<kSvfLowPass>(lowC, lowD, lowL, lowH, lowB, 0.0f, x);
    const double bp = SvfStepIn<kSvfBandPass>(midC, midD, midL, midH, midB, 0.0f, x);
    const double hp = SvfStepIn<kSvfHighPass>(highC, highD, highL, highH, highB, 0.0f, x);
    buf[i] = static_cast<float>(hp * gainHigh + bp * gainMid + lo * gainLow + x);
  }
  lowSvf.low = lowL, lowSvf.high = lowH, lowSvf.band = lowB;
  midSvf.low = midL, midSvf.high = midH, midSvf.band = midB;
  highSvf.low = highL, highSvf.high = highH, highSvf.band = highB;
  lowSvf.notch = SvfNotchOf(lowSvf);
  midSvf.notch = SvfNotchOf(midSvf);
  highSvf.notch = SvfNotchOf(highSvf);
  return 1;
}

}  // namespace kzt
