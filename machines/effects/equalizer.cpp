#include "machines/effects/equalizer.h"

#include <cstddef>

#include "dsp/constants.h"
#include "dsp/svf_lanes.h"
#include "machines/effects/filter.h"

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

// The gains of the equalizer's current row.
BandGains GainsOf(const Equalizer& equalizer) {
  return {Gain(equalizer.lowGain()), Gain(equalizer.midGain()), Gain(equalizer.highGain())};
}

// The gained sum of the three bands' outputs after a step: low and mid from
// the two lanes of `lowMid`, the high-pass value as given.
inline double BandsSum(const SvfLanes& lowMid, double hp, const BandGains& gains) {
  const double lo = SvfLanes::Lane0(lowMid.low());
  const double bp = SvfLanes::Lane1(lowMid.band());
  return hp * gains.high + bp * gains.mid + lo * gains.low;
}

// One sample through the three filters: the low and mid bands step side by
// side; the high band runs in both lanes of its own pair. One test of the six
// values decides for both pairs whether the guards may be left out (taking
// the guarded step where they change nothing gives the same values). Returns
// the gained sum of the bands' outputs. Always inlined: compiled as a call,
// it gave other bytes than the stored outputs.
[[gnu::always_inline]] inline double StepBands(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float x) {
  const SvfLanes::Pair input = SvfLanes::Splat(x);
  SvfLanes::Trial lowMidStep = lowMid.Unguarded(input);
  SvfLanes::Trial highStep = high.Unguarded(input);
  if (!SvfLanes::GuardFree(SvfLanes::Smaller(SvfLanes::SmallestMagnitude(lowMidStep),
                                             SvfLanes::SmallestMagnitude(highStep)))) [[unlikely]] {
    lowMidStep = lowMid.Guarded(input);
    highStep = high.Guarded(input);
  }
  lowMid.Commit(lowMidStep);
  high.Commit(highStep);
  return BandsSum(lowMid, SvfLanes::Lane0(high.high()), gains);
}

// Left and right samples alternate through the same three filters. In a
// silent block the filters may settle on a state that a further step leaves
// as it is; from there on the bands' sum is the same for every sample, and
// only the input's zero is added to it.
template <bool kSilent>
void EqualizeSamples(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float* buf, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    const float x = buf[i];
    const SvfLanes::Pair lowMidLow = lowMid.low(), lowMidBand = lowMid.band();
    const SvfLanes::Pair highLow = high.low(), highBand = high.band();
    const double bands = StepBands(lowMid, high, gains, x);
    buf[i] = static_cast<float>(bands + x);
    if constexpr (kSilent) {
      if (lowMid.Holds(lowMidLow, lowMidBand) && high.Holds(highLow, highBand)) {
        for (++i; i < end; ++i) buf[i] = static_cast<float>(bands + buf[i]);
      }
    }
  }
}

// An equalizer's block and a filter's block stepped in lockstep: per stereo
// frame the filter's step (as its own Work takes it, see Filter) and the
// equalizer's two sample steps exactly as EqualizeSamples<false> takes them.
// The filter's chain is independent of the equalizer's and overlaps it, so
// the two take little more time than the equalizer alone.
template <int FilterMode>
void EqualizeBesideFilter(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float* buf,
                          SvfLanes& filterChannels, float* filterBuf, size_t end) {
  for (size_t i = 0; i < end; i += 2) {
    filterChannels.StepFrame<FilterMode>(filterBuf + i);
    const float left = buf[i];
    buf[i] = static_cast<float>(StepBands(lowMid, high, gains, left) + left);
    const float right = buf[i + 1];
    buf[i + 1] = static_cast<float>(StepBands(lowMid, high, gains, right) + right);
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
  const BandGains gains = GainsOf(*this);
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
  // Two silent blocks may each take the settled-filter shortcut, which runs
  // per machine; they (and empty ones) go through each machine's own Work. A
  // silent block beside one that sounds is stepped in full: stepping a
  // settled filter gives what the shortcut gives, and the pair costs about
  // what the sounding machine costs alone.
  if (frames <= 0 || (AllZeroSamples(buf, end) && AllZeroSamples(secondBuf, end))) {
    Work(buf, frames, 1.0f);
    second.Work(secondBuf, frames, 1.0f);
    return 1;
  }
  const BandGains gains = GainsOf(*this);
  const BandGains secondGains = GainsOf(second);
  SvfLanes lowMid(lowSvf, midSvf);
  SvfLanes secondLowMid(second.lowSvf, second.midSvf);
  SvfLanes highs(highSvf, second.highSvf);
  EqualizeTwo(lowMid, secondLowMid, highs, gains, secondGains, buf, secondBuf, end);
  lowMid.Store(lowSvf, midSvf);
  secondLowMid.Store(second.lowSvf, second.midSvf);
  highs.Store(highSvf, second.highSvf);
  return 1;
}

int Equalizer::WorkWithFilter(Filter& filter, float* buf, float* filterBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  // Two silent blocks (which may take either machine's settled-filter
  // shortcut), empty ones and a filter mode that steps nothing go through
  // each machine's own Work; a silent block beside a sounding one is stepped
  // in full (see WorkPair).
  if (frames <= 0 || !filter.Steps() || (AllZeroSamples(buf, end) && AllZeroSamples(filterBuf, end))) {
    Work(buf, frames, 1.0f);
    filter.Work(filterBuf, frames, 1.0f);
    return 1;
  }
  const BandGains gains = GainsOf(*this);
  WithSvfMode(filter.mode(), [&](auto m) {
    SvfLanes lowMid(lowSvf, midSvf);
    SvfLanes high(highSvf, highSvf);
    SvfLanes filterChannels(filter.leftSvf, filter.rightSvf);
    EqualizeBesideFilter<decltype(m)::value>(lowMid, high, gains, buf, filterChannels, filterBuf, end);
    lowMid.Store(lowSvf, midSvf);
    high.Store(highSvf, highSvf);
    filterChannels.Store(filter.leftSvf, filter.rightSvf);
  });
  return 1;
}

}  // namespace kzt
