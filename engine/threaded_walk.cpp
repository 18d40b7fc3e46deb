#include "engine/threaded_walk.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/envelope_curves.h"
#include "engine/engine.h"
#include "engine/module_format.h"
#include "machines/generators/drum_synth.h"

namespace kzt {
namespace {

void CpuRelax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

// How long an idle thread keeps polling before it sleeps. A block of the
// shipped song takes a few hundred microseconds on one thread, and the gap
// between two blocks (conversion, writing, the next tick's rows) is far
// shorter, so a thread that polls this long rarely sleeps inside a render.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// Polls `ready` until it returns true or the spin time has passed. It yields
// the core now and then, for when there are more threads than free cores.
template <typename Ready>
bool SpinUntil(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
}

// A Distortion's Work derives its gain from the row stored by Tick and holds
// no signal state, so a block whose output nobody hears may leave it out.
bool KeepsNoStateBetweenBlocks(int type) { return type == kDistortion; }

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int DefaultRenderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

class ThreadedWalk {
 public:
  // Builds the walk's graph for the engine's module; false (and nothing
  // started) when the module must keep the single-threaded walk.
  bool Build(Engine& engine);
  void Start(int threads);
  ~ThreadedWalk();

  void Render(Engine& engine, float* out, int frames, const RouteMask& routes, bool heard);
  OverlapResult DriveOverlapped(Engine& engine, int64_t ticks, float* out, const TickOutput& onTick,
                                const RouteMask& routes);
  void SetIdleJob(void (*job)(void*), void* context) {
    idleJob_ = job;
    idleJobContext_ = context;
  }
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  // One entry of the processing order (the master left out).
  struct Node {
    int machine;
    bool generator;
    bool alwaysRuns;  // StereoDelay
    bool hasMachine;
    bool drum;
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
  void Wake();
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
  std::vector<int> drums_;  // drum nodes in walk order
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
  void RunIdleJob() {
    if (idleJob_ == nullptr) return;
    void (*job)(void*) = idleJob_;
    idleJob_ = nullptr;
    job(idleJobContext_);
  }

  // Sleeping and waking. The rendering thread sleeps on the same signal as
  // the pool, and is also woken when the tick it waits for is done.
  std::atomic<uint32_t> wakeSignal_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> renderThreadSleeps_{false};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

void ThreadedWalkDeleter::operator()(ThreadedWalk* walk) const { delete walk; }

bool ThreadedWalk::Build(Engine& engine) {
  const int n = engine.MachineCount;
  const int walked = n - 1;
  if (walked < 1) return false;
  // The node of each machine index; a machine listed twice keeps the
  // single-threaded walk.
  std::vector<int> nodeOf(n, -1);
  for (int k = 0; k < walked; ++k) {
    const int b = engine.processingOrder[k];
    if (b >= n || nodeOf[b] >= 0) return false;
    nodeOf[b] = k;
  }
  for (int b = 0; b < n; ++b) {
    for (const Engine::Route& route : engine.routesFrom_[b]) {
      if (route.destination == b) return false;  // it would change its own buffer between its routes
    }
  }

  nodes_.assign(walked, Node{});
  std::vector<std::vector<Input>> inputsOf(walked);
  std::vector<std::vector<int>> targetsOf(walked);
  std::vector<std::vector<int>> dependentsOf(walked);
  for (int k = 0; k < walked; ++k) {
    const int b = engine.processingOrder[k];
    const int type = engine.machineTypes[b];
    Node& node = nodes_[k];
    node.machine = b;
    node.generator = IsGenerator(type);
    node.alwaysRuns = type == kStereoDelay;
    node.hasMachine = engine.machines[b] != nullptr;
    node.drum = node.hasMachine && type == kDrumSynth;
    node.sumsInputs = node.hasMachine && !engine.machines[b]->OverwritesBuffer();
    for (const Engine::Route& route : engine.routesFrom_[b]) {
      const int d = route.destination;
      if (d == 0) {
        masterInputs_.push_back(Input{k, route.gain});
        continue;
      }
      const int target = nodeOf[d];
      // Unheard: the destination runs before, or never (not walked).
      if (target <= k) continue;
      inputsOf[target].push_back(Input{k, route.gain});
      std::vector<int>& after = targetsOf[k];
      if (std::find(after.begin(), after.end(), target) == after.end()) after.push_back(target);
    }
  }
  for (int k = 0; k < walked; ++k) {
    if (nodes_[k].drum) {
      drums_.push_back(k);
      if (!inputsOf[k].empty()) drumsPlanned_ = false;
    }
  }
  walked_ = walked;
  for (int k = 0; k < walked; ++k) nodes_[k].task = k;
  // The pair plan works the second machine at the first one's slot, so all
  // of its sources come before that slot: no chain of routes leads from one
  // machine of a pair to the other, and one task may run both.
  const bool pairing = engine.pairedWork && engine.pairedAt_.size() == static_cast<size_t>(walked);
  for (int k = 0; pairing && k < walked; ++k) {
    const int c = engine.pairedAt_[k];
    if (c < 0) continue;
    const int j = nodeOf[c];
    bool sourcesBefore = j > k && nodes_[k].hasMachine && nodes_[j].hasMachine;
    for (const Input& input : inputsOf[j]) sourcesBefore = sourcesBefore && input.source < k;
    if (!sourcesBefore) continue;
    nodes_[k].partner = j;
    nodes_[j].task = k;
  }
  if (!drumsPlanned_) {
    for (size_t i = 1; i < drums_.size(); ++i) dependentsOf[drums_[i - 1]].push_back(drums_[i]);
  } else if (!drums_.empty()) {
    noisePlanNode_ = walked;
    nodes_.push_back(Node{});
    nodes_.back().machine = -1;
    nodes_.back().task = walked;
    inputsOf.emplace_back();
    targetsOf.emplace_back();
    dependentsOf.push_back(drums_);
  }
  const int nodeCount = static_cast<int>(nodes_.size());
  readyWords_ = (nodeCount + kWordBits - 1) / kWordBits;
  if (noisePlanNode_ >= 0) nodes_[noisePlanNode_].earlierTasks = static_cast<int>(drums_.size());
  for (int k = 0; k < nodeCount; ++k) {
    std::vector<int>& after = dependentsOf[k];
    for (int& d : after) d = nodes_[d].task;
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    for (int d : after) ++nodes_[d].dependencies;
    // A pair's task waits for the sums of both machines' inputs.
    if (!inputsOf[k].empty()) ++nodes_[nodes_[k].task].dependencies;
  }
  for (int k = 0; k < nodeCount; ++k) {
    Node& node = nodes_[k];
    node.firstInput = static_cast<int>(inputs_.size());
    inputs_.insert(inputs_.end(), inputsOf[k].begin(), inputsOf[k].end());
    node.endInput = static_cast<int>(inputs_.size());
    node.firstTarget = static_cast<int>(targets_.size());
    targets_.insert(targets_.end(), targetsOf[k].begin(), targetsOf[k].end());
    node.endTarget = static_cast<int>(targets_.size());
    node.firstDependent = static_cast<int>(dependents_.size());
    dependents_.insert(dependents_.end(), dependentsOf[k].begin(), dependentsOf[k].end());
    node.endDependent = static_cast<int>(dependents_.size());
    if (node.task == k) {
      ++taskCount_;
      if (node.dependencies == 0) roots_.push_back(k);
    }
  }
  for (int k = walked - 1; k >= 0; --k) {
    Node& node = nodes_[k];
    node.onlyHeard = node.hasMachine && KeepsNoStateBetweenBlocks(engine.machineTypes[node.machine]);
    for (int i = node.firstTarget; i < node.endTarget; ++i) node.onlyHeard = node.onlyHeard && nodes_[targets_[i]].onlyHeard;
  }

  for (Slot& slot : slots_) {
    slot.produced.assign(nodeCount, 0);
    slot.ran.assign(nodeCount, 0);
    slot.anyInput.assign(nodeCount, 0);
    slot.pending = std::make_unique<std::atomic<int>[]>(nodeCount);
    slot.arrived = std::make_unique<std::atomic<int>[]>(nodeCount);
    slot.finishedIn = std::make_unique<std::atomic<uint32_t>[]>(nodeCount);
    slot.summed = std::make_unique<std::atomic<uint32_t>[]>(nodeCount);
    for (int k = 0; k < nodeCount; ++k) {
      slot.arrived[k].store(0, std::memory_order_relaxed);
      slot.finishedIn[k].store(0, std::memory_order_relaxed);
    }
    slot.rankOf.assign(nodeCount, 0);
    slot.nodeAt.resize(nodeCount);
    std::iota(slot.nodeAt.begin(), slot.nodeAt.end(), 0);
    slot.ready = std::make_unique<std::atomic<uint64_t>[]>(readyWords_);
    for (int w = 0; w < readyWords_; ++w) slot.ready[w].store(0, std::memory_order_relaxed);
  }
  slots_[0].buffers = engine.mixBuffers;
  averageNs_ = std::make_unique<std::atomic<int64_t>[]>(nodeCount);
  for (int k = 0; k < nodeCount; ++k) averageNs_[k].store(0, std::memory_order_relaxed);
  chainNs_.assign(nodeCount, 0);
  noiseCursors_.assign(walked, 0);
  if (drumsPlanned_) {
    for (int k : drums_) static_cast<DrumSynth*>(engine.machines[nodes_[k].machine].get())->noiseCursor = &noiseCursors_[k];
  }
  for (int b = 0; b < n; ++b) {
    if (nodeOf[b] < 0 && engine.machines[b]) unwalked_.push_back(b);
  }
  engine_ = &engine;
  return true;
}

void ThreadedWalk::Start(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ThreadedWalk::~ThreadedWalk() {
  stop_.store(true);
  wakeSignal_.fetch_add(1);
  wakeSignal_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  // The drums draw from the shared index again.
  if (drumsPlanned_ && engine_) {
    for (int k : drums_) static_cast<DrumSynth*>(engine_->machines[nodes_[k].machine].get())->noiseCursor = &NoiseIndex;
  }
}

void ThreadedWalk::RankNodes(int s) {
  Slot& slot = slots_[s];
  // Every dependent task comes later in the walk, except the drums after the
  // counting node, which is ranked first anyway.
  const int nodeCount = static_cast<int>(nodes_.size());
  for (int k = walked_ - 1; k >= 0; --k) {
    const Node& node = nodes_[k];
    // A pair's second node holds the chain after it alone; its task's node
    // (earlier in the walk, after all of the pair's sources) adds the
    // pair's cost to the longer of the two.
    int64_t after = node.partner >= 0 ? chainNs_[node.partner] : 0;
    for (int i = node.firstDependent; i < node.endDependent; ++i) after = std::max(after, chainNs_[dependents_[i]]);
    for (int i = node.firstTarget; i < node.endTarget; ++i) after = std::max(after, chainNs_[nodes_[targets_[i]].task]);
    chainNs_[k] = (node.task == k ? averageNs_[k].load(std::memory_order_relaxed) : 0) + after;
  }
  if (noisePlanNode_ >= 0) chainNs_[noisePlanNode_] = INT64_MAX;
  // Longest chain first; equal chains in walk order. Ranks change little
  // from block to block, so insertion into the slot's last order is quick.
  std::vector<int>& nodeAt = slot.nodeAt;
  for (int r = 1; r < nodeCount; ++r) {
    const int k = nodeAt[r];
    int q = r;
    for (; q > 0; --q) {
      const int before = nodeAt[q - 1];
      if (chainNs_[before] > chainNs_[k] || (chainNs_[before] == chainNs_[k] && before < k)) break;
      nodeAt[q] = before;
    }
    nodeAt[q] = k;
  }
  for (int r = 0; r < nodeCount; ++r) slot.rankOf[nodeAt[r]] = r;
}

void ThreadedWalk::Wake() {
  wakeSignal_.fetch_add(1);
  wakeSignal_.notify_all();
}

void ThreadedWalk::MakeReady(int s, int node) {
  Slot& slot = slots_[s];
  const int rank = slot.rankOf[node];
  slot.ready[rank / kWordBits].fetch_or(uint64_t{1} << (rank % kWordBits), std::memory_order_release);
  if (sleepers_.load() > 0) Wake();
}

bool ThreadedWalk::AnyReady() const {
  for (const Slot& slot : slots_) {
    for (int w = 0; w < readyWords_; ++w) {
      if (slot.ready[w].load(std::memory_order_relaxed) != 0) return true;
    }
  }
  return false;
}

// The ready node of the lowest rank in slot s, taken out of the ready set;
// -1 when none is ready.
int ThreadedWalk::ClaimReadyIn(int s) {
  Slot& slot = slots_[s];
  for (int w = 0; w < readyWords_; ++w) {
    uint64_t bits = slot.ready[w].load(std::memory_order_relaxed);
    while (bits != 0) {
      const uint64_t lowest = bits & (~bits + 1);
      const uint64_t before = slot.ready[w].fetch_and(~lowest, std::memory_order_acquire);
      if (before & lowest) return slot.nodeAt[w * kWordBits + std::countr_zero(lowest)];
      bits = before & ~lowest;  // another thread took it
    }
  }
  return -1;
}

// The older tick's tasks first: the tick after it waits for them anyway.
ThreadedWalk::Task ThreadedWalk::ClaimReady() {
  const int oldest = oldest_.load(std::memory_order_relaxed);
  for (int i = 0; i < kSlots; ++i) {
    const int s = oldest ^ i;
    const int node = ClaimReadyIn(s);
    if (node >= 0) return Task{s, node};
  }
  return Task{0, -1};
}

bool ThreadedWalk::Claim(int s, int node) {
  Slot& slot = slots_[s];
  const int rank = slot.rankOf[node];
  const uint64_t bit = uint64_t{1} << (rank % kWordBits);
  return (slot.ready[rank / kWordBits].fetch_and(~bit, std::memory_order_acquire) & bit) != 0;
}

void ThreadedWalk::Arrive(int s, int k) {
  Slot& slot = slots_[s];
  if (slot.arrived[k].fetch_add(1) + 1 != nodes_[k].earlierTasks + 1) return;
  if (slot.pending[k].fetch_sub(1, std::memory_order_acq_rel) == 1) MakeReady(s, k);
}

bool ThreadedWalk::RunReady(bool oneTask) {
  Task task = ClaimReady();
  if (task.node < 0) return false;
  while (task.node >= 0) {
    const int s = task.slot, node = task.node;
    Slot& slot = slots_[s];
    const int64_t started = NowNs();
    RunTask(s, node);
    const int64_t average = averageNs_[node].load(std::memory_order_relaxed);
    averageNs_[node].store(average + (NowNs() - started - average) / 8, std::memory_order_relaxed);
    const int partner = nodes_[node].partner;
    int fresh = -1;  // a task whose last input this thread summed
    slot.finishedIn[node].store(slot.block);
    if (partner >= 0) slot.finishedIn[partner].store(slot.block);
    for (const int k : {node, partner}) {
      if (k < 0) continue;
      const Node& done = nodes_[k];
      for (int i = done.firstTarget; i < done.endTarget; ++i) {
        const int made = SumArrivedInputs(s, targets_[i]);
        if (fresh < 0) fresh = made;
      }
      for (int i = done.firstDependent; i < done.endDependent; ++i) {
        const int d = dependents_[i];
        if (slot.pending[d].fetch_sub(1, std::memory_order_acq_rel) == 1) MakeReady(s, d);
      }
    }
    // The same task of the next tick may start now; the next tick's counting
    // node waits for every drum.
    if (slot.ticksInTasks && node != noisePlanNode_) {
      Arrive(s ^ 1, node);
      if (nodes_[node].drum) Arrive(s ^ 1, noisePlanNode_);
    }
    // Claimed before the count that may end the tick: the rendering thread
    // may then open the slot for a later tick and set it afresh. Nothing of
    // this tick is ready after its last task.
    if (oneTask) {
      task.node = -1;
    } else if (fresh >= 0 && Claim(s, fresh)) {
      task.node = fresh;
    } else {
      task = ClaimReady();
    }
    const uint32_t end = slot.end;
    if (slot.finished.fetch_add(1) + 1 == end && renderThreadSleeps_.load()) Wake();
  }
  return true;
}

void ThreadedWalk::SumInput(const Slot& slot, const Input& input, float* buffer, bool* any) const {
  const int count = 2 * slot.frames;
  const float* source = slot.buffers[nodes_[input.source].machine];
  if (*any) {
    MixAdd(source, buffer, input.gain, count);
  } else {
    MixInto(source, buffer, input.gain, count);
    *any = true;
  }
}

// Sums into the node's buffer, in walk order, each input whose source has
// finished, up to the first whose source has not; after the last input the
// node may run. So a machine with many inputs finds nearly all of them summed
// when its last source finishes, by the threads that ran the sources while
// their outputs were fresh in cache. One thread at a time sums into a buffer:
// the kSumming bit claims it. A thread that finds it claimed leaves its
// finished input to the claimer, which looks again before it lets go (every
// operation here is sequentially consistent, so one of the two sees the
// other's write).
int ThreadedWalk::SumArrivedInputs(int s, int k) {
  Slot& slot = slots_[s];
  const Node& node = nodes_[k];
  const uint32_t count = static_cast<uint32_t>(node.endInput - node.firstInput);
  std::atomic<uint32_t>& summed = slot.summed[k];
  for (;;) {
    uint32_t done = summed.load();
    if ((done & kSumming) != 0 || done == count) return -1;
    const Input& input = inputs_[node.firstInput + done];
    if (slot.finishedIn[input.source].load() != slot.block) return -1;
    if (!summed.compare_exchange_strong(done, done | kSumming)) continue;
    if (Routes(slot, input.source)) {
      bool any = slot.anyInput[k] != 0;
      if (node.sumsInputs && (slot.heard || !node.onlyHeard)) SumInput(slot, input, slot.buffers[node.machine], &any);
      slot.anyInput[k] = 1;
    }
    summed.store(done + 1);
    if (done + 1 == count) {
      if (slot.pending[node.task].fetch_sub(1, std::memory_order_acq_rel) != 1) return -1;
      MakeReady(s, node.task);
      return node.task;
    }
  }
}

// Each drum that runs in this block starts its draws where the drums before it
// in walk order leave the shared index; the shared index moves past them all.
void ThreadedWalk::PlanNoise(int s) {
  const Slot& slot = slots_[s];
  const Engine& engine = *engine_;
  uint32_t index = NoiseIndex;
  for (int k : drums_) {
    const int b = nodes_[k].machine;
    if (!engine.ActiveAt(b, slot.position)) continue;
    noiseCursors_[k] = index;
    const int draws = static_cast<const DrumSynth&>(*engine.machines[b]).NoiseDrawsInWork(slot.frames);
    index = (index + static_cast<uint32_t>(draws)) & (kNoiseBufferLength - 1);
  }
  NoiseIndex = index;
}

void ThreadedWalk::TickMachine(int k) {
  const Node& node = nodes_[k];
  if (node.hasMachine && !node.drum) engine_->machines[node.machine]->Tick();
}

void ThreadedWalk::RunTask(int s, int k) {
  Slot& slot = slots_[s];
  // Both of this task's arrivals are in; the next tick's start from here.
  slot.arrived[k].store(0, std::memory_order_relaxed);
  if (k == noisePlanNode_) {
    if (slot.ticksInTasks) {
      for (int d : drums_) engine_->machines[nodes_[d].machine]->Tick();
    }
    PlanNoise(s);
    return;
  }
  const int j = nodes_[k].partner;
  if (slot.ticksInTasks) {
    TickMachine(k);
    if (j >= 0) TickMachine(j);
  }
  const bool first = PrepareWork(s, k);
  if (j < 0) {
    if (first) Work(s, k);
    return;
  }
  const bool second = PrepareWork(s, j);
  if (first && second) {
    Engine& engine = *engine_;
    const int b = nodes_[k].machine, c = nodes_[j].machine;
    int firstProduced = 0, secondProduced = 0;
    if (WorkTogether(*engine.machines[b], slot.buffers[b], *engine.machines[c], slot.buffers[c], slot.frames,
                     firstProduced, secondProduced)) {
      slot.produced[k] = firstProduced != 0;
      slot.produced[j] = secondProduced != 0;
      slot.ran[k] = slot.ran[j] = 1;
      return;
    }
  }
  if (first) Work(s, k);
  if (second) Work(s, j);
}

bool ThreadedWalk::PrepareWork(int s, int k) {
  Slot& slot = slots_[s];
  const Node& node = nodes_[k];
  const Engine& engine = *engine_;
  const int b = node.machine;
  slot.produced[k] = 0;
  slot.ran[k] = 0;
  if (!node.hasMachine || (!slot.heard && node.onlyHeard)) return false;
  const bool processed =
      node.alwaysRuns || (node.generator && engine.ActiveAt(b, slot.position)) || slot.anyInput[k];
  if (!processed) return false;
  // A machine that overwrites its buffer has had none of its inputs summed.
  if (node.sumsInputs && !slot.anyInput[k]) {
    std::memset(slot.buffers[b], 0, 2 * static_cast<size_t>(slot.frames) * sizeof(float));
  }
  return true;
}

void ThreadedWalk::Work(int s, int k) {
  Slot& slot = slots_[s];
  const int b = nodes_[k].machine;
  slot.produced[k] = engine_->machines[b]->Work(slot.buffers[b], slot.frames, 1.0f) != 0;
  slot.ran[k] = 1;
}

void ThreadedWalk::WorkerLoop() {
  for (;;) {
    if (RunReady()) continue;
    if (stop_.load(std::memory_order_relaxed)) return;
    if (SpinUntil([this] { return AnyReady() || stop_.load(std::memory_order_relaxed); })) continue;
    const uint32_t signal = wakeSignal_.load();
    sleepers_.fetch_add(1);
    if (!AnyReady() && !stop_.load()) wakeSignal_.wait(signal);
    sleepers_.fetch_sub(1);
  }
}

void ThreadedWalk::Open(int s, int frames, int32_t position, bool heard, bool ticksInTasks, bool afterAnother) {
  Slot& slot = slots_[s];
  slot.frames = frames;
  slot.position = position;
  slot.heard = heard;
  slot.ticksInTasks = ticksInTasks;
  slot.block = ++block_;
  const int nodeCount = static_cast<int>(nodes_.size());
  for (int k = 0; k < nodeCount; ++k) {
    const int waits = nodes_[k].dependencies + (afterAnother && nodes_[k].task == k ? 1 : 0);
    slot.pending[k].store(waits, std::memory_order_relaxed);
    slot.summed[k].store(0, std::memory_order_relaxed);
    slot.anyInput[k] = 0;
  }
  slot.end = slot.finished.load(std::memory_order_relaxed) + static_cast<uint32_t>(taskCount_);
  RankNodes(s);
  if (!afterAnother) {
    for (int k : roots_) MakeReady(s, k);
    return;
  }
  for (int k = 0; k < nodeCount; ++k) {
    if (nodes_[k].task == k) Arrive(s, k);
  }
}

void ThreadedWalk::HelpUntilDone(int s) {
  Slot& slot = slots_[s];
  for (;;) {
    if (slot.finished.load(std::memory_order_acquire) == slot.end) return;
    // One task at a time, so that the end of this tick is seen soon while
    // the next tick's tasks are also ready.
    if (RunReady(true)) continue;
    if (SpinUntil([&] { return slot.finished.load(std::memory_order_relaxed) == slot.end || AnyReady(); })) continue;
    sleepers_.fetch_add(1);
    renderThreadSleeps_.store(true);
    const uint32_t signal = wakeSignal_.load();
    if (slot.finished.load() != slot.end && !AnyReady()) wakeSignal_.wait(signal);
    renderThreadSleeps_.store(false);
    sleepers_.fetch_sub(1);
  }
}

void ThreadedWalk::SumMaster(int s, float* out) {
  const Slot& slot = slots_[s];
  // The master's buffer: every route into machine 0, in walk order.
  bool any = false;
  for (const Input& input : masterInputs_) {
    if (Routes(slot, input.source)) SumInput(slot, input, out, &any);
  }
  if (!any) std::memset(out, 0, 2 * static_cast<size_t>(slot.frames) * sizeof(float));
}

void ThreadedWalk::Render(Engine& engine, float* out, int frames, const RouteMask& routes, bool heard) {
  engine_ = &engine;
  routes_ = routes;
  oldest_.store(0, std::memory_order_relaxed);
  Open(0, frames, engine.TickPosition, heard, false, false);
  // The job first, while the pool starts on the longest chains: done at the
  // end, it would leave the pool idle while the block's last sums wait.
  RunIdleJob();
  HelpUntilDone(0);
  if (!heard) return;
  SumMaster(0, out);
  if (engine.workObserver) {
    const Slot& slot = slots_[0];
    for (int k = 0; k < walked_; ++k) {
      const int b = nodes_[k].machine;
      if (slot.ran[k]) engine.workObserver(engine.workObserverContext, b, slot.buffers[b], frames);
    }
  }
}

void ThreadedWalk::OpenTick(int s, bool afterAnother) {
  Engine& engine = *engine_;
  for (int b : unwalked_) engine.machines[b]->Tick();
  AdvanceMasterTrack(engine);
  slots_[s].masterVolume = engine.MasterVolume;
  Open(s, engine.SamplesPerTick, engine.TickPosition, true, true, afterAnother);
}

OverlapResult ThreadedWalk::DriveOverlapped(Engine& engine, int64_t ticks, float* out, const TickOutput& onTick,
                                            const RouteMask& routes) {
  if (!drumsPlanned_ || engine.workObserver || LongestTickFrames(engine, ticks) > kMixBufferFrames) {
    return OverlapResult::kUnavailable;
  }
  engine_ = &engine;
  routes_ = routes;
  if (spareStorage_.empty()) {
    const size_t count = engine.mixBuffers.size();
    spareStorage_ = ZeroedFloats(count * 2 * kMixBufferFrames);
    slots_[1].buffers.resize(count);
    for (size_t b = 0; b < count; ++b) slots_[1].buffers[b] = spareStorage_.data() + b * 2 * kMixBufferFrames;
  }
  // Arrivals left by the last tick of an earlier drive.
  const int nodeCount = static_cast<int>(nodes_.size());
  for (Slot& slot : slots_) {
    for (int k = 0; k < nodeCount; ++k) slot.arrived[k].store(0, std::memory_order_relaxed);
  }
  oldest_.store(0);
  if (ticks > 0) OpenTick(0, false);
  for (int64_t i = 0; i < ticks; ++i) {
    const int s = static_cast<int>(i & 1);
    // The tick after this one may start at once: its slot's tick is done.
    if (i + 1 < ticks) OpenTick(s ^ 1, true);
    HelpUntilDone(s);
    oldest_.store(s ^ 1);
    SumMaster(s, out);
    if (!onTick(out, slots_[s].frames, slots_[s].masterVolume)) {
      if (i + 1 < ticks) HelpUntilDone(s ^ 1);
      oldest_.store(0);
      return OverlapResult::kStopped;
    }
  }
  oldest_.store(0);
  return OverlapResult::kDone;
}

int SetRenderThreads(Engine& engine, int threads) {
  engine.threadedWalk.reset();
  if (threads <= 1) return 1;
  std::unique_ptr<ThreadedWalk, ThreadedWalkDeleter> walk(new ThreadedWalk);
  if (!walk->Build(engine)) return 1;
  walk->Start(threads);
  engine.threadedWalk = std::move(walk);
  return threads;
}

bool SetIdleJob(Engine& engine, void (*job)(void*), void* context) {
  if (!engine.threadedWalk) return false;
  engine.threadedWalk->SetIdleJob(job, context);
  return true;
}

OverlapResult DriveTicksOverlapped(Engine& engine, int64_t ticks, float* out, const TickOutput& onTick,
                                   const RouteMask& routes) {
  if (!engine.threadedWalk) return OverlapResult::kUnavailable;
  return engine.threadedWalk->DriveOverlapped(engine, ticks, out, onTick, routes);
}

void RenderThreadedBlock(ThreadedWalk& walk, Engine& engine, float* out, int frames, const RouteMask& routes,
                         bool heard) {
  walk.Render(engine, out, frames, routes, heard);
}

void RenderBlockUnheard(Engine& engine, float* scratch, int frames, const RouteMask& routes) {
  if (!engine.threadedWalk || engine.workObserver) {  // the observer sees every machine's Work
    RenderBlock(engine, scratch, frames, routes);
    return;
  }
  for (; frames > 0; frames -= kMixBufferFrames) {
    RenderThreadedBlock(*engine.threadedWalk, engine, scratch, std::min(frames, kMixBufferFrames), routes, false);
  }
}

}  // namespace kzt
