#pragma once
// The one driver of an engine's ticks. It keeps the frames left in the
// current tick, begins each tick (AdvanceTick) before its first frame and
// renders the tick in blocks, so that no block spans two ticks. Live writers
// ask for as many frames as their output has room for (Render); offline
// writers drive whole ticks (DriveTicks), and the driver chooses the path:
// on several render threads, with one block per tick, the ticks overlap (the
// next tick's machines run while this tick's samples are handed on);
// otherwise each block is rendered and handed on in turn. The bytes are the
// same on every path.
#include <cstdint>
#include <functional>

#include "engine/engine.h"

namespace kzt {

// A block of the master's output and the master volume to convert it with
// (on overlapped ticks the engine has moved on to a later tick by then).
// False stops the drive.
using BlockOutput = std::function<bool(const float* block, int frames, uint8_t masterVolume)>;
// After tick `tick` (counted from the drive's first) has been handed on.
// False stops the drive.
using AfterTick = std::function<bool(int64_t tick)>;

// Work to be done once per block after its output was handed on, such as
// storing the block's converted samples. On several threads it runs on the
// rendering thread while the next block's machines run; on one, at once.
// Every block's job has run when DriveTicks returns.
struct BlockJob {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
};

class TickDriver {
 public:
  explicit TickDriver(Engine& engine, const RouteMask& routes = RouteMask()) : engine_(engine), routes_(routes) {}

  // Live driving. Renders at most `maxFrames` (at least 1) frames of the
  // current tick into `out`, beginning the next tick first when the current
  // one is done (the first call begins the song); returns the frames
  // rendered.
  int Render(float* out, int maxFrames);
  // Whether the current tick's frames are all rendered: the next Render
  // begins a tick.
  bool TickDone() const { return framesLeft_ == 0; }
  // Frames of the current tick not yet rendered.
  int FramesLeft() const { return framesLeft_; }
  // Begins the next tick without rendering it (a live writer that begins
  // each tick as soon as the last one is done).
  void BeginTick();
  // Renders the rest of the current tick (or a whole next tick when it is
  // done) without keeping its sound (RenderBlockUnheard); returns its frames.
  int SkipTick(float* scratch);
  // Whose outputs are routed on from the next block on (a live mute or solo).
  void SetRoutes(const RouteMask& routes) { routes_ = routes; }

  // Offline driving: `ticks` whole ticks, each as blocks of at most
  // `blockFrames` frames (0 or less: one block per tick, split only at the
  // mix-buffer capacity) into `buffer` (2 * min(blockFrames, 88 200)
  // floats). `onBlock` receives every block, then `job` runs for it;
  // `onTick`, when given, follows each tick's last block. Returns false when
  // a callback stopped the drive. Starts at a tick boundary.
  bool DriveTicks(int64_t ticks, int blockFrames, float* buffer, const BlockOutput& onBlock,
                  const AfterTick& onTick = nullptr, BlockJob job = {});

 private:
  bool DriveSerially(int64_t ticks, int blockFrames, float* buffer, const BlockOutput& onBlock, const AfterTick& onTick,
                     BlockJob job);

  Engine& engine_;
  RouteMask routes_;
  int framesLeft_ = 0;
};

// The same as a TickDriver's DriveTicks, for an engine at a tick boundary.
inline bool DriveTicks(Engine& engine, int64_t ticks, int blockFrames, float* buffer, const BlockOutput& onBlock,
                       const AfterTick& onTick = nullptr, const RouteMask& routes = RouteMask(), BlockJob job = {}) {
  return TickDriver(engine, routes).DriveTicks(ticks, blockFrames, buffer, onBlock, onTick, job);
}

}  // namespace kzt
