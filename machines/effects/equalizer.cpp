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

// The gained sum of the three bands' outputs after a step: low and mid from
// the two lanes of `lowMid`, the high-pass value as given.
inline double BandsSum(const SvfLanes& lowMid, double hp, const BandGains& gains) {
  const double lo = SvfLanes::Lane0(lowMid.low());
  const double bp = SvfLanes::Lane1(lowMid.band());
  return hp * gains.high + bp * gains.mid + lo * gains.low;
}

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
    const double bands = BandsSum(lowMid, SvfLanes::Lane0(high.high()), gains);
    buf[i] = static_cast<float>(bands + x);
    if constexpr (kSilent) {
      if (lowMid.Holds(lowMidLow, lowMidBand) && high.Holds(highLow, highBand)) {
        for (++i; i < end; ++i) buf[i] = static_cast<float>(bands + buf[i]);
      }
    }
  }
}

// Two equalizers' blocks stepped in lockstep: each one's low and mid bands in
// a pair of lanes as in EqualizeSamples, and their two high bands together in
// one pair (lane 0 the first, lane 1 the second). Every lane does the
// operations of its own equalizer's step, and the guarded step is taken for
// all lanes when any lane needs it, which gives the same values (see
// EqualizeSamples), so each buffer gets exactly what its own Work gives. The
// two independent chains interleave, so they take little more time than one.
void EqualizeTwo(SvfLanes& firstLowMid, SvfLanes& secondLowMid, SvfLanes& highs, const BandGains& firstGains,
                 const BandGains& secondGains, float* first, float* second, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    const float x = first[i];
    const float y = second[i];
    const SvfLanes::Pair firstInput = SvfLanes::Splat(x);
    const SvfLanes::Pair secondInput = SvfLanes::Splat(y);
    const SvfLanes::Pair highInput = SvfLanes::Make(x, y);
    SvfLanes::Trial firstStep = firstLowMid.Unguarded(firstInput);
    SvfLanes::Trial secondStep = secondLowMid.Unguarded(secondInput);
    SvfLanes::Trial highStep = highs.Unguarded(highInput);
    const SvfLanes::Pair smallest = SvfLanes::Smaller(
        SvfLanes::Smaller(SvfLanes::SmallestMagnitude(firstStep), SvfLanes::SmallestMagnitude(secondStep)),
        SvfLanes::SmallestMagnitude(highStep));
    if (!SvfLanes::GuardFree(smallest)) [[unlikely]] {
      firstStep = firstLowMid.Guarded(firstInput);
      secondStep = secondLowMid.Guarded(secondInput);
      highStep = highs.Guarded(highInput);
    }
    firstLowMid.Commit(firstStep);
    secondLowMid.Commit(secondStep);
    highs.Commit(highStep);
    const SvfLanes::Pair hp = highs.high();
    first[i] = static_cast<float>(BandsSum(firstLowMid, SvfLanes::Lane0(hp), firstGains) + x);
    second[i] = static_cast<float>(BandsSum(secondLowMid, SvfLanes::Lane1(hp), secondGains) + y);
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

int Equalizer::WorkPair(Equalizer& second, float* buf, float* secondBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  // A silent block may take the settled-filter shortcut, which runs per
  // machine; such blocks (and empty ones) go through each machine's own Work.
  if (frames <= 0 || AllZeroSamples(buf, end) || AllZeroSamples(secondBuf, end)) {
    Work(buf, frames, 1.0f);
    second.Work(secondBuf, frames, 1.0f);
    return 1;
  }
  const BandGains gains{Gain(lowGain()), Gain(midGain()), Gain(highGain())};
  const BandGains secondGains{Gain(second.lowGain()), Gain(second.midGain()), Gain(second.highGain())};
  SvfLanes lowMid(lowSvf, midSvf);
  SvfLanes secondLowMid(second.lowSvf, second.midSvf);
  SvfLanes highs(highSvf, second.highSvf);
  EqualizeTwo(lowMid, secondLowMid, highs, gains, secondGains, buf, secondBuf, end);
  lowMid.Store(lowSvf, midSvf);
  secondLowMid.Store(second.lowSvf, second.midSvf);
  highs.Store(highSvf, second.highSvf);
  return 1;
}

}  // namespace kzt
