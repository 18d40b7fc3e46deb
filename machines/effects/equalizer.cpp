#include "machines/effects/equalizer.h"

#include <cstddef>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/equalizer_lanes.h"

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
  const uint8_t* row = pattern.ApplyNextRow(params.data(), kRowLength);
  if (row == nullptr) return;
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

int Equalizer::Work(float* buf, int frames) {
  const BandGains gains = Gains();
  if (frames <= 0) return 1;
  const size_t end = 2 * static_cast<size_t>(frames);
  SvfLanes lowMid(lowSvf, midSvf);
  SvfLanes high(highSvf, highSvf);
  if (kSettledFilterShortcut && AllZeroSamples(buf, end)) {
    EqualizeSamples<kSettledFilterShortcut>(lowMid, high, gains, buf, end);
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
    Work(buf, frames);
    second.Work(secondBuf, frames);
    return 1;
  }
  const BandGains gains = Gains();
  const BandGains secondGains = second.Gains();
  SvfLanes lowMid(lowSvf, midSvf);
  SvfLanes secondLowMid(second.lowSvf, second.midSvf);
  SvfLanes highs(highSvf, second.highSvf);
  EqualizeTwo(lowMid, secondLowMid, highs, gains, secondGains, buf, secondBuf, end);
  lowMid.Store(lowSvf, midSvf);
  secondLowMid.Store(second.lowSvf, second.midSvf);
  highs.Store(highSvf, second.highSvf);
  return 1;
}

int Equalizer::WorkBesideFilter(float* buf, SvfLanes& filterChannels, int filterMode, float* filterBuf, int frames) {
  const size_t end = 2 * static_cast<size_t>(frames > 0 ? frames : 0);
  const BandGains gains = Gains();
  WithSvfMode(filterMode, [&](auto m) {
    SvfLanes lowMid(lowSvf, midSvf);
    SvfLanes high(highSvf, highSvf);
    EqualizeBesideFilter<decltype(m)::value>(lowMid, high, gains, buf, filterChannels, filterBuf, end);
    lowMid.Store(lowSvf, midSvf);
    high.Store(highSvf, highSvf);
  });
  return 1;
}

BandGains Equalizer::Gains() const { return {Gain(lowGain()), Gain(midGain()), Gain(highGain())}; }

}  // namespace kzt
