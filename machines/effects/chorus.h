#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/machine.h"
#include "engine/zeroed_memory.h"

namespace kzt {

// A mono delay line fed with the left input, read at a point swept by a sine
// LFO, and mixed with both channels in one of five ways. The line and the LFO
// advance only while Work runs.
// State is public so that tests and tools can inspect it.
class Chorus final : public Machine {
 public:
  static constexpr MachineTraits kTraits{};
  static constexpr int kRowLength = 3;
  static constexpr int kLineFrames = 88200;
  enum Param : int { kRate = 0, kDepth = 1, kMixMode = 2 };
  // Output of each frame by mixMode, with wet the delayed left signal.
  enum MixMode : int {
    kWetOnly = 0,         // wet, wet
    kAddWet = 1,          // L + wet, R + wet
    kSubtractWet = 2,     // L - wet, R - wet
    kWetMinusInput = 3,   // wet - L, wet - R
    kMultiplyWet = 4,     // L * wet, R * wet
    // Above 4: the frames pass unchanged; the line is still fed.
  };

  Chorus(int rowCount, const uint8_t* pattern);

  // Stores the next row's bytes; nothing is recomputed.
  void Tick() override;
  // Mixes the swept delay with the block in place; always returns 1.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  // LFO step = rate * 0.2463992156862745 / 44100 radians per frame.
  uint8_t rate() const { return params[kRate]; }
  // Delay = (sin + 1) * depth frames.
  uint8_t depth() const { return params[kDepth]; }
  uint8_t mixMode() const { return params[kMixMode]; }

  Pattern pattern;
  std::array<uint8_t, kRowLength> params{};
  ZeroedFloats delayLine;
  // Slot written in the next frame, 0..88199.
  int32_t writePos = 0;
  // Frames processed since construction; wraps as two's complement. The LFO
  // phase is lfoCounter * step.
  int32_t lfoCounter = 0;

 private:
  // The frame loop for one mix mode (above 4: the frames pass unchanged), or
  // for kMixModeEachFrame one loop that reads the mode and selects its output
  // each frame.
  static constexpr int kMixModeEachFrame = -1;
  template <int Mode>
  void Run(float* buf, int frames);
};

}  // namespace kzt
