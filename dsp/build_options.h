#pragma once
// Switches between the fast build and the compact one. The compact build
// (KZT_COMPACT=1, set by the CMake option of that name) takes each
// machine's plain path: the fast build's paths compute the same bytes, and
// the tests hold them equal, so the switches only trade speed for code size.
namespace kzt {

#if defined(KZT_COMPACT) && KZT_COMPACT
inline constexpr bool kCompactBuild = true;
#else
inline constexpr bool kCompactBuild = false;
#endif

// Two voices of a poly synth stepped in lockstep (and the machine pairs of
// machines/pair_kernels.h, left out of the compact build's sources).
inline constexpr bool kLockstepVoices = !kCompactBuild;
// The walk plan pairs machines for the lockstep kernels and the walks work
// them together; otherwise every machine is worked alone at its own slot,
// and the pair planning is not compiled.
inline constexpr bool kPairedWalk = !kCompactBuild;
// A copy of each voice and filter loop per filter mode; otherwise one loop
// selects the mode's output each frame.
inline constexpr bool kLoopPerFilterMode = !kCompactBuild;
// A copy of the chorus's loop per mix mode; otherwise one loop selects the
// mode's output each frame.
inline constexpr bool kLoopPerMixMode = !kCompactBuild;
// Oscillators read the wave rows widened to double, both in one vector;
// otherwise each reads its float row (WaveMixAt).
inline constexpr bool kWideWaveRows = !kCompactBuild;
// The attribute of the hottest voice loops, which compiles every call they
// make inline; the compact build leaves the calls as they are.
#if defined(KZT_COMPACT) && KZT_COMPACT
#define KZT_FLATTEN
#else
#define KZT_FLATTEN [[gnu::flatten]]
#endif
// Machines copy themselves with all their state (Machine::Copy), for the
// engine's snapshots; otherwise Copy gives nothing and no copy constructor
// of a machine is compiled. The compact programs take no snapshots.
inline constexpr bool kMachineCopies = !kCompactBuild;
// The engine renders blocks on several threads when asked (SetRenderThreads);
// otherwise always on the calling thread.
inline constexpr bool kThreadedWalk = !kCompactBuild;
// Sine and cosine take the quick reduction and table first and the accurate
// reduction and series only for values too near a rounding boundary;
// otherwise the accurate path alone, which gives the same doubles (both are
// the exactly rounded value), more slowly.
inline constexpr bool kQuickSines = !kCompactBuild;
// A filter coefficient comes from a short polynomial of the sine, checked
// against the float it rounds to, and from the portable sine only near a
// rounding boundary; otherwise always from the portable sine: the same floats.
inline constexpr bool kSvfSinePolynomial = !kCompactBuild;
// A filter or equalizer working a silent block stops stepping once a step
// leaves its state as it was and repeats that step's output; otherwise every
// frame is stepped, which gives the same outputs.
inline constexpr bool kSettledFilterShortcut = !kCompactBuild;
// Filter steps in lanes first form the step without the denormal guards and
// keep it where adding them would change nothing (rounding low and band on
// their bit patterns where they can); otherwise every step is formed with
// every guard, which gives the same values.
inline constexpr bool kUnguardedSvfSteps = !kCompactBuild;
// A poly synth voice whose filter follows its envelope sets the filter up
// for a chunk of frames before stepping them, so that the set-ups overlap;
// otherwise it sets up and steps frame by frame, which gives the same
// coefficients and steps.
inline constexpr bool kChunkedFilterSetups = !kCompactBuild;
// The mono synth's voice loop compiled twice: for the fading voice, which
// writes the block, and for the live one, which adds to it; otherwise one
// loop that takes which at run time.
inline constexpr bool kLoopPerMonoVoice = !kCompactBuild;
// A poly synth voice's run loops compiled once per envelope stage, each
// with its stage's gain inline; otherwise once, calling the stage's gain.
inline constexpr bool kLoopPerEnvelopeStage = !kCompactBuild;
// The player's message for a writer thread that cannot be made names the
// system's reason; otherwise it says only that the thread did not start.
inline constexpr bool kThreadErrorReasons = !kCompactBuild;

}  // namespace kzt
