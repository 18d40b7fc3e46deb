#pragma once
// The plan of the walk through the machine graph, made once at set-up from
// the module's header and routes and the machines' declared traits. Both the
// one-thread walk (engine.cpp) and the threaded walk follow it: which machine
// is worked in a block, where its output goes, which machines are worked
// together by a lockstep kernel, and in which order the machines that draw
// noise take their draws.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/machine.h"

namespace kzt {

struct Engine;

struct WalkPlan {
  // A connection as the mixer uses it.
  struct Route {
    int destination;
    float gain;  // amount / 255 in single precision
  };

  // The machines walked in each block: the processing order up to, not
  // including, its last entry (the master).
  std::vector<int> order;
  // Per machine index: whether it has a machine object, and its traits.
  std::vector<uint8_t> hasMachine;
  std::vector<MachineTraits> traits;
  // Per source, its routes in connection order.
  std::vector<std::vector<Route>> routesFrom;
  // Per slot of `order`: the machine worked together with the slot's
  // machine, or -1, and the kernel that works them. Both are empty in a
  // build without lockstep pairs (kPairedWalk).
  std::vector<int> pairedAt;
  std::vector<PairKernel> kernelAt;
  // The slots whose machines draw noise, in walk order: each one's draws
  // follow the draws of those before it in the block.
  std::vector<int> noiseSlots;

  // Whether machine b is worked in a block at tick position `position`,
  // given whether something was routed into it: a generator inside its
  // active window, a machine that works without input, or any machine with
  // input. An index without a machine is never worked.
  bool Works(const Engine& engine, int b, int32_t position, bool hasInput) const;
};

// Plans the walk of `engine`, set up as far as its machines, windows and
// connections. `pairKinds` are the lockstep kernels the machines' side
// offers, in the order they are to be taken (none in a build without
// lockstep pairs).
WalkPlan PlanWalk(const Engine& engine, std::span<const PairKind> pairKinds);

}  // namespace kzt
