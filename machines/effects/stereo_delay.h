#pragma once
#include <cstdint>

#include "engine/machine.h"

namespace kzt {

// Placeholder until the machine is built: applies nothing, renders nothing.
class StereoDelay final : public Machine {
 public:
  StereoDelay(int, const uint8_t*);
  void Tick() override {}
  int Work(float*, int, float) override { return 0; }
};

}  // namespace kzt
