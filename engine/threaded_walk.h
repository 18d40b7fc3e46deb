#pragma once
// Rendering one block with several threads. Within a block, every machine
// whose inputs are complete may run at the same time as the others; the
// output is identical, byte for byte, to the single-threaded walk of
// RenderBlock whatever the number of threads:
//   - a machine's input buffer is summed by the thread that runs the machine,
//     from its sources in walk order, with the same MixInto/MixAdd steps the
//     single-threaded walk makes; the master's buffer likewise, after all
//     machines have run;
//   - every DrumSynth draws its noise values from where the single-threaded
//     walk would have it start: before the block, the drums' draws are
//     counted in walk order from the shared NoiseIndex, and after the block
//     NoiseIndex is where the single-threaded walk leaves it.
//   - a pair of effects that SetupEngine plans for lockstep work (pairedAt_)
//     runs as one task once both machines have their inputs, through the
//     same WorkTogether as the single-threaded walk; the task's measured cost
//     ranks it.
// Whole ticks may also overlap (DriveTicksOverlapped): the machines of the
// next tick start while the last ones of a tick still run, so that no
// thread waits at the end of each tick.
// A signal routed into a machine that has already run in the block is not
// heard by anyone (the next block starts that buffer afresh), so such routes
// are left out; routes into machine 0 are always summed.
//
// Modules in which a machine appears twice in the processing order or routes
// into itself keep the single-threaded walk.
#include <cstdint>
#include <functional>

namespace kzt {

struct Engine;
class RouteMask;

// Every core of this machine, at least 1.
int DefaultRenderThreads();

// Makes RenderBlock use `threads` threads in total: the calling thread and a
// pool of threads - 1 that is created here, once, and lives until the next
// SetRenderThreads, SetupEngine or ReleaseEngine of the engine (or its
// destruction). 1 (or less) restores the single-threaded walk. Call it after
// SetupEngine and only from the thread that renders; returns the number of
// threads in use afterwards (1 for modules that keep the single-threaded
// walk).
//
// Engine::workObserver is called after each block, on the thread that called
// RenderBlock, for every machine that ran, in walk order, with the machine's
// buffer as its Work left it: the same calls, in the same order and with the
// same contents, as the single-threaded walk makes.
int SetRenderThreads(Engine& engine, int threads);

// Gives the rendering thread a job for the next block: it runs the job as
// soon as the block's first machines are queued for the pool, before it
// works any machine itself. The job must not touch the engine. An offline
// writer stores the previous block's samples this way while the machines of
// the next one run. False (and nothing kept) when the engine renders on one
// thread: the caller then does the job itself.
bool SetIdleJob(Engine& engine, void (*job)(void* context), void* context);

// Renders `frames` frames of the current tick as RenderBlock does, for a
// caller that discards the output (a fast-forward): the engine's state
// afterwards is RenderBlock's, but `scratch` (2 * min(frames, 88 200) floats)
// receives nothing to rely on. On several threads the machines that keep no
// state from one block to the next and whose output reaches only the master
// are not worked, nor their inputs summed.
void RenderBlockUnheard(Engine& engine, float* scratch, int frames, const RouteMask& routes);

// Renders `ticks` ticks as DriveTicks (engine/driver.h) does with one block
// per tick, heard, with the same output and the same engine state at the
// end, but the machines of the next tick already run while the one before
// finishes and while `onTick` handles its output: its master buffer, its
// frames and the master volume to convert them with. A machine's next tick
// starts once its own tick is done (it calls the machine's Tick first), and
// each tick sums into buffers of its own (the engine's mix buffers, or a
// second set for every other tick). When `onTick` returns false the drive
// stops; the tick after has then been rendered too and its output dropped.
// kUnavailable (and nothing rendered) when the engine renders on one
// thread, has a work observer, has a drum fed by another machine, or has a
// tick longer than the mix buffers: the caller then takes DriveTicks.
enum class OverlapResult { kUnavailable, kDone, kStopped };
using TickOutput = std::function<bool(const float* master, int frames, uint8_t masterVolume)>;
OverlapResult DriveTicksOverlapped(Engine& engine, int64_t ticks, float* out, const TickOutput& onTick,
                                   const RouteMask& routes);

// Owned by the engine; RenderBlock hands it each block.
class ThreadedWalk;
struct ThreadedWalkDeleter {
  void operator()(ThreadedWalk* walk) const;
};
// Renders one block of at most 88 200 frames (see RenderBlock).
void RenderThreadedBlock(ThreadedWalk& walk, Engine& engine, float* out, int frames, const RouteMask& routes,
                         bool heard = true);

}  // namespace kzt
