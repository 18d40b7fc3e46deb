#include "engine/engine_snapshot.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/engine_walk.h"
#include "engine/module_reader.h"

namespace kzt {

EngineSnapshot TakeSnapshot(const Engine& engine) {
  EngineSnapshot snapshot;
  snapshot.tickPosition = engine.TickPosition;
  snapshot.bpm = engine.BPM;
  snapshot.tpb = engine.TPB;
  snapshot.samplesPerTick = engine.SamplesPerTick;
  snapshot.masterVolume = engine.MasterVolume;
  snapshot.noiseIndex = engine.NoiseIndex;
  snapshot.machines.resize(engine.machines.size());
  for (size_t i = 0; i < engine.machines.size(); ++i) {
    if (engine.machines[i]) snapshot.machines[i] = engine.machines[i]->Copy();
  }
  return snapshot;
}

void RestoreSnapshot(Engine& engine, const uint8_t* module, const EngineSnapshot& snapshot,
                     const MachineRegistry& machines) {
  SetupEngine(engine, module, machines);
  for (size_t i = 0; i < engine.machines.size() && i < snapshot.machines.size(); ++i) {
    if (!engine.machines[i] || !snapshot.machines[i]) continue;
    std::unique_ptr<Machine> restored = snapshot.machines[i]->Copy();
    // The rows are the module's; how many have been applied is the snapshot's.
    Pattern* rows = restored->RowPattern();
    Pattern* moduleRows = engine.machines[i]->RowPattern();
    if (rows != nullptr && moduleRows != nullptr) {
      const int32_t applied = rows->rowIndex;
      *rows = std::move(*moduleRows);
      rows->rowIndex = applied;
    }
    engine.machines[i] = std::move(restored);
  }
  engine.NoiseIndex = snapshot.noiseIndex;
  EngineWalk::Replan(engine);
  engine.TickPosition = snapshot.tickPosition;
  engine.BPM = snapshot.bpm;
  engine.TPB = snapshot.tpb;
  engine.SamplesPerTick = snapshot.samplesPerTick;
  engine.MasterVolume = snapshot.masterVolume;
}

namespace {

// The first row at which two column-major patterns of `rowLength` bytes per
// row differ; a row that one pattern has and the other lacks differs.
int64_t FirstDifferingRow(const MachineRecord& a, const MachineRecord& b) {
  const int rows = std::min(a.rowCount, b.rowCount);
  int64_t first = a.rowCount == b.rowCount ? INT64_MAX : rows;
  for (int j = 0; j < a.rowLength; ++j) {
    for (int i = 0; i < rows && i < first; ++i) {
      if (a.At(i, j) != b.At(i, j)) {
        first = i;
        break;
      }
    }
  }
  return first;
}

// The first tick at which a generator with window [aStart, aEnd] runs and
// one with [bStart, bEnd] does not, or the other way round.
int64_t FirstWindowDifference(const MachineRecord& a, const MachineRecord& b) {
  int64_t first = INT64_MAX;
  if (a.startTick != b.startTick) first = std::min(a.startTick, b.startTick);
  if (a.endTick != b.endTick) first = std::min<int64_t>(first, std::min(a.endTick, b.endTick) + 1);
  return first;
}

}  // namespace

int64_t FirstDifferingTick(const uint8_t* a, const uint8_t* b) {
  const ModuleHeader ha = ReadModuleHeader(a, SIZE_MAX);
  const ModuleHeader hb = ReadModuleHeader(b, SIZE_MAX);
  const int n = ha.machineCount;
  if (ha.bpm != hb.bpm || ha.tpb != hb.tpb || n != hb.machineCount || ha.connectionCount != hb.connectionCount ||
      std::memcmp(ha.types, hb.types, n) != 0 || std::memcmp(ha.order, hb.order, n) != 0 ||
      std::memcmp(ha.connections, hb.connections, 3 * static_cast<size_t>(ha.connectionCount)) != 0) {
    return 0;
  }
  const std::vector<MachineRecord> ra = ReadRecords(a);
  const std::vector<MachineRecord> rb = ReadRecords(b);
  int64_t first = INT64_MAX;
  for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
    const MachineRecord& x = ra[i];
    const MachineRecord& y = rb[i];
    if (x.HasRecord() != y.HasRecord() || x.trackCount != y.trackCount || x.rowLength != y.rowLength) return 0;
    if (!x.HasRecord()) continue;
    first = std::min(first, FirstDifferingRow(x, y));
    // The master's entries are its rows; its window means nothing.
    if (x.type != kMaster) first = std::min(first, FirstWindowDifference(x, y));
  }
  return first;
}

}  // namespace kzt
