// The threaded walk's graph: built once from the engine's walk plan, ranked
// before each block, and the noise draws placed before each block.
#include <algorithm>
#include <numeric>

#include "dsp/envelope_curves.h"  // the noise buffer's length
#include "engine/engine_walk.h"
#include "engine/threaded_walk.h"

namespace kzt {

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
  const WalkPlan& plan = EngineWalk::Plan(engine);
  for (int b = 0; b < n; ++b) {
    for (const WalkPlan::Route& route : plan.routesFrom[b]) {
      if (route.destination == b) return false;  // it would change its own buffer between its routes
    }
  }

  nodes_.assign(walked, Node{});
  std::vector<std::vector<Input>> inputsOf(walked);
  std::vector<std::vector<int>> targetsOf(walked);
  std::vector<std::vector<int>> dependentsOf(walked);
  for (int k = 0; k < walked; ++k) {
    const int b = engine.processingOrder[k];
    Node& node = nodes_[k];
    node.machine = b;
    node.hasMachine = plan.hasMachine[b] != 0;
    node.drawsNoise = node.hasMachine && plan.traits[b].drawsNoise;
    node.sumsInputs = node.hasMachine && !plan.traits[b].overwritesBuffer;
    for (const WalkPlan::Route& route : plan.routesFrom[b]) {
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
  for (const int k : plan.noiseSlots) {
    drums_.push_back(k);
    if (!inputsOf[k].empty()) drumsPlanned_ = false;
  }
  walked_ = walked;
  for (int k = 0; k < walked; ++k) nodes_[k].task = k;
  // The pair plan works the second machine at the first one's slot, so all
  // of its sources come before that slot: no chain of routes leads from one
  // machine of a pair to the other, and one task may run both.
  const bool pairing = engine.pairedWork && plan.pairedAt.size() == static_cast<size_t>(walked);
  for (int k = 0; pairing && k < walked; ++k) {
    const int c = plan.pairedAt[k];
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
    node.onlyHeard = node.hasMachine && plan.traits[node.machine].keepsNoBlockState;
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
    for (int k : drums_) engine.machines[nodes_[k].machine]->UseNoise(&noiseCursors_[k]);
  }
  for (int b = 0; b < n; ++b) {
    if (nodeOf[b] < 0 && engine.machines[b]) unwalked_.push_back(b);
  }
  engine_ = &engine;
  return true;
}

void ThreadedWalk::Start(int threads) { pool_.Start(threads - 1, [this] { WorkerLoop(); }); }

ThreadedWalk::~ThreadedWalk() {
  pool_.Stop();
  // The machines draw from the engine's noise index again.
  if (drumsPlanned_ && engine_) {
    for (int k : drums_) engine_->machines[nodes_[k].machine]->UseNoise(&engine_->NoiseIndex);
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

// Each machine that draws noise and runs in this block starts its draws where
// those before it in walk order leave the engine's index; the index moves
// past them all.
void ThreadedWalk::PlanNoise(int s) {
  const Slot& slot = slots_[s];
  const Engine& engine = *engine_;
  uint32_t index = engine.NoiseIndex;
  for (int k : drums_) {
    const int b = nodes_[k].machine;
    if (!engine.ActiveAt(b, slot.position)) continue;
    noiseCursors_[k] = index;
    const int draws = engine.machines[b]->NoiseDraws(slot.frames);
    index = (index + static_cast<uint32_t>(draws)) & (kNoiseBufferLength - 1);
  }
  engine_->NoiseIndex = index;
}

bool ThreadedWalk::CanOverlap(const Engine& engine, int64_t ticks) const {
  return drumsPlanned_ && !engine.workObserver && LongestTickFrames(engine, ticks) <= kMixBufferFrames;
}

}  // namespace kzt
