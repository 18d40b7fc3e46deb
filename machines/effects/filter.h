#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "dsp/svf.h"
#include "engine/machine.h"

namespace kzt {

// Stereo state-variable filter: one Svf per channel. Both share coefficient,
// damping and output mode; each keeps its own integrators.
// State is public so that tests and tools can inspect it.
class Filter final : public Machine {
 public:
  static constexpr MachineTraits kTraits{};
  static constexpr int kRowLength = 3;
  enum Param : int { kMode = 0, kCutoff = 1, kResonance = 2 };

  Filter(int rowCount, const uint8_t* pattern);

  // Stores the next row's bytes and sets both filters up when the row gives a
  // cutoff or resonance byte (also when it equals the value held).
  void Tick() override;
  // Sets up leftSvf and copies its coefficient and damping to rightSvf.
  void FilterSetup(float cutoffHz, float resonance);
  // Filters both channels in place; always returns 1.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }
  // Filters this machine's block and another filter's block of the same
  // length at once, each exactly as its own Work would; returns 1.
  int WorkPair(Filter& second, float* buf, float* secondBuf, int frames);
  // Whether the mode steps the filters (low-pass to spare); in any other mode
  // Work leaves the block and the integrators as they are.
  bool Steps() const { return SvfModeSteps(mode()); }

  // SvfMode passed unchanged to SvfStep.
  uint8_t mode() const { return params[kMode]; }
  // Cutoff = cutoff * 44100 / 255 Hz.
  uint8_t cutoff() const { return params[kCutoff]; }
  // Resonance = resonance / 255.
  uint8_t resonance() const { return params[kResonance]; }

  Pattern pattern;
  std::array<uint8_t, kRowLength> params{};
  Svf leftSvf;
  Svf rightSvf;
};

}  // namespace kzt
