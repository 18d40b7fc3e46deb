#pragma once
// Modules whose equalizers and filters the engine works in lockstep pairs,
// shared by the engine tests and the thread tests.
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace kzt::test {

// Two independent equalizers, adjacent in the order (worked as a pair), and
// two independent filters with a machine between them (a pair too). Each
// equalizer has a zero-gain feed that keeps it processed through silent
// blocks once its synth window has closed; one rings on high resonances, the
// other settles. The filters are fed by synths whose windows differ, so in
// some blocks only one of the pair runs. With `sourceAfterFirst`, monoB comes
// fourth in the order instead of first.
enum LockstepMachine {
  kLockstepMonoA = 1, kLockstepMonoB, kLockstepHum, kLockstepFilterA,
  kLockstepEqA, kLockstepEqB, kLockstepFilterB,
};
std::vector<uint8_t> LockstepModule(bool sourceAfterFirst = false);

// One equalizer and three filters; filterC is fed by filterA, so it may pair
// only at a slot after filterA's. The equalizer rings on high resonances;
// filterA rings near full resonance, filterB settles, filterC sits between.
// Two stereo delays make left and right differ. Gain-0 feeds from a synth
// that never stops keep every effect processed through the silent blocks
// after the two melodic synths' windows close and the delays' tails end.
// Each filter steps through the modes, bypass included.
enum EffectPairsMachine {
  kPairsMonoA = 1, kPairsMonoB, kPairsHum, kPairsWidenA, kPairsWidenB,
  kPairsEq, kPairsFilterA, kPairsFilterB, kPairsFilterC,
};

// `effectOrder` lists the four effects in their processing order.
std::vector<uint8_t> EffectPairsModule(const std::vector<int>& effectOrder);

// Four poly synths, in the order lead, chords, pad, bass. The plan pairs
// the synths whose windows share the most ticks (lead with pad, chords with
// bass), not the nearest ones. Their filter modes differ and change over
// time, through the two modes that do not step (0 and 6); chords has three
// tracks, so one to six voices sound; short releases end voices inside
// blocks and inside the voices' chunks of 256 frames.
enum PolyPairsMachine { kPolyLead = 1, kPolyChords, kPolyPad, kPolyBass };
std::vector<uint8_t> PolyPairsModule();

// Whether the engine's plan works `second` together with `first`, at
// `first`'s slot.
bool PairsWith(const Engine& engine, int first, int second);

}  // namespace kzt::test
