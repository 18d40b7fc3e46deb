#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/machine.h"
#include "engine/module_format.h"
#include "engine/zeroed_memory.h"

namespace kzt {

struct Connection {
  uint8_t source;
  uint8_t destination;
  uint8_t amount;  // gain = amount / 255
};
static_assert(sizeof(Connection) == 3, "connections are read in place from the module");

// The master record: L entries of volume, TPB and BPM, pointers into the module.
struct MasterTrack {
  int length = 0;
  const uint8_t* volume = nullptr;
  const uint8_t* tpb = nullptr;
  const uint8_t* bpm = nullptr;
};

class ThreadedWalk;
struct ThreadedWalkDeleter {
  void operator()(ThreadedWalk* walk) const;
};
struct WalkPlan;

// The one engine state of a program. Any number of engines may live in one
// process: each has its own machines, buffers and place in the noise; the
// tables they read are shared and read-only.
struct Engine {
  Engine();
  ~Engine();
  // Machines and walks point into the engine: it stays where it was made.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const uint8_t* module = nullptr;  // borrowed, never copied or freed
  int32_t BPM = 0;
  int32_t TPB = 0;
  int32_t SamplesPerTick = 0;
  int32_t SongLength = 0;
  int32_t MachineCount = 0;
  const uint8_t* machineTypes = nullptr;
  const uint8_t* processingOrder = nullptr;
  int32_t ConnectionCount = 0;
  const Connection* connections = nullptr;
  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<int32_t> startTick;  // ActiveWindow, inclusive
  std::vector<int32_t> endTick;
  MasterTrack masterTrack;
  uint8_t MasterVolume = 254;
  int32_t TickPosition = 0;
  // This engine's place in the shared noise buffer: the index of the last
  // value drawn. The machines that draw noise advance it.
  uint32_t NoiseIndex = 0;

  // Whether the current tick lies in machine b's active window; a generator
  // runs only there.
  bool InActiveWindow(int b) const { return ActiveAt(b, TickPosition); }
  // Whether machine b is inside its window at tick position `position`.
  bool ActiveAt(int b, int32_t position) const { return startTick[b] <= position && position <= endTick[b]; }
  std::vector<float*> mixBuffers;  // kMixBufferFrames stereo frames each
  std::vector<int32_t> inputFlags;
  // When set, called after every machine's Work in RenderBlock with the
  // machine index, its buffer and the frame count (tools tap levels with it).
  void (*workObserver)(void* context, int machine, const float* buffer, int frames) = nullptr;
  void* workObserverContext = nullptr;

  // When set (the default), the walks work the pairs of machines that the
  // walk plan pairs together in one lockstep kernel; cleared, every machine
  // is worked alone. The output is the same either way. The threaded walk
  // reads it when SetRenderThreads builds it.
  bool pairedWork = true;

 private:
  friend struct EngineWalk;
  friend int SetupEngine(Engine&, const uint8_t*, const MachineRegistry&);
  friend void ReleaseEngine(Engine&);
  ZeroedFloats mixStorage_;
  // The walk plan, made by SetupEngine (and again by InstallMachine).
  std::unique_ptr<WalkPlan> plan_;
  std::span<const PairKind> pairKinds_;
  std::vector<uint8_t> bufferFilled_;  // per index: written in the current block
  // Per index: what Work returned when the machine was worked early in the
  // current block, or -1 when it was not. Empty in a build without paired
  // walks (kPairedWalk).
  std::vector<int> workedEarly_;
  // Set by SetRenderThreads: the pool that renders each block on several
  // threads. Null: the one-thread walk. Declared last, so that its threads
  // stop before the machines go.
  std::unique_ptr<ThreadedWalk, ThreadedWalkDeleter> threadedWalk_;
};

// Reads the module, creates its machines through `machines` (the registry of
// machine classes), allocates the mix buffers, starts the noise at index 0
// and plans the walk. The module is trusted: validate it first when it comes
// from outside. Returns 1.
int SetupEngine(Engine& engine, const uint8_t* module, const MachineRegistry& machines);

// Puts `machine` at index `index` in place of the one set up there (tests
// and tools stand probes in for machines) and plans the walk again.
void InstallMachine(Engine& engine, int index, std::unique_ptr<Machine> machine);

// Releases the mix buffers, the machines and the window arrays.
void ReleaseEngine(Engine& engine);

// Begins the next tick: every machine's Tick, the master entry, TickPosition.
void AdvanceTick(Engine& engine);

// The engine's own part of AdvanceTick, after the machines' Tick: the master
// entry (volume and tempo) and TickPosition.
void AdvanceMasterTrack(Engine& engine);

// The tempo walk of the master track, shared by AdvanceTick, the renderers,
// validation and the song compiler.
struct Tempo {
  int32_t bpm;
  int32_t tpb;
  int32_t samplesPerTick;
};
// The tempo after a master entry: a TPB or BPM byte other than NoChange (255)
// replaces the current one, then the frames per tick are computed afresh.
// Neither byte may be 0.
Tempo ApplyMasterEntry(const Tempo& tempo, uint8_t tpbEntry, uint8_t bpmEntry);

// Frames that `ticks` ticks from the engine's current position will take,
// following the master track's tempo entries.
uint64_t CountFrames(const Engine& engine, int64_t ticks);
// The most frames any one of those ticks will take (0 for no tick).
int LongestTickFrames(const Engine& engine, int64_t ticks);

// Which machines' outputs RenderBlock routes on after their Work, by machine
// index. A default mask routes every output, as the programs do; the module
// tool stops some for its mute and solo. A stopped machine is still
// processed; only its connections are not followed.
class RouteMask {
 public:
  void Stop(int machine) { stopped_.set(static_cast<size_t>(machine)); }
  // Unchecked: every machine index is below kMachineIndexCount.
  bool Routes(int machine) const { return !stopped_[static_cast<size_t>(machine)]; }
  bool RoutesAll() const { return stopped_.none(); }

 private:
  std::bitset<kMachineIndexCount> stopped_;
};

// Renders `frames` frames of the current tick through the machine graph into
// `out` (2 * frames floats), following the connections of the machines that
// `routes` lets through. Requests above the mix-buffer capacity are rendered
// as consecutive blocks of at most 88 200 frames. With SetRenderThreads the
// machines of each block run on several threads, with identical output.
void RenderBlock(Engine& engine, float* out, int frames, const RouteMask& routes = RouteMask());

// dst[k] += src[k] * gain for k < count, each sum rounded once to float.
void MixAdd(const float* src, float* dst, float gain, int count);

// dst[k] = src[k] * gain for k < count, formed as 0 + src[k] * gain in
// double and rounded once to float: what MixAdd gives on a cleared buffer.
void MixInto(const float* src, float* dst, float gain, int count);

// Every core of this machine, at least 1.
int DefaultRenderThreads();

// Makes RenderBlock use `threads` threads in total: the calling thread and a
// pool of threads - 1 that is created here, once, and lives until the next
// SetRenderThreads, SetupEngine or ReleaseEngine of the engine (or its
// destruction). 1 (or less) restores the one-thread walk. Call it after
// SetupEngine and only from the thread that renders; returns the number of
// threads in use afterwards (1 for modules that keep the one-thread walk:
// a machine walked twice or routed into itself).
//
// Engine::workObserver is called after each block, on the thread that called
// RenderBlock, for every machine that ran, in walk order, with the machine's
// buffer as its Work left it: the same calls, in the same order and with the
// same contents, as the one-thread walk makes.
int SetRenderThreads(Engine& engine, int threads);
// The threads RenderBlock uses.
int RenderThreads(const Engine& engine);

// Renders `frames` frames of the current tick as RenderBlock does, for a
// caller that discards the output (a fast-forward): the engine's state
// afterwards is RenderBlock's, but `scratch` (2 * min(frames, 88 200) floats)
// receives nothing to rely on. On several threads the machines that keep no
// state from one block to the next and whose output reaches only the master
// are not worked, nor their inputs summed.
void RenderBlockUnheard(Engine& engine, float* scratch, int frames, const RouteMask& routes);

// Scales by MasterVolume * 127, truncates and clips to signed 16 bits.
void ConvertToPcm16(const Engine& engine, const float* in, int16_t* out, int count);
// The same with the master volume given.
void ConvertToPcm16(uint8_t masterVolume, const float* in, int16_t* out, int count);

}  // namespace kzt
