#pragma once
// The equalizer's three bands stepped in lanes: one equalizer's block, two
// equalizers' blocks together, or an equalizer's block beside a stereo
// filter's. Each lane performs exactly the operations of its own filter's
// step (see SvfLanes), so every buffer gets what the machine working alone
// gives it.
#include <cstddef>

#include "dsp/svf_lanes.h"

namespace kzt {

struct BandGains {
  double low, mid, high;
};

// The kernels have internal linkage, as each machine's own loops do: every
// file that steps bands gets its own copy, compiled (and inlined) for its
// callers alone, which keeps the bytes of the stored outputs.
namespace {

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
  if constexpr (!kUnguardedSvfSteps) {
    lowMid.Commit(lowMid.Guarded(input));
    high.Commit(high.Guarded(input));
    return BandsSum(lowMid, SvfLanes::Lane0(high.high()), gains);
  }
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
inline void EqualizeSamples(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float* buf, size_t end) {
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
inline void EqualizeBesideFilter(SvfLanes& lowMid, SvfLanes& high, const BandGains& gains, float* buf,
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
inline void EqualizeTwo(SvfLanes& firstLowMid, SvfLanes& secondLowMid, SvfLanes& highs, const BandGains& firstGains,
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

}  // namespace kzt
