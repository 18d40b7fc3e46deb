#pragma once
#include <cstdint>

#include "engine/machine.h"

namespace kzt {

// Placeholder until the machine is built: applies nothing, renders nothing.
class PolySynth final : public Machine {
 public:
  PolySynth(int, const uint8_t*, int);
  void Tick() override {}
  int Work(float*, int, float) override { return 0; }
};

}  // namespace kzt
