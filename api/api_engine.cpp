/*
 * Renders a module one whole tick at a time into tick_ and hands the samples out in the amounts
 * the caller asks for. HandOut is the path to the caller: it asks RenderNextTick for a tick once
 * the last one is used up, then reports the events of the span it passed. nextTick_ counts ticks
 * begun and position_ frames handed out, so the engine stands ahead of position_ while a tick is
 * partly used. Seeks rebuild the engine from a kept state or skip ahead silently, then set both
 * counters and drop what is left in tick_.
 */
#include "api/api_engine.h"

#include <algorithm>

#include "engine/engine_snapshot.h"
#include "engine/solo_mute.h"
#include "machines/registry.h"

namespace {

// Seconds of song between two kept states: a seek renders at most this much
// silently.
constexpr int64_t kSnapshotSpacingFrames = 15 * 44100;
// Seconds of ticks whose levels are kept.
constexpr int64_t kLevelSeconds = 8;

}  // namespace

// The order matters: facts_ and the engine read module_, and SetUpEngineAt asks facts_ for a
// frame. No state is kept yet, so the engine starts at tick 0.
void kzt_engine::Init(std::vector<uint8_t> moduleBytes, const std::vector<std::string>& names, int64_t barTicks,
                      const std::string& sourceText) {
  module_ = std::move(moduleBytes);
  facts_.Init(module_, names, barTicks, sourceText);
  tick_.reset(new float[2 * static_cast<size_t>(kzt::kMixBufferFrames)]);
  snapshots_.spacingFrames = kSnapshotSpacingFrames;
  SetUpEngineAt(0);
}

// The driver works on *engine_, so it goes first. engine_ is null if Init threw before making it.
kzt_engine::~kzt_engine() {
  driver_.reset();
  if (engine_) kzt::ReleaseEngine(*engine_);
}

void kzt_engine::SetUpEngineAt(int64_t tick) {
  driver_.reset();
  if (engine_) kzt::ReleaseEngine(*engine_);
  engine_ = std::make_unique<kzt::Engine>();
  if (const kzt::tool::Snapshot* kept = snapshots_.Before(tick)) {
    kzt::RestoreSnapshot(*engine_, module_.data(), kept->state, kzt::MachineClasses());
    nextTick_ = kept->tick;
  } else {
    kzt::SetupEngine(*engine_, module_.data(), kzt::MachineClasses());
    nextTick_ = 0;
  }
  driver_ = std::make_unique<kzt::TickDriver>(*engine_, routes_);
  // Equal counts mean an empty buffer, which makes the next HandOut render a tick.
  tickFrames_ = handedOut_ = 0;
  position_ = facts_.TickFrame(nextTick_);
  ApplySettings();
}

// The handle holds these settings because each rebuild makes a new engine that knows none of them.
void kzt_engine::ApplySettings() {
  kzt::SetRenderThreads(*engine_, threads_);
  engine_->workObserver = levelsOn_ ? &kzt_engine::ObserveWork : nullptr;
  engine_->workObserverContext = this;
  driver_->SetRoutes(routes_);
}

void kzt_engine::ObserveWork(void* context, int machine, const float* buffer, int frames) {
  static_cast<kzt_engine*>(context)->levels_.Add(machine, buffer, frames);
}

void kzt_engine::RenderNextTick() {
  // A validated module's ticks fit the buffer: one call renders one tick.
  tickFrames_ = driver_->Render(tick_.get(), kzt::kMixBufferFrames);
  // Kept with the tick, so every slice of it is converted with the same volume.
  tickVolume_ = engine_->MasterVolume;
  handedOut_ = 0;
  // nextTick_ must still be the index of the tick just rendered, so the increment comes after.
  if (levelsOn_) levels_.EndTick(nextTick_, tickFrames_);
  ++nextTick_;
}

// With 200 frames left of a tick and 882-frame ticks, a request for 1000 takes 200, renders a tick
// and takes 800, leaving 82 for the next call. Callbacks come after the samples are written and
// position_ has moved on.
template <typename Take>
void kzt_engine::HandOut(int64_t frames, Take&& take) {
  const int64_t from = position_;
  int64_t done = 0;
  while (done < frames) {
    if (handedOut_ == tickFrames_) RenderNextTick();
    const int n = static_cast<int>(std::min<int64_t>(frames - done, tickFrames_ - handedOut_));
    take(tick_.get() + 2 * static_cast<size_t>(handedOut_), done, n);
    handedOut_ += n;
    done += n;
  }
  position_ += frames;
  if (callback_ != nullptr) {
    VisitEvents(from, position_, callbackKinds_, [this](const kzt_event& e) { callback_(callbackUser_, &e); });
  }
}

void kzt_engine::RenderPcm16(int16_t* out, int64_t frames) {
  HandOut(frames, [&](const float* tick, int64_t at, int n) {
    kzt::ConvertToPcm16(tickVolume_, tick, out + 2 * at, 2 * n);
  });
}

void kzt_engine::RenderFloat(float* out, int64_t frames) {
  HandOut(frames, [&](const float* tick, int64_t at, int n) {
    // The 16-bit conversion's scale, MasterVolume * 127, over 32 768.
    const double scale = static_cast<double>(tickVolume_) * 127.0 / 32768.0;
    for (int i = 0; i < 2 * n; ++i) out[2 * at + i] = static_cast<float>(tick[i] * scale);
  });
}

void kzt_engine::SeekTick(int64_t tick) {
  const kzt::tool::Snapshot* kept = snapshots_.Before(tick);
  // Go on from where the engine stands unless the tick lies behind it or a
  // kept state is nearer.
  if (tick < nextTick_ || (kept != nullptr && kept->tick > nextTick_)) SetUpEngineAt(tick);
  // The state is offered before each skip, while the engine stands exactly at the start of
  // nextTick_.
  while (nextTick_ < tick) {
    snapshots_.Consider(*engine_, nextTick_, facts_.TickFrame(nextTick_));
    driver_->SkipTick(tick_.get());
    ++nextTick_;
  }
  snapshots_.Consider(*engine_, nextTick_, facts_.TickFrame(nextTick_));
  tickFrames_ = handedOut_ = 0;
  position_ = facts_.TickFrame(tick);
}

// If frame 1000 lies in a tick starting at 882, that tick is rendered and its first 118 frames
// count as handed out. No callback runs, as only HandOut calls it.
void kzt_engine::SeekFrame(int64_t frame) {
  const int64_t tick = facts_.FrameTick(frame);
  SeekTick(tick);
  const int64_t into = frame - position_;
  if (into > 0) {
    RenderNextTick();
    handedOut_ = static_cast<int>(into);
    position_ = frame;
  }
}

bool kzt_engine::PrepareSeeking(kzt_progress_fn progress, void* user) {
  const int64_t back = position_;
  const int64_t total = songFrames();
  bool stopped = false;
  for (int64_t tick = 0; tick < facts_.songTicks() && !stopped;) {
    // A second of song at a time between progress calls.
    const int64_t next = std::min(facts_.songTicks(), facts_.FrameTick(facts_.TickFrame(tick) + KZT_SAMPLE_RATE) + 1);
    SeekTick(next);
    tick = next;
    if (progress != nullptr && progress(user, facts_.TickFrame(tick), total) != 0) stopped = true;
  }
  // Runs after a stop too, so the caller's position is restored either way.
  SeekFrame(back);
  return !stopped;
}

bool kzt_engine::RenderSong(int16_t* out, kzt_progress_fn progress, void* user) {
  SeekTick(0);
  const int64_t total = songFrames();
  for (int64_t tick = 0; tick < facts_.songTicks(); ++tick) {
    // Rendering one tick per round puts the engine at a tick's start here, as a kept state needs.
    snapshots_.Consider(*engine_, nextTick_, position_);
    const int frames = facts_.TickFrames(tick);
    RenderPcm16(out + 2 * position_, frames);
    if (progress != nullptr && progress(user, position_, total) != 0) return false;
  }
  return true;
}

int kzt_engine::SetThreads(int threads) {
  threads_ = std::clamp(threads, 1, 64);
  return kzt::SetRenderThreads(*engine_, threads_);
}

void kzt_engine::SetMute(int machine, bool on) {
  // Erasing first keeps a machine from being listed twice when it is muted again.
  std::erase(muted_, machine);
  if (on) muted_.push_back(machine);
  routes_ = kzt::SoloAndMuteMask(module_.data(), soloed_, muted_);
  driver_->SetRoutes(routes_);
}

void kzt_engine::SetSolo(int machine, bool on) {
  std::erase(soloed_, machine);
  if (on) soloed_.push_back(machine);
  routes_ = kzt::SoloAndMuteMask(module_.data(), soloed_, muted_);
  driver_->SetRoutes(routes_);
}

void kzt_engine::SetLevels(bool on) {
  if (on && levels_.machines() == 0) {
    // Made when first asked for: most players never do. A few seconds of
    // ticks, and at most a million levels (8 MB) for the fastest tempos.
    const int machines = std::max<int>(static_cast<int>(facts_.machines().size()), 1);
    const int64_t ticks = kLevelSeconds * KZT_SAMPLE_RATE / std::max(facts_.shortestTickFrames(), 1) + 1;
    // The second bound shares 2^20 levels among the machines: 16 machines get at most 65 536 ticks
    // each.
    levels_.Init(machines, static_cast<int>(std::min<int64_t>(ticks, (int64_t{1} << 20) / machines)));
  }
  levelsOn_ = on;
  levels_.BeginTick();
  engine_->workObserver = levelsOn_ ? &kzt_engine::ObserveWork : nullptr;
  engine_->workObserverContext = this;
}
