// The threaded walk's scheduling: tasks made ready as their inputs arrive,
// claimed by rank, run and summed on; the rendering thread helps until its
// block or tick is done.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "engine/engine_walk.h"
#include "engine/threaded_walk.h"

namespace kzt {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int DefaultRenderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void ThreadedWalkDeleter::operator()(ThreadedWalk* walk) const {
  // A build without the threaded walk never makes one.
  if constexpr (kThreadedWalk) delete walk;
}

void ThreadedWalk::MakeReady(int s, int node) {
  Slot& slot = slots_[s];
  const int rank = slot.rankOf[node];
  slot.ready[rank / kWordBits].fetch_or(uint64_t{1} << (rank % kWordBits), std::memory_order_release);
  if (pool_.HasSleepers()) pool_.Wake();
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
      if (nodes_[node].drawsNoise) Arrive(s ^ 1, noisePlanNode_);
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
    if (slot.finished.fetch_add(1) + 1 == end && renderThreadSleeps_.load()) pool_.Wake();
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

void ThreadedWalk::TickMachine(int k) {
  const Node& node = nodes_[k];
  if (node.hasMachine && !node.drawsNoise) engine_->machines[node.machine]->Tick();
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
    if (EngineWalk::Plan(engine).kernelAt[k](*engine.machines[b], slot.buffers[b], *engine.machines[c],
                                              slot.buffers[c], slot.frames, firstProduced, secondProduced)) {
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
  if (!EngineWalk::Plan(engine).Works(engine, b, slot.position, slot.anyInput[k] != 0)) return false;
  // A machine that overwrites its buffer has had none of its inputs summed.
  if (node.sumsInputs && !slot.anyInput[k]) {
    std::memset(slot.buffers[b], 0, 2 * static_cast<size_t>(slot.frames) * sizeof(float));
  }
  return true;
}

void ThreadedWalk::Work(int s, int k) {
  Slot& slot = slots_[s];
  const int b = nodes_[k].machine;
  slot.produced[k] = engine_->machines[b]->Work(slot.buffers[b], slot.frames) != 0;
  slot.ran[k] = 1;
}

void ThreadedWalk::WorkerLoop() {
  for (;;) {
    if (RunReady()) continue;
    if (pool_.Stopping()) return;
    if (SpinUntil([this] { return AnyReady() || pool_.Stopping(); })) continue;
    pool_.Sleep([this] { return !AnyReady() && !pool_.Stopping(); });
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
    renderThreadSleeps_.store(true);
    pool_.Sleep([&] { return slot.finished.load() != slot.end && !AnyReady(); });
    renderThreadSleeps_.store(false);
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
  std::unique_ptr<ThreadedWalk, ThreadedWalkDeleter>& owner = EngineWalk::ThreadsOwner(engine);
  owner.reset();
  if (!kThreadedWalk || threads <= 1) return 1;
  std::unique_ptr<ThreadedWalk, ThreadedWalkDeleter> walk(new ThreadedWalk);
  if (!walk->Build(engine)) return 1;
  walk->Start(threads);
  owner = std::move(walk);
  return threads;
}

int RenderThreads(const Engine& engine) {
  const ThreadedWalk* walk = EngineWalk::Threads(engine);
  return walk != nullptr ? walk->threads() : 1;
}

void RenderThreadedBlock(ThreadedWalk& walk, Engine& engine, float* out, int frames, const RouteMask& routes,
                         bool heard) {
  walk.Render(engine, out, frames, routes, heard);
}

void RenderBlockUnheard(Engine& engine, float* scratch, int frames, const RouteMask& routes) {
  ThreadedWalk* walk = EngineWalk::Threads(engine);
  if (walk == nullptr || engine.workObserver) {  // the observer sees every machine's Work
    RenderBlock(engine, scratch, frames, routes);
    return;
  }
  for (; frames > 0; frames -= kMixBufferFrames) {
    RenderThreadedBlock(*walk, engine, scratch, std::min(frames, kMixBufferFrames), routes, false);
  }
}

}  // namespace kzt
