#pragma once
#include <cstdint>
#include <memory>

#include "engine/machine.h"

namespace kzt {

// Creates the machine for `type`, or nothing for types without a machine
// (0, 6, above 9). `pattern` points at the record's first pattern byte; the
// module stays its owner. The track count reaches the PolySynth alone.
std::unique_ptr<Machine> CreateMachine(uint8_t type, int rowCount, const uint8_t* pattern,
                                       uint8_t trackCount);

// A copy of `machine` (made by CreateMachine for `type`) with all its state:
// pattern position, voices, filters, delay lines. A copied drum draws from
// the shared noise index, whatever the original's walk had set.
std::unique_ptr<Machine> CloneMachine(uint8_t type, const Machine& machine);

// The pattern of `machine`, made by CreateMachine for `type`.
Pattern& PatternOf(uint8_t type, Machine& machine);

}  // namespace kzt
