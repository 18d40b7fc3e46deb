#pragma once
// The one list of machine classes: which class a type byte makes, and the
// pairs of machines that a lockstep kernel works together. Each program hands
// it to engine set-up.
#include <cstdint>
#include <memory>

#include "engine/machine.h"

namespace kzt {

// The registry of every machine class.
const MachineRegistry& MachineClasses();

// Creates the machine for `type`, or nothing for types without a machine
// (0, 6, above 9). `pattern` points at the record's first pattern byte; the
// module stays its owner. The track count reaches the PolySynth alone.
std::unique_ptr<Machine> CreateMachine(uint8_t type, int rowCount, const uint8_t* pattern, uint8_t trackCount);

}  // namespace kzt
