#pragma once
// The engine's private face for its own walks and driver: the walk plan and
// the per-block working state that SetupEngine keeps out of Engine's public
// members. Included by engine/ only.
#include "dsp/build_options.h"
#include "engine/engine.h"
#include "engine/walk_plan.h"

namespace kzt {

class ThreadedWalk;

struct EngineWalk {
  static const WalkPlan& Plan(const Engine& engine) { return *engine.plan_; }
  static std::vector<uint8_t>& BufferFilled(Engine& engine) { return engine.bufferFilled_; }
  static std::vector<int>& WorkedEarly(Engine& engine) { return engine.workedEarly_; }
  // Null in a build without the threaded walk, so that none of it is linked.
  static ThreadedWalk* Threads(const Engine& engine) {
    return kThreadedWalk ? engine.threadedWalk_.get() : nullptr;
  }
  static std::unique_ptr<ThreadedWalk, ThreadedWalkDeleter>& ThreadsOwner(Engine& engine) { return engine.threadedWalk_; }
  static void Replan(Engine& engine);
};

}  // namespace kzt
