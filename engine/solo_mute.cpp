/*
 * Stops the muted machines, then, given a solo, marks everything that feeds a soloed machine and
 * stops the generators left unmarked.
 */
#include "engine/solo_mute.h"

#include "engine/module_reader.h"

namespace kzt {

RouteMask SoloAndMuteMask(const uint8_t* module, const std::vector<int>& solo, const std::vector<int>& mute) {
  const ModuleHeader header = ReadModuleHeader(module, SIZE_MAX);
  RouteMask routes;
  for (int index : mute) routes.Stop(index);
  if (solo.empty()) return routes;
  std::vector<bool> reaches(header.machineCount, false);
  // Nothing here checks the index: it must be below machineCount.
  for (int index : solo) reaches[index] = true;
  // Walk the routes backwards until nothing changes.
  const auto* connections = reinterpret_cast<const Connection*>(header.connections);
  // Routes may be listed in any order: with 2 to 1 before 1 to 0 and machine 0 soloed, machine 2
  // is marked only in the second pass. Marks are never cleared, so loops end too.
  for (bool changed = true; changed;) {
    changed = false;
    for (int c = 0; c < header.connectionCount; ++c) {
      const Connection& route = connections[c];
      if (reaches[route.destination] && !reaches[route.source]) {
        reaches[route.source] = true;
        changed = true;
      }
    }
  }
  for (int i = 0; i < header.machineCount; ++i) {
    if (IsGenerator(header.types[i]) && !reaches[i]) routes.Stop(i);
  }
  return routes;
}

}  // namespace kzt
