#pragma once
// The state of an engine between two ticks, kept so that playback can go on
// from there without rendering the song again from tick 0, and the first
// tick at which two modules can sound different, so that a snapshot of one
// song can start the other.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace kzt {

struct EngineSnapshot {
  int32_t tickPosition = 0;  // ticks begun before the snapshot
  int32_t bpm = 0;
  int32_t tpb = 0;
  int32_t samplesPerTick = 0;
  uint8_t masterVolume = 0;
  uint32_t noiseIndex = 0;   // the engine's noise index at the snapshot
  std::vector<std::unique_ptr<Machine>> machines;  // copies, by machine index
};

// Copies the state of `engine` between two ticks (after a tick's last block,
// before the next AdvanceTick), its place in the noise included.
EngineSnapshot TakeSnapshot(const Engine& engine);

// Sets `engine` up from `module` (SetupEngine with `machines`) and gives it
// the snapshot's machine states, tempo and noise index, keeping the
// patterns of `module` with the snapshot's positions in them. The engine
// then renders from the snapshot's tick exactly as the engine the snapshot
// was taken of would have, for `module` itself or for any module that does
// not differ from it before that tick (FirstDifferingTick). The engine
// renders on one thread.
void RestoreSnapshot(Engine& engine, const uint8_t* module, const EngineSnapshot& snapshot,
                     const MachineRegistry& machines);

// The first tick whose rendering can differ between the two modules: 0 when
// their tempo, machines, processing order or connections differ; otherwise
// the first tick at which a pattern row, a master entry or a machine's active
// window differs. INT64_MAX when nothing differs. Both modules are trusted.
int64_t FirstDifferingTick(const uint8_t* a, const uint8_t* b);

}  // namespace kzt
