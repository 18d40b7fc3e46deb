#pragma once
// The pairs of machines that one kernel works in lockstep, each machine
// exactly as its own Work would: two poly synths' lone voices side by side,
// and two of the filtering effects (equalizers and filters) in the lanes of
// one set of filter steps. The walk plan pairs machines by these kinds.
#include <span>

#include "engine/machine.h"

namespace kzt {

// In the order the walk plan takes them: those that spare the most time
// first (an equalizer costs about twice a filter, and a pair costs about its
// slower machine; two poly synths step their lone voices side by side, and
// pair only with each other).
extern const std::span<const PairKind> kLockstepPairs;

}  // namespace kzt
