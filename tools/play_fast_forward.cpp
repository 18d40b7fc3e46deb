#include "tools/play_fast_forward.h"

#include <chrono>

#include "dsp/envelope_curves.h"
#include "engine/threaded_walk.h"

namespace kzt::tool {
namespace {

// Fast-forward of a side engine per writer pass, between writes of the
// playing song.
constexpr auto kSideEngineSlice = std::chrono::milliseconds(20);

// A side engine's turn in the shared noise: its place is swapped in for the
// playing engine's, and the two are swapped back at the end of the turn.
class NoiseTurn {
 public:
  explicit NoiseTurn(uint32_t* ownIndex) : ownIndex_(ownIndex), playingIndex_(NoiseIndex) { NoiseIndex = *ownIndex; }
  ~NoiseTurn() {
    *ownIndex_ = NoiseIndex;
    NoiseIndex = playingIndex_;
  }
  NoiseTurn(const NoiseTurn&) = delete;
  NoiseTurn& operator=(const NoiseTurn&) = delete;

 private:
  uint32_t* ownIndex_;
  uint32_t playingIndex_;
};

}  // namespace

int64_t RenderSilently(Engine& engine, const RouteMask& routes, float* block) {
  AdvanceTick(engine);
  RenderBlockUnheard(engine, block, engine.SamplesPerTick, routes);
  return engine.SamplesPerTick;
}

// Fast-forwards use every thread they were given; the playing song renders
// on one (PlayingSong::Install).
void SetUpAt(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
             int renderThreads, int64_t* nextTick, int64_t* songFrame) {
  if (const Snapshot* snapshot = snapshots.Before(tick)) {
    RestoreSnapshot(engine, module.data(), snapshot->state);
    *nextTick = snapshot->tick;
    *songFrame = snapshot->songFrame;
    NoiseIndex = snapshot->state.noiseIndex;
  } else {
    SetupEngine(engine, module.data());  // resets the noise index
    *nextTick = 0;
    *songFrame = 0;
  }
  SetRenderThreads(engine, renderThreads);
}

uint32_t PlayingNoise() { return NoiseIndex; }

void PlayingSong::Install(std::unique_ptr<Engine> next) {
  Release();
  engine = std::move(next);
  RenderOnOneThread();
}

void PlayingSong::RenderOnOneThread() { SetRenderThreads(*engine, 1); }

void PlayingSong::Release() {
  if (engine) ReleaseEngine(*engine);
  engine.reset();
}

void SideEngine::SetUp(const std::vector<uint8_t>& module, const Snapshots& snapshots, int64_t tick,
                       int renderThreads) {
  Release();
  engine = std::make_unique<Engine>();
  NoiseTurn turn(&noiseIndex);
  SetUpAt(*engine, module, snapshots, tick, renderThreads, &nextTick, &songFrame);
}

bool SideEngine::Advance(int64_t tick, const RouteMask& routes, float* block, Snapshots* keep) {
  NoiseTurn turn(&noiseIndex);
  const auto until = std::chrono::steady_clock::now() + kSideEngineSlice;
  while (nextTick < tick && std::chrono::steady_clock::now() < until) {
    if (keep != nullptr) keep->Consider(*engine, nextTick, songFrame, NoiseIndex);
    songFrame += RenderSilently(*engine, routes, block);
    ++nextTick;
  }
  return nextTick == tick;
}

void SideEngine::StartPlaying() { NoiseIndex = noiseIndex; }

void SideEngine::Release() {
  if (engine) ReleaseEngine(*engine);
  engine.reset();
}

}  // namespace kzt::tool
