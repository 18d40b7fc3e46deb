/*
 * Feeds a laid-out model to a ModuleBuilder machine by machine and returns the built bytes. Master
 * rows are split into three columns, machines with a record hand over their rows whole, and the
 * others get an empty entry. Nothing is checked here: the casts to narrower types rely on ranges
 * that earlier passes have settled.
 */
#include "song/emit.h"

#include "engine/module_builder.h"

namespace kzt::song {

std::vector<uint8_t> EmitModule(const SongModel& model, std::vector<std::vector<uint8_t>> rows,
                                const std::vector<uint8_t>& order) {
  ModuleBuilder builder(model.bpm, model.tpb, static_cast<int32_t>(model.songLength));
  // Machines are added in model order, because `order` and the routes refer to them by index.
  for (size_t i = 0; i < model.machines.size(); ++i) {
    const MachineDecl& m = model.machines[i];
    if (m.type == kMaster) {
      const size_t length = static_cast<size_t>(m.rowCount);
      std::vector<uint8_t> volume(length), tpb(length), bpm(length);
      for (size_t k = 0; k < length; ++k) {
        // A master row holds volume, tpb and bpm in its first three bytes, and the builder takes
        // each as a separate column.
        volume[k] = rows[i][k * kMasterRowLength];
        tpb[k] = rows[i][k * kMasterRowLength + 1];
        bpm[k] = rows[i][k * kMasterRowLength + 2];
      }
      builder.AddMaster(std::move(volume), std::move(tpb), std::move(bpm));
    } else if (HasMachineRecord(m.type)) {
      const int index = builder.AddMachine(static_cast<uint8_t>(m.type), 0, static_cast<uint8_t>(m.tracks),
                                           static_cast<uint16_t>(m.startTick), static_cast<uint16_t>(m.endTick));
      builder.machine(index).rowCount = static_cast<int>(m.rowCount);
      builder.machine(index).rows = std::move(rows[i]);
    } else {
      builder.AddEmpty(static_cast<uint8_t>(m.type));
    }
  }
  builder.SetOrder(order);
  for (const Route& route : model.routes) builder.Connect(route.source, route.destination, route.amount);
  return builder.Build();
}

}  // namespace kzt::song
