#include "engine/walk_plan.h"

#include <algorithm>
#include <climits>

#include "dsp/build_options.h"
#include "engine/engine.h"

namespace kzt {
namespace {

// A machine's Work reads and writes only its own buffer and state, so a
// machine c later in the processing order may be worked early, at the slot of
// an earlier machine b, when every source routed into c comes before b (c's
// buffer and input flag are then final there) and its output is still routed
// at its own slot. The kinds of pair are taken in the order given. Each
// machine pairs at most once. Within a kind the pairs nearest in the order
// are taken first (then the earliest): a near partner leaves the far ones to
// other machines, and the early output is routed on while it is still in the
// cache. Generators first take the pairs whose windows share the most ticks.
void PlanPairs(const Engine& engine, std::span<const PairKind> pairKinds, WalkPlan& plan) {
  const int n = engine.MachineCount;
  const int walked = static_cast<int>(plan.order.size());
  plan.pairedAt.assign(walked, -1);
  plan.kernelAt.assign(walked, nullptr);
  std::vector<int> slotOf(n, -1);
  std::vector<uint8_t> seen(n, 0);
  for (int k = 0; k < walked; ++k) {
    const int b = plan.order[k];
    if (b >= n) continue;
    // A machine walked more than once is never paired.
    slotOf[b] = seen[b] ? INT32_MAX : k;
    seen[b] = 1;
  }
  // The latest slot among each machine's sources (INT32_MAX for a source
  // outside the walk).
  std::vector<int> lastSourceSlot(n, -1);
  for (int s = 0; s < n; ++s) {
    for (const WalkPlan::Route& route : plan.routesFrom[s]) {
      const int slot = slotOf[s] < 0 ? INT32_MAX : slotOf[s];
      lastSourceSlot[route.destination] = std::max(lastSourceSlot[route.destination], slot);
    }
  }
  std::vector<uint8_t> paired(n, 0);
  const auto unpaired = [&](int slot, int type) {
    const int b = plan.order[slot];
    return b < n && slotOf[b] == slot && !paired[b] && engine.machineTypes[b] == type;
  };
  struct Candidate {
    int firstSlot, secondSlot;
  };
  std::vector<Candidate> candidates;
  for (const PairKind& kind : pairKinds) {
    candidates.clear();
    for (int k = 0; k < walked; ++k) {
      if (!unpaired(k, kind.first)) continue;
      for (int j = k + 1; j < walked; ++j) {
        if (unpaired(j, kind.second) && lastSourceSlot[plan.order[j]] < k) candidates.push_back({k, j});
      }
    }
    // Generators sound only inside their windows, so two of them pair best
    // when their windows share the most ticks; that comes before nearness.
    const bool byWindows = IsGenerator(kind.first) && IsGenerator(kind.second);
    const auto sharedTicks = [&](const Candidate& x) -> int64_t {
      const int b = plan.order[x.firstSlot];
      const int c = plan.order[x.secondSlot];
      return byWindows ? std::max<int64_t>(0, int64_t{std::min(engine.endTick[b], engine.endTick[c])} -
                                                  std::max(engine.startTick[b], engine.startTick[c]) + 1)
                       : 0;
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
      const int64_t xShared = sharedTicks(x), yShared = sharedTicks(y);
      if (xShared != yShared) return xShared > yShared;
      return x.secondSlot - x.firstSlot < y.secondSlot - y.firstSlot;
    });
    for (const Candidate& candidate : candidates) {
      if (!unpaired(candidate.firstSlot, kind.first) || !unpaired(candidate.secondSlot, kind.second)) continue;
      const int b = plan.order[candidate.firstSlot];
      const int c = plan.order[candidate.secondSlot];
      plan.pairedAt[candidate.firstSlot] = c;
      plan.kernelAt[candidate.firstSlot] = kind.kernel;
      paired[b] = paired[c] = 1;
    }
  }
}

}  // namespace

bool WalkPlan::Works(const Engine& engine, int b, int32_t position, bool hasInput) const {
  if (!hasMachine[b]) return false;
  const MachineTraits& machine = traits[b];
  if (machine.generator && engine.ActiveAt(b, position)) return true;
  return machine.worksWithoutInput || hasInput;
}

WalkPlan PlanWalk(const Engine& engine, std::span<const PairKind> pairKinds) {
  const int n = engine.MachineCount;
  WalkPlan plan;
  if (n > 1) plan.order.assign(engine.processingOrder, engine.processingOrder + (n - 1));
  plan.hasMachine.resize(n);
  plan.traits.resize(n);
  for (int b = 0; b < n; ++b) {
    if (!engine.machines[b]) continue;
    plan.hasMachine[b] = 1;
    plan.traits[b] = engine.machines[b]->Traits();
  }
  plan.routesFrom.resize(n);
  for (int c = 0; c < engine.ConnectionCount; ++c) {
    const Connection& connection = engine.connections[c];
    if (connection.source >= n || connection.destination >= n) continue;
    const float gain = static_cast<float>(connection.amount * static_cast<double>(1.0f / 255.0f));
    plan.routesFrom[connection.source].push_back(WalkPlan::Route{connection.destination, gain});
  }
  if constexpr (kPairedWalk) PlanPairs(engine, pairKinds, plan);
  for (int k = 0; k < static_cast<int>(plan.order.size()); ++k) {
    const int b = plan.order[k];
    if (b < n && plan.hasMachine[b] && plan.traits[b].drawsNoise) plan.noiseSlots.push_back(k);
  }
  return plan;
}

}  // namespace kzt
