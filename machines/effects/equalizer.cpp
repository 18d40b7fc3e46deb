#include "machines/effects/equalizer.h"

#include <cstddef>

#include "dsp/constants.h"
#include "dsp/svf_lanes.h"

namespace kzt {
namespace {
// Single-precision constants, each product formed in double.
constexpr double kGainStep = 0.15748031437397003;          // 20 / 127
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
             static_cast<float>(lowResonance() * static_cast<double>(kInv255f)));
  }
  if (Given(row, kMidCutoff) || Given(row, kMidResonance)) {
    SvfSetup(midSvf, static_cast<float>(midCutoff() * static_cast<double>(kEffectCutoffHzPerBytef)),
             static_cast<float>(midResonance() * static_cast<double>(kInv255f)));
  }
  if (Given(row, kHighCutoff) || Given(row, kHighResonance)) {
    SvfSetup(highSvf, static_cast<float>(highCutoff() * static_cast<double>(kEffectCutoffHzPerBytef)),
             static_cast<float>(highResonance() * static_cast<double>(kInv255f)));
  }
}

namespace {
struct BandGains {
  double low, mid, high;
};

// Left and right samples alternate through the same three filters. The low
// and mid bands step side by side; the high band runs in both lanes of its
// own pair. One test of the six values decides for both pairs whether the
// guards may be left out (taking the guarded step where they change nothing
// gives the same values). In a silent block the filters may settle on a
// state that a further step leaves as it is; from there on the bands' sum is
// the same for every sample, and only the input's zero is added to it.
template <bool kSilent>
void EqualizeSamples(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float* buf, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    const float x = buf[i];
    const SvfLanes::Pair input = SvfLanes::Splat(x);
    const SvfLanes::Pair lowMidLow = lowMid.low(), lowMidBand = lowMid.band();
    const SvfLanes::Pair highLow = high.low(), highBand = high.band();
    SvfLanes::Trial lowMidStep = lowMid.Unguarded(input);
    SvfLanes::Trial highStep = high.Unguarded(input);
    if (!SvfLanes::GuardFree(SvfLanes::Smaller(SvfLanes::SmallestMagnitude(lowMidStep),
                                               SvfLanes::SmallestMagnitude(highStep)))) [[unlikely]] {
      lowMidStep = lowMid.Guarded(input);
      highStep = high.Guarded(input);
    }
    lowMid.Commit(lowMidStep);
    high.Commit(highStep);
    const double lo = SvfLanes::Lane0(lowMid.low());
    const double bp = SvfLanes::Lane1(lowMid.band());
    const double hp = SvfLanes::Lane0(high.high());
    const double bands = hp * gains.high + bp * gains.mid + lo * gains.low;
    buf[i] = static_cast<float>(bands + x);
    if constexpr (kSilent) {
      if (lowMid.Holds(lowMidLow, lowMidBand) && high.Holds(highLow, highBand)) {
        for (++i; i < end; ++i) buf[i] = static_cast<float>(bands + buf[i]);
      }
    }
  }
}
}  // namespace

int Equalizer::Work(float* buf, int frames, float /*amp*/) {
  const BandGains gains{Gain(lowGain()), Gain(midGain()), Gain(highGain())};
  if (frames <= 0) return 1;
  const size_t end = 2 * static_cast<size_t>(frames);
  SvfLanes lowMid(lowSvf, midSvf);
  SvfLanes high(highSvf, highSvf);
  if (AllZeroSamples(buf, end)) {
    EqualizeSamples<true>(lowMid, high, gains, buf, end);
  } else {
    EqualizeSamples<false>(lowMid, high, gains, buf, end);
  }
  lowMid.Store(lowSvf, midSvf);
  high.Store(highSvf, highSvf);
  return 1;
}

}  // namespace kzt
