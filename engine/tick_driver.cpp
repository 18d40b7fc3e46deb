/*
 * Cuts an engine's ticks into blocks. framesLeft_ ties the methods together: BeginTick sets it
 * from the tick's length, Render counts it down and SkipTick clears it. Offline, DriveTicks gives
 * the whole drive to the threaded walk's overlapped path or to DriveSerially, which repeats
 * BeginTick and Render. Both offer a block to onBlock before its job, and stop when a callback
 * returns false.
 */
#include "engine/tick_driver.h"

#include <algorithm>

#include "engine/engine_walk.h"
#include "engine/threaded_walk.h"

namespace kzt {

void TickDriver::BeginTick() {
  AdvanceTick(engine_);
  framesLeft_ = engine_.SamplesPerTick;
}

int TickDriver::Render(float* out, int maxFrames) {
  if (framesLeft_ == 0) BeginTick();
  // With 1000 frames left and maxFrames 768, this call renders 768 and the next 232; the call
  // after that begins a new tick.
  const int frames = std::min(maxFrames, framesLeft_);
  if (frames <= 0) return 0;
  RenderBlock(engine_, out, frames, routes_);
  framesLeft_ -= frames;
  return frames;
}

int TickDriver::SkipTick(float* scratch) {
  if (framesLeft_ == 0) BeginTick();
  const int frames = framesLeft_;
  RenderBlockUnheard(engine_, scratch, frames, routes_);
  framesLeft_ = 0;
  return frames;
}

bool TickDriver::DriveTicks(int64_t ticks, int blockFrames, float* buffer, const BlockOutput& onBlock,
                            const AfterTick& onTick, BlockJob job) {
  ThreadedWalk* walk = EngineWalk::Threads(engine_);
  // Overlapping hands on each tick as one block, so any explicit block size takes the serial path.
  if (walk == nullptr || blockFrames > 0 || !walk->CanOverlap(engine_, ticks)) {
    return DriveSerially(ticks, blockFrames, buffer, onBlock, onTick, job);
  }
  int64_t done = 0;
  const OverlapResult result = walk->DriveOverlapped(
      engine_, ticks, buffer,
      [&](const float* master, int frames, uint8_t masterVolume) {
        if (!onBlock(master, frames, masterVolume)) return false;
        if (job.run != nullptr) job.run(job.context);
        return !onTick || onTick(done++);
      },
      routes_);
  return result == OverlapResult::kDone;
}

bool TickDriver::DriveSerially(int64_t ticks, int blockFrames, float* buffer, const BlockOutput& onBlock,
                               const AfterTick& onTick, BlockJob job) {
  ThreadedWalk* walk = EngineWalk::Threads(engine_);
  const int block = blockFrames > 0 ? std::min(blockFrames, kMixBufferFrames) : kMixBufferFrames;
  // On several threads a block's job runs while the machines of the next
  // block run (the next RenderBlock has run it when it returns).
  const auto handOn = [&](int frames) {
    if (!onBlock(buffer, frames, engine_.MasterVolume)) return false;
    if (job.run == nullptr) return true;
    if (walk != nullptr) {
      // The next block is rendered into the same buffer, so a deferred job must work from what
      // onBlock kept.
      walk->SetIdleJob(job.run, job.context);
    } else {
      job.run(job.context);
    }
    return true;
  };
  bool completed = true;
  for (int64_t i = 0; i < ticks && completed; ++i) {
    BeginTick();
    while (framesLeft_ > 0) {
      const int n = Render(buffer, block);
      if (!handOn(n)) {
        completed = false;
        break;
      }
    }
    // If onTick stops the drive here on several threads, the last block's job is still pending and
    // runs below.
    if (completed && onTick) completed = onTick(i);
  }
  // The last block's job, which no block followed.
  if (walk != nullptr) walk->RunIdleJob();
  return completed;
}

}  // namespace kzt
