#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "dsp/equalizer_lanes.h"
#include "dsp/svf.h"
#include "engine/machine.h"

namespace kzt {

// Three-band equalizer: adds to the input the low-pass output of lowSvf, the
// band-pass output of midSvf and the high-pass output of highSvf, each scaled
// by a signed gain. The filters run over the interleaved block as a single
// stream, so their state is shared by the left and right channels.
// State is public so that tests and tools can inspect it.
class Equalizer final : public Machine {
 public:
  static constexpr MachineTraits kTraits{};
  static constexpr int kRowLength = 9;
  enum Param : int {
    kLowGain = 0, kMidGain = 1, kHighGain = 2,
    kLowCutoff = 3, kLowResonance = 4,
    kMidCutoff = 5, kMidResonance = 6,
    kHighCutoff = 7, kHighResonance = 8,
  };

  Equalizer(int rowCount, const uint8_t* pattern);

  // Stores the next row's bytes and sets up, in the order low, mid, high,
  // each band one of whose cutoff or resonance bytes the row gives.
  void Tick() override;
  // Equalizes the block in place; always returns 1.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }
  // Equalizes this machine's block and another equalizer's block of the same
  // length at once, each exactly as its own Work would; returns 1.
  int WorkPair(Equalizer& second, float* buf, float* secondBuf, int frames);
  // Equalizes this machine's block and steps a stereo filter's channels
  // (`filterChannels`, in a mode that steps) over its block of the same
  // length at once, each exactly as its own Work would; returns 1. The
  // caller stores the filter's channels back.
  int WorkBesideFilter(float* buf, SvfLanes& filterChannels, int filterMode, float* filterBuf, int frames);
  // The gains of the current row, as the band kernels take them.
  BandGains Gains() const;

  // Gains: (byte - 128) * 20 / 127, so 128 is a gain of 0.
  uint8_t lowGain() const { return params[kLowGain]; }
  uint8_t midGain() const { return params[kMidGain]; }
  uint8_t highGain() const { return params[kHighGain]; }
  // Low cutoff: byte * 2 Hz; mid and high cutoffs: byte * 44100 / 255 Hz.
  uint8_t lowCutoff() const { return params[kLowCutoff]; }
  uint8_t midCutoff() const { return params[kMidCutoff]; }
  uint8_t highCutoff() const { return params[kHighCutoff]; }
  // Resonances: byte / 255.
  uint8_t lowResonance() const { return params[kLowResonance]; }
  uint8_t midResonance() const { return params[kMidResonance]; }
  uint8_t highResonance() const { return params[kHighResonance]; }

  Pattern pattern;
  std::array<uint8_t, kRowLength> params{};
  Svf lowSvf;
  Svf midSvf;
  Svf highSvf;
};

}  // namespace kzt
