#pragma once
// Two hand-built modules that between them use every machine type and mode,
// and the SHA-256 of their output at block sizes 1, 300 and whole ticks. The
// hashes were taken from the straightforward per-sample implementation; any
// change to the arithmetic, the block handling, the summation order of the
// routes or the order of the noise draws changes one of them.
#include "engine/module_builder.h"

namespace kzt::test {

// PolySynths (three tracks, one track with a window), a MonoSynth with
// retriggers, note-offs and every filter mode, through a Distortion.
ModuleBuilder StoredSynths();
// Two DrumSynths sharing the noise sequence, with every component and time
// bytes of 0, through every effect type and mode; a destination with several
// inputs, a StereoDelay with no input (it runs anyway) and a Filter with no
// input (it does not).
ModuleBuilder StoredDrumsAndEffects();

struct StoredCase {
  const char* name;
  ModuleBuilder (*module)();
  int ticks;
  int blockFrames;  // 0: one block per tick
  const char* floatSha256;  // of the rendered 32-bit float frames, in memory order
};
inline constexpr int kStoredCaseCount = 6;
extern const StoredCase kStoredCases[kStoredCaseCount];

}  // namespace kzt::test
