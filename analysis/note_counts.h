#pragma once
// How many notes each generator starts per bar, read from its pattern rows.
#include <cstdint>
#include <vector>

#include "engine/module_reader.h"

namespace kzt::analysis {

// Note-ons of a PolySynth (every track) or MonoSynth, or triggers of a
// DrumSynth (tone, body and noise each count), in each of `bars` bars of
// `barTicks` ticks; row k is applied at tick k. Empty for other machines.
std::vector<int> NotesPerBar(const MachineRecord& record, int64_t barTicks, int bars);

}  // namespace kzt::analysis
