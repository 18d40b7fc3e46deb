#include "engine/threaded_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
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

// Counters that only grow and may wrap: a is after b.
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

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

  void Render(Engine& engine, float* out, int frames, const RouteMask& routes);
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  // One entry of the processing order (the master left out).
  struct Node {
    int machine;
    bool generator;
    bool alwaysRuns;  // StereoDelay
    bool hasMachine;
    bool drum;
    int firstInput, endInput;            // into inputs_
    int firstDependent, endDependent;    // into dependents_
    int dependencies;                    // nodes that must finish first
  };
  // A route into a node's buffer from an earlier node.
  struct Input {
    int source;  // node
    float gain;
  };

  void WorkerLoop();
  // Claims one queued node and runs it and whatever it makes ready; false
  // when nothing was queued.
  bool RunQueued();
  void RunFrom(int node);
  void RunNode(int node);
  void PlanNoise();
  void Push(int node);
  bool Routes(int node) const { return produced_[node] && routes_.Routes(nodes_[node].machine); }
  // Sums the routed inputs into `buffer` in the order given; `any` says
  // whether the buffer already holds this block's sum.
  void SumInputs(std::span<const Input> inputs, float* buffer, bool* any) const;
  std::span<const Input> InputsOf(const Node& node) const {
    return std::span<const Input>(inputs_).subspan(node.firstInput, node.endInput - node.firstInput);
  }

  std::vector<Node> nodes_;
  std::vector<Input> inputs_;
  std::vector<int> dependents_;
  std::vector<Input> masterInputs_;
  std::vector<int> roots_;
  std::vector<int> drums_;  // drum nodes in walk order
  // With every drum free of inputs, whether a drum runs is known before the
  // block: one more node, which every drum waits for, counts the drums' noise
  // draws and places each drum's cursor. Otherwise the drums run one after
  // another, in walk order, on the shared index.
  bool drumsPlanned_ = true;
  int walked_ = 0;          // nodes of the processing order
  int noisePlanNode_ = -1;  // the counting node, after them
  std::vector<uint32_t> noiseCursors_;  // per node, for planned drums

  // The block being rendered; written by the rendering thread before it
  // queues the block's first node.
  Engine* engine_ = nullptr;
  RouteMask routes_;
  int frames_ = 0;
  std::vector<uint8_t> produced_;  // per node: ran and has output to route
  std::vector<uint8_t> ran_;       // per node: Work was called
  std::unique_ptr<std::atomic<int>[]> pending_;  // per node: dependencies not yet finished

  // The queue of nodes ready to run: a ring of slots, with counters that only
  // grow. A slot holds -1 until its node is written.
  std::unique_ptr<std::atomic<int>[]> slots_;
  uint32_t slotCount_ = 1;
  std::atomic<uint32_t> pushed_{0};
  std::atomic<uint32_t> taken_{0};
  std::atomic<uint32_t> finished_{0};
  uint32_t blockEnd_ = 0;  // finished_ when the block is done

  // Sleeping and waking.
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
      std::vector<int>& after = dependentsOf[k];
      if (after.empty() || after.back() != target) after.push_back(target);
    }
  }
  for (int k = 0; k < walked; ++k) {
    if (nodes_[k].drum) {
      drums_.push_back(k);
      if (!inputsOf[k].empty()) drumsPlanned_ = false;
    }
  }
  walked_ = walked;
  if (!drumsPlanned_) {
    for (size_t i = 1; i < drums_.size(); ++i) dependentsOf[drums_[i - 1]].push_back(drums_[i]);
  } else if (!drums_.empty()) {
    noisePlanNode_ = walked;
    nodes_.push_back(Node{});
    nodes_.back().machine = -1;
    inputsOf.emplace_back();
    dependentsOf.push_back(drums_);
  }
  const int nodeCount = static_cast<int>(nodes_.size());
  for (int k = 0; k < nodeCount; ++k) {
    std::vector<int>& after = dependentsOf[k];
    std::sort(after.begin(), after.end());
    after.erase(std::unique(after.begin(), after.end()), after.end());
    for (int d : after) ++nodes_[d].dependencies;
  }
  for (int k = 0; k < nodeCount; ++k) {
    Node& node = nodes_[k];
    node.firstInput = static_cast<int>(inputs_.size());
    inputs_.insert(inputs_.end(), inputsOf[k].begin(), inputsOf[k].end());
    node.endInput = static_cast<int>(inputs_.size());
    node.firstDependent = static_cast<int>(dependents_.size());
    dependents_.insert(dependents_.end(), dependentsOf[k].begin(), dependentsOf[k].end());
    node.endDependent = static_cast<int>(dependents_.size());
    if (node.dependencies == 0) roots_.push_back(k);
  }
  // The counting node first: the rendering thread runs it while the others
  // start on the synths.
  if (noisePlanNode_ >= 0) std::rotate(roots_.begin(), roots_.end() - 1, roots_.end());

  produced_.assign(nodeCount, 0);
  ran_.assign(nodeCount, 0);
  pending_ = std::make_unique<std::atomic<int>[]>(nodeCount);
  slotCount_ = static_cast<uint32_t>(nodeCount);
  slots_ = std::make_unique<std::atomic<int>[]>(nodeCount);
  for (int k = 0; k < nodeCount; ++k) slots_[k].store(-1, std::memory_order_relaxed);
  noiseCursors_.assign(walked, 0);
  if (drumsPlanned_) {
    for (int k : drums_) static_cast<DrumSynth*>(engine.machines[nodes_[k].machine].get())->noiseCursor = &noiseCursors_[k];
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

void ThreadedWalk::Push(int node) {
  const uint32_t at = pushed_.fetch_add(1);
  slots_[at % slotCount_].store(node, std::memory_order_release);
  if (sleepers_.load() > 0) {
    wakeSignal_.fetch_add(1);
    wakeSignal_.notify_all();
  }
}

bool ThreadedWalk::RunQueued() {
  uint32_t at = taken_.load(std::memory_order_acquire);
  while (After(pushed_.load(), at)) {
    if (taken_.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel)) {
      std::atomic<int>& slot = slots_[at % slotCount_];
      int node;
      while ((node = slot.load(std::memory_order_acquire)) < 0) CpuRelax();
      slot.store(-1, std::memory_order_relaxed);
      RunFrom(node);
      return true;
    }
  }
  return false;
}

// Runs `node`, then keeps going with one of the nodes it makes ready and
// queues the others.
void ThreadedWalk::RunFrom(int node) {
  while (node >= 0) {
    RunNode(node);
    const Node& done = nodes_[node];
    int next = -1;
    for (int i = done.firstDependent; i < done.endDependent; ++i) {
      const int d = dependents_[i];
      if (pending_[d].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      if (next < 0) {
        next = d;
      } else {
        Push(d);
      }
    }
    // Read before the count that may end the block: the rendering thread may
    // then begin the next block and set it afresh.
    const uint32_t blockEnd = blockEnd_;
    if (finished_.fetch_add(1) + 1 == blockEnd && renderThreadSleeps_.load()) finished_.notify_all();
    node = next;
  }
}

void ThreadedWalk::SumInputs(std::span<const Input> inputs, float* buffer, bool* any) const {
  const int count = 2 * frames_;
  for (const Input& input : inputs) {
    if (!Routes(input.source)) continue;
    const float* source = engine_->mixBuffers[nodes_[input.source].machine];
    if (*any) {
      MixAdd(source, buffer, input.gain, count);
    } else {
      MixInto(source, buffer, input.gain, count);
      *any = true;
    }
  }
}

// Each drum that runs in this block starts its draws where the drums before it
// in walk order leave the shared index; the shared index moves past them all.
void ThreadedWalk::PlanNoise() {
  const Engine& engine = *engine_;
  uint32_t index = NoiseIndex;
  for (int k : drums_) {
    const int b = nodes_[k].machine;
    if (!engine.InActiveWindow(b)) continue;
    noiseCursors_[k] = index;
    const int draws = static_cast<const DrumSynth&>(*engine.machines[b]).NoiseDrawsInWork(frames_);
    index = (index + static_cast<uint32_t>(draws)) & (kNoiseBufferLength - 1);
  }
  NoiseIndex = index;
}

void ThreadedWalk::RunNode(int k) {
  if (k == noisePlanNode_) {
    PlanNoise();
    return;
  }
  const Node& node = nodes_[k];
  Engine& engine = *engine_;
  const int b = node.machine;
  produced_[k] = 0;
  ran_[k] = 0;
  if (!node.hasMachine) return;
  bool processed = node.alwaysRuns || (node.generator && engine.InActiveWindow(b));
  if (!processed) {
    for (int i = node.firstInput; i < node.endInput && !processed; ++i) processed = Routes(inputs_[i].source);
  }
  if (!processed) return;
  Machine& machine = *engine.machines[b];
  float* buffer = engine.mixBuffers[b];
  // A machine that overwrites its buffer would discard the sum of its inputs.
  if (!machine.OverwritesBuffer()) {
    bool any = false;
    SumInputs(InputsOf(node), buffer, &any);
    if (!any) std::memset(buffer, 0, 2 * static_cast<size_t>(frames_) * sizeof(float));
  }
  produced_[k] = machine.Work(buffer, frames_, 1.0f) != 0;
  ran_[k] = 1;
}

void ThreadedWalk::WorkerLoop() {
  for (;;) {
    if (RunQueued()) continue;
    if (stop_.load(std::memory_order_relaxed)) return;
    if (SpinUntil([this] {
          return After(pushed_.load(std::memory_order_relaxed), taken_.load(std::memory_order_relaxed)) ||
                 stop_.load(std::memory_order_relaxed);
        })) {
      continue;
    }
    const uint32_t signal = wakeSignal_.load();
    sleepers_.fetch_add(1);
    if (!After(pushed_.load(), taken_.load()) && !stop_.load()) wakeSignal_.wait(signal);
    sleepers_.fetch_sub(1);
  }
}

void ThreadedWalk::Render(Engine& engine, float* out, int frames, const RouteMask& routes) {
  engine_ = &engine;
  routes_ = routes;
  frames_ = frames;
  const int nodeCount = static_cast<int>(nodes_.size());
  for (int k = 0; k < nodeCount; ++k) pending_[k].store(nodes_[k].dependencies, std::memory_order_relaxed);
  blockEnd_ = finished_.load(std::memory_order_relaxed) + static_cast<uint32_t>(nodeCount);
  for (size_t i = 1; i < roots_.size(); ++i) Push(roots_[i]);
  RunFrom(roots_[0]);
  for (;;) {
    if (finished_.load(std::memory_order_acquire) == blockEnd_) break;
    if (RunQueued()) continue;
    if (SpinUntil([this] {
          return finished_.load(std::memory_order_relaxed) == blockEnd_ ||
                 After(pushed_.load(std::memory_order_relaxed), taken_.load(std::memory_order_relaxed));
        })) {
      continue;
    }
    renderThreadSleeps_.store(true);
    const uint32_t finished = finished_.load();
    if (finished != blockEnd_ && !After(pushed_.load(), taken_.load())) finished_.wait(finished);
    renderThreadSleeps_.store(false);
  }

  // The master's buffer: every route into machine 0, in walk order.
  bool any = false;
  SumInputs(masterInputs_, out, &any);
  if (!any) std::memset(out, 0, 2 * static_cast<size_t>(frames) * sizeof(float));

  if (engine.workObserver) {
    for (int k = 0; k < walked_; ++k) {
      if (ran_[k]) engine.workObserver(engine.workObserverContext, nodes_[k].machine, engine.mixBuffers[nodes_[k].machine], frames);
    }
  }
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

void RenderThreadedBlock(ThreadedWalk& walk, Engine& engine, float* out, int frames, const RouteMask& routes) {
  walk.Render(engine, out, frames, routes);
}

}  // namespace kzt
