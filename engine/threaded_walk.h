#pragma once
// Rendering one block with several threads: the engine's private scheduler,
// used by RenderBlock, SetRenderThreads and the tick driver. Within a block,
// every machine whose inputs are complete may run at the same time as the
// others; the output is identical, byte for byte, to the one-thread walk of
// RenderBlock whatever the number of threads. Both follow the engine's walk
// plan:
//   - a machine's input buffer is summed by the thread that runs the machine,
//     from its sources in walk order, with the same MixInto/MixAdd steps the
//     one-thread walk makes; the master's buffer likewise, after all
//     machines have run;
//   - every machine that draws noise draws from where the one-thread walk
//     would have it start: before the block, the draws are counted in walk
//     order from the engine's noise index, and after the block the index is
//     where the one-thread walk leaves it;
//   - a pair of machines that the plan works together runs as one task once
//     both have their inputs, through the same lockstep kernel; the task's
//     measured cost ranks it.
// Whole ticks may also overlap (DriveOverlapped): the machines of the next
// tick start while the last ones of a tick still run, so that no thread
// waits at the end of each tick.
// A signal routed into a machine that has already run in the block is not
// heard by anyone (the next block starts that buffer afresh), so such routes
// are left out; routes into machine 0 are always summed.
//
// Modules in which a machine appears twice in the processing order or routes
// into itself keep the one-thread walk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/worker_pool.h"

namespace kzt {

// A whole tick rendered by the overlapped drive: its master buffer, its
// frames and the master volume to convert them with. False stops the drive.
using TickOutput = std::function<bool(const float* master, int frames, uint8_t masterVolume)>;
enum class OverlapResult { kDone, kStopped };

class ThreadedWalk {
 public:
  // Builds the walk's graph from the engine's walk plan; false (and nothing
  // started) when the module must keep the one-thread walk.
  bool Build(Engine& engine);
  void Start(int threads);
  ~ThreadedWalk();
  // Whether whole ticks can overlap (DriveOverlapped) for `ticks` ticks from
  // the engine's position: not with a work observer, a drum fed by another
  // machine, or a tick longer than the mix buffers.
  bool CanOverlap(const Engine& engine, int64_t ticks) const;

  void Render(Engine& engine, float* out, int frames, const RouteMask& routes, bool heard);
  // Renders `ticks` ticks as the tick driver does with one block per tick,
  // heard, with the same output and the same engine state at the end, but
  // the machines of the next tick already run while the one before finishes
  // and while `onTick` handles its output. A machine's next tick starts once
  // its own tick is done (it calls the machine's Tick first), and each tick
  // sums into buffers of its own (the engine's mix buffers, or a second set
  // for every other tick). When `onTick` returns false the drive stops; the
  // tick after has then been rendered too and its output dropped. Only when
  // CanOverlap.
  OverlapResult DriveOverlapped(Engine& engine, int64_t ticks, float* out, const TickOutput& onTick,
                                const RouteMask& routes);
  void SetIdleJob(void (*job)(void*), void* context) {
    idleJob_ = job;
    idleJobContext_ = context;
  }
  // The job set for the next block and not yet run, run now.
  void RunIdleJob() {
    if (idleJob_ == nullptr) return;
    void (*job)(void*) = idleJob_;
    idleJob_ = nullptr;
    job(idleJobContext_);
  }
  int threads() const { return pool_.Size() + 1; }

 private:
  // One entry of the processing order (the master left out).
  struct Node {
    int machine;
    bool hasMachine;
    bool drawsNoise;
    bool sumsInputs;                     // a machine that works on the sum of its inputs
    bool onlyHeard;                      // keeps no state and feeds only the master, or such machines
    int firstInput, endInput;            // into inputs_, in walk order
    int firstTarget, endTarget;          // into targets_: nodes this one routes into
    int firstDependent, endDependent;    // into dependents_: tasks that wait for this one
    int dependencies;                    // those it waits for, and its inputs' sum
    // A planned pair of effects runs as one task, the node of the earlier
    // slot's: it works both machines together as the single-threaded walk
    // does, once both have their inputs.
    int partner = -1;  // the node worked together with this one, or -1
    int task = 0;      // the node whose task runs this one: itself, or its pair's first
    // With overlapped ticks: the tasks of the tick before that this task
    // waits for (its own; the counting node waits for every drum's).
    int earlierTasks = 1;
  };
  // A route into a node's buffer from an earlier node.
  struct Input {
    int source;  // node
    float gain;
  };
  // One tick on its way through the graph. Two ticks may be in flight at
  // once (DriveOverlapped): the machines of the next tick run while the
  // tick before finishes, each tick in its own slot with its own buffers.
  struct Slot {
    int frames = 0;
    int32_t position = 0;        // TickPosition while the tick renders
    uint8_t masterVolume = 0;    // for its conversion
    bool heard = true;           // false: the master's buffer is not wanted, nor what only feeds it
    bool ticksInTasks = false;   // each task calls its machines' Tick first; the next tick waits
    uint32_t block = 0;          // this block's number
    std::vector<float*> buffers;      // by machine index
    std::vector<uint8_t> produced;    // per node: ran and has output to route
    std::vector<uint8_t> ran;         // per node: Work was called
    std::vector<uint8_t> anyInput;    // per node: an input was routed into it
    std::unique_ptr<std::atomic<int>[]> pending;  // per node: dependencies not yet finished
    // Per task: the tick before's tasks it waits for that have finished,
    // plus one once this tick is open; the last of these lets the task's
    // pending count go (see Arrive).
    std::unique_ptr<std::atomic<int>[]> arrived;
    std::unique_ptr<std::atomic<uint32_t>[]> finishedIn;  // per node: the last block in which it finished
    std::unique_ptr<std::atomic<uint32_t>[]> summed;      // per node: inputs summed, and kSumming
    std::vector<int> rankOf;  // per node
    std::vector<int> nodeAt;  // per rank
    // The ready nodes, one bit per rank (bit r of word r / 64).
    std::unique_ptr<std::atomic<uint64_t>[]> ready;
    std::atomic<uint32_t> finished{0};
    uint32_t end = 0;  // finished when the tick is done
  };
  static constexpr int kSlots = 2;
  struct Task {
    int slot;
    int node;  // -1: none
  };

  void WorkerLoop();
  // Claims the ready task that comes first (the older tick's first, then by
  // the tick's ranking) and runs it, and unless `oneTask`, whatever comes
  // ready after it; false when nothing was ready.
  bool RunReady(bool oneTask = false);
  // Runs a task: its node's machine, or a pair's two together.
  void RunTask(int s, int node);
  void TickMachine(int k);
  // Whether node k's machine works in this block; if so, its buffer is
  // readied for Work.
  bool PrepareWork(int s, int k);
  void Work(int s, int k);
  // Returns the task it made ready, or -1.
  int SumArrivedInputs(int s, int node);
  void PlanNoise(int s);
  // Sets slot s up for a tick and makes its first tasks ready; with
  // `afterAnother`, each task also waits for the tick before in the other
  // slot.
  void Open(int s, int frames, int32_t position, bool heard, bool ticksInTasks, bool afterAnother);
  // The rendering thread's part of an overlapped tick: the Tick of the
  // machines outside the walk and the master entry, then Open.
  void OpenTick(int s, bool afterAnother);
  // Counts one arrival at task k of slot s; the last lets it run.
  void Arrive(int s, int k);
  // Runs tasks until slot s's tick is done.
  void HelpUntilDone(int s);
  void SumMaster(int s, float* out);
  // Ranks the nodes for this block: longest measured chain of work still
  // ahead of a node first.
  void RankNodes(int s);
  void MakeReady(int s, int node);
  Task ClaimReady();
  int ClaimReadyIn(int s);
  // Takes `node` out of slot s's ready set; false when it is not there.
  bool Claim(int s, int node);
  bool AnyReady() const;
  bool Routes(const Slot& slot, int node) const { return slot.produced[node] && routes_.Routes(nodes_[node].machine); }
  // Adds a routed input into `buffer`; `any` says whether the buffer already
  // holds this block's sum.
  void SumInput(const Slot& slot, const Input& input, float* buffer, bool* any) const;

  std::vector<Node> nodes_;
  std::vector<Input> inputs_;
  std::vector<int> targets_;
  std::vector<int> dependents_;
  std::vector<Input> masterInputs_;
  std::vector<int> roots_;
  std::vector<int> drums_;  // nodes of the machines that draw noise, in walk order
  std::vector<int> unwalked_;  // machines outside the processing order
  // With every drum free of inputs, whether a drum runs is known before the
  // block: one more node, which every drum waits for, counts the drums' noise
  // draws and places each drum's cursor. Otherwise the drums run one after
  // another, in walk order, on the shared index.
  bool drumsPlanned_ = true;
  int walked_ = 0;          // nodes of the processing order
  int taskCount_ = 0;       // nodes that run as tasks: all but the second of each pair
  int noisePlanNode_ = -1;  // the counting node, after them
  std::vector<uint32_t> noiseCursors_;  // per node, for planned drums

  Engine* engine_ = nullptr;
  RouteMask routes_;
  Slot slots_[kSlots];
  ZeroedFloats spareStorage_;  // slot 1's buffers, made at the first overlapped drive
  std::atomic<int> oldest_{0};  // the slot of the older tick in flight
  uint32_t block_ = 0;          // blocks begun
  static constexpr uint32_t kSumming = 1u << 31;  // a thread is summing into the node's buffer

  // Scheduling. Each node's work (its inputs' sums and its Work) is timed,
  // and a running average kept; before each block the nodes are ranked by
  // the longest chain of average work from them to the end of the block, so
  // that a free thread starts the chain that would otherwise finish last.
  // A thread that has just summed a task's last input runs that task next,
  // while its buffer is in the thread's cache, unless another took it first.
  // The ranking changes only which thread runs what and when, never a byte.
  std::unique_ptr<std::atomic<int64_t>[]> averageNs_;  // per node, written by the thread that ran it
  std::vector<int64_t> chainNs_;                       // per node, rendering thread only
  static constexpr int kWordBits = 64;
  int readyWords_ = 0;

  // The rendering thread's job for the next block (SetIdleJob).
  void (*idleJob_)(void*) = nullptr;
  void* idleJobContext_ = nullptr;

  // The threads besides the rendering thread. The rendering thread sleeps on
  // the same signal as the pool, and is also woken when the tick it waits
  // for is done.
  WorkerPool pool_;
  std::atomic<bool> renderThreadSleeps_{false};
};


// Renders one block of at most 88 200 frames (see RenderBlock).
void RenderThreadedBlock(ThreadedWalk& walk, Engine& engine, float* out, int frames, const RouteMask& routes,
                         bool heard = true);

}  // namespace kzt
