#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/machine.h"
#include "engine/zeroed_memory.h"

namespace kzt {

// Two independent feedback delay lines, one per channel, each with its own
// dry, wet, length and feedback. The mixer runs it in every block, so echoes
// ring out after the input has stopped.
// State is public so that tests and tools can inspect it.
class StereoDelay final : public Machine {
 public:
  static constexpr MachineTraits kTraits{.worksWithoutInput = true};
  static constexpr int kRowLength = 10;
  static constexpr int kLineFrames = 88200;
  static constexpr int kFramesPerLengthStep = 340;  // 7.71 ms
  // Bytes 6 and 7 are stored but have no effect.
  enum Param : int {
    kDryLeft = 0, kDryRight = 1, kWetLeft = 2, kWetRight = 3, kLengthLeft = 4,
    kLengthRight = 5, kFeedbackLeft = 8, kFeedbackRight = 9,
  };

  StereoDelay(int rowCount, const uint8_t* pattern);

  // Stores the next row's bytes; nothing is recomputed.
  void Tick() override;
  // Mixes the input with the delayed signal in place; always returns 1.
  //
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  // Levels and feedback are byte / 255; ring lengths are byte * 340 frames.
  uint8_t dryLeft() const { return params[kDryLeft]; }
  uint8_t dryRight() const { return params[kDryRight]; }
  uint8_t wetLeft() const { return params[kWetLeft]; }
  uint8_t wetRight() const { return params[kWetRight]; }
  uint8_t lengthLeft() const { return params[kLengthLeft]; }
  uint8_t lengthRight() const { return params[kLengthRight]; }
  uint8_t feedbackLeft() const { return params[kFeedbackLeft]; }
  uint8_t feedbackRight() const { return params[kFeedbackRight]; }

  // Ring length in frames for a length byte; a byte of 0 acts as 1 so the
  // position step never divides by zero.
  static int32_t RingFrames(uint8_t lengthByte) {
    return kFramesPerLengthStep * (lengthByte == 0 ? 1 : lengthByte);
  }

  Pattern pattern;
  std::array<uint8_t, kRowLength> params{};
  ZeroedFloats lineLeft;
  ZeroedFloats lineRight;
  // Slot read and then written in the next frame.
  int32_t posLeft = 0;
  int32_t posRight = 0;
};

}  // namespace kzt
