/*
 * Brings an engine to a given tick by restoring a snapshot, where there is one, and rendering the
 * remaining ticks with their sound dropped. A SideEngine is set up once and then advanced
 * repeatedly until Advance returns true; its engine can then be moved into PlayingSong::Install.
 * Install replaces only the engine, routes and tick driver, so module, nextTick, songFrame and
 * snapshots are left for the caller to bring in line.
 */
#include "tools/play_fast_forward.h"

#include <chrono>

#include "machines/registry.h"

namespace kzt::tool {
namespace {

// Fast-forward of a side engine per writer pass, between writes of the
// playing song.
constexpr auto kSideEngineSlice = std::chrono::milliseconds(20);

}  // namespace

int64_t RenderSilently(Engine& engine, const RouteMask& routes, float* block) {
  return TickDriver(engine, routes).SkipTick(block);
}

// Fast-forwards use every thread they were given; the playing song renders
// on one (PlayingSong::Install).
void SetUpAt(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
             int renderThreads, int64_t* nextTick, int64_t* songFrame) {
  if (const Snapshot* snapshot = snapshots.Before(tick)) {
    RestoreSnapshot(engine, module.data(), snapshot->state, MachineClasses());
    *nextTick = snapshot->tick;
    *songFrame = snapshot->songFrame;
  } else {
    SetupEngine(engine, module.data(), MachineClasses());
    *nextTick = 0;
    *songFrame = 0;
  }
  SetRenderThreads(engine, renderThreads);
}

void PlayingSong::Install(std::unique_ptr<Engine> next, const RouteMask& songRoutes) {
  Release();
  engine = std::move(next);
  routes = songRoutes;
  StartPlaying();
}

void PlayingSong::StartPlaying() {
  SetRenderThreads(*engine, 1);
  ticks = std::make_unique<TickDriver>(*engine, routes);
}

void PlayingSong::Release() {
  // The tick driver was built on this engine, so it goes first. An empty song passes through
  // unharmed, which lets Install and the destructor call this at any time.
  ticks.reset();
  if (engine) ReleaseEngine(*engine);
  engine.reset();
}

void SideEngine::SetUp(const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
                       int renderThreads) {
  Release();
  engine = std::make_unique<Engine>();
  SetUpAt(*engine, module, snapshots, tick, renderThreads, &nextTick, &songFrame);
}

bool SideEngine::Advance(int64_t tick, const RouteMask& routes, float* block, Snapshots* keep) {
  const auto until = std::chrono::steady_clock::now() + kSideEngineSlice;
  // The clock is looked at between ticks only, so a tick once begun is finished and a slice may
  // overrun by up to one tick.
  while (nextTick < tick && std::chrono::steady_clock::now() < until) {
    // Must come before the render: the engine still stands before nextTick here, matching the tick
    // and frame passed along.
    if (keep != nullptr) keep->Consider(*engine, nextTick, songFrame);
    songFrame += RenderSilently(*engine, routes, block);
    ++nextTick;
  }
  return nextTick == tick;
}

void SideEngine::Release() {
  if (engine) ReleaseEngine(*engine);
  engine.reset();
}

}  // namespace kzt::tool
