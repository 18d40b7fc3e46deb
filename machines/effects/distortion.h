#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "engine/machine.h"

namespace kzt {

// Multiplies every sample by a gain and hard-clips the result symmetrically at
// a threshold. Holds no signal state; left and right are treated alike.
// State is public so that tests and tools can inspect it.
class Distortion final : public Machine {
 public:
  static constexpr MachineTraits kTraits{.keepsNoBlockState = true};
  static constexpr int kRowLength = 2;
  enum Param : int { kDrive = 0, kClipLevel = 1 };

  Distortion(int rowCount, const uint8_t* pattern);

  // Stores the next row's bytes; the gain and threshold are derived in Work.
  void Tick() override;
  // Gain and clip in place; always returns 1.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  // Gain = 1 + drive * 10 / 255.
  uint8_t drive() const { return params[kDrive]; }
  // Threshold = clipLevel / 255.
  uint8_t clipLevel() const { return params[kClipLevel]; }

  Pattern pattern;
  std::array<uint8_t, kRowLength> params{};
};

}  // namespace kzt
