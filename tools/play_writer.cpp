#include "tools/play_writer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/module_format.h"
#include "player/thread_sleep.h"

namespace kzt::tool {
namespace {

// Frames written before playback starts when the device does not say how
// much it takes at a time.
constexpr int64_t kMinStartFrames = 4096;
// A fast-forward that the listener waits for keeps snapshots at the usual
// spacing only over its last few spacings, where a jump back, a restart or an
// edit near the position needs them, and this many times further apart
// before: each copy (several megabytes) costs about as much as rendering a
// second of song, time by which the sound would start later.
constexpr int kDenseSnapshotSpacings = 3;
constexpr int kSparseSnapshotStretch = 4;

}  // namespace

PlayWriter::PlayWriter(StreamOutput& output, std::vector<uint8_t> module, const RouteMask& routes, PlayRange range,
                       int renderThreads, int64_t snapshotSpacingFrames)
    : output_(output),
      range_(range),
      renderThreads_(renderThreads),
      lead_(output.ring),
      seam_(range),
      replacement_(renderThreads, snapshotSpacingFrames),
      device_(output.control),
      block_(new float[2 * static_cast<size_t>(kMixBufferFrames)]) {
  song_.module = std::move(module);
  song_.routes = routes;
  song_.snapshots.spacingFrames = snapshotSpacingFrames;
}

PlayWriter::~PlayWriter() { Stop(); }

void PlayWriter::Start() { thread_ = std::thread([this] { Run(); }); }

void PlayWriter::Stop() {
  stopRequested_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

bool PlayWriter::DeviceLost(int* failedTries) const {
  const DeviceRecovery* recovery = output_.recovery.get();
  if (recovery == nullptr || !deviceOpened_.load(std::memory_order_acquire)) return false;
  if (failedTries != nullptr) *failedTries = recovery->FailedTries();
  return recovery->Lost();
}

PlayWriter::Heard PlayWriter::Position() {
  Heard heard;
  heard.paused = paused_.load(std::memory_order_acquire);
  heard.tick = range_.fromTick;
  TickMark mark{};
  if (lead_.Heard(&mark)) {
    heard.tick = mark.tick;
    heard.songFrame = mark.songFrame;
  }
  return heard;
}

void PlayWriter::UpdatePlayed() {
  const int64_t moved = lead_.UpdatePlayed();
  if (moved > 0 && !firstFramesTaken_) {
    firstFramesTaken_ = true;
    timings_.firstFramesTaken = Clock::now();
  }
  if (switchFrame_ >= 0 && lead_.Played() > switchFrame_) {
    switchFrame_ = -1;
    timings_.switches.back().taken = Clock::now();
  }
}

void PlayWriter::FastForwardTo(int64_t tick) {
  song_.Release();
  song_.engine = std::make_unique<Engine>();
  Engine& engine = *song_.engine;
  SetUpAt(engine, song_.module, song_.snapshots, tick, renderThreads_, &song_.nextTick, &song_.songFrame);
  if (timings_.engineSetUp == Clock::time_point{}) timings_.engineSetUp = Clock::now();
  const int64_t targetFrame = song_.songFrame + static_cast<int64_t>(CountFrames(engine, tick - song_.nextTick));
  for (; song_.nextTick < tick; ++song_.nextTick) {
    if (stopRequested_.load(std::memory_order_acquire)) return;
    const bool nearTarget = targetFrame - song_.songFrame <= kDenseSnapshotSpacings * song_.snapshots.spacingFrames;
    song_.snapshots.Consider(engine, song_.nextTick, song_.songFrame, nearTarget ? 1 : kSparseSnapshotStretch);
    song_.songFrame += RenderSilently(engine, song_.routes, block_.get());
  }
  song_.StartPlaying();
  seam_.StartAt(engine, tick);
}

// Throws away everything written ahead of the cursor and continues at `tick`.
void PlayWriter::Jump(int64_t tick) {
  const bool playing = device_.Playing();
  device_.StopAndSettle();
  UpdatePlayed();
  lead_.Rewind();
  if (!seam_.JumpInto(tick)) FastForwardTo(tick);
  if (playing) {
    while (lead_.Ahead() < kPlayLeadFrames && (lead_.HasStaged() || NextChunk())) lead_.WriteStaged();
    std::string error;
    device_.Start(&error);
  }
}

// Stages the next frames: of the recorded loop, or of the playing song, at
// most a tick of it. False once the range has been played without a loop.
bool PlayWriter::NextChunk() {
  std::vector<int16_t>& staged = lead_.Stage();
  staged.clear();
  if (seam_.Replaying()) return seam_.ReplayChunk(lead_);
  if (song_.ticks->TickDone()) {
    if (song_.nextTick >= range_.toTick) {
      if (!range_.loop) return false;
      if (!seam_.EndRecordedPass() && !seam_.TakeEngine(song_)) FastForwardTo(range_.fromTick);
      return NextChunk();
    }
    // A snapshot costs about as much as rendering a second of song: before
    // the device has taken its first frames it would hold the sound back, so
    // it waits for the first tick rendered after that.
    if (firstFramesTaken_) song_.snapshots.Consider(*song_.engine, song_.nextTick, song_.songFrame);
    song_.ticks->BeginTick();
    lead_.Mark(TickMark{lead_.Written(), song_.nextTick, song_.songFrame});
    seam_.RecordTick(song_.nextTick, song_.songFrame);
    ++song_.nextTick;
  }
  const int n = song_.ticks->Render(block_.get(), kMixBufferFrames);
  staged.resize(2 * static_cast<size_t>(n));
  ConvertToPcm16(*song_.engine, block_.get(), staged.data(), 2 * n);
  seam_.RecordFrames(staged);
  song_.songFrame += n;
  return true;
}

bool PlayWriter::SwitchWhenReady() {
  TickMark at{};
  // No device while a lost one is reopened: the switch then only needs to
  // lie after the cursor.
  const int32_t latency = output_.device ? output_.device->LatencyFrames() : 0;
  if (!replacement_.Prepare(song_, lead_, latency, range_.toTick, block_.get(), &at)) {
    return false;
  }
  seam_.DropEngine();  // set up from the old song
  replacement_.Switch(song_, lead_, at, block_.get());
  seam_.Forget();  // the recorded loop is the old song's
  lead_.WriteStaged();
  switchFrame_ = at.streamFrame;
  timings_.switches.push_back({Clock::now(), {}});
  switches_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void PlayWriter::Run() {
  FastForwardTo(range_.fromTick);
  timings_.fastForwarded = Clock::now();
  timings_.fastForwardTicks = range_.fromTick;
  while (!deviceOpened_.load(std::memory_order_acquire)) {
    if (stopRequested_.load(std::memory_order_acquire)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device_ = DeviceControl(output_.device.get());
  bool ended = false;
  const auto fill = [&](int64_t lead) {
    while (!ended && lead_.Ahead() < lead) {
      if (!lead_.HasStaged() && !NextChunk()) {
        ended = true;
        break;
      }
      if (!lead_.WriteStaged()) break;
      // The device may have taken frames while this chunk was rendered:
      // a long fill (the lead after the start) sees them as they go.
      UpdatePlayed();
    }
  };
  // Playback starts once the device's first two buffers are in the ring; the
  // rest of the lead is written while they play.
  fill(std::clamp<int64_t>(2 * static_cast<int64_t>(output_.device->LatencyFrames()), kMinStartFrames,
                           kPlayLeadFrames));
  if (stopRequested_.load(std::memory_order_acquire)) return;
  std::string error;
  if (!device_.Start(&error)) {
    playbackError_ = error;
    failed_.store(true, std::memory_order_release);
    return;
  }
  timings_.deviceStarted = Clock::now();
  int64_t songEnd = -1;  // stream frame after the last frame of the range
  const Clock::time_point began = Clock::now();
  while (!stopRequested_.load(std::memory_order_acquire)) {
    // While the device is lost the cursor stands still: the lead stays full,
    // the engine waits where it stands, and jumps and saves still rewrite
    // what lies ahead of the cursor.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    const bool lost = output_.recovery->Pass(nowMs, !pauseRequested_.load(std::memory_order_acquire));
    UpdatePlayed();
    const int64_t jump = jumpRequest_.exchange(-1, std::memory_order_acq_rel);
    if (jump >= 0) {
      ended = false;
      songEnd = -1;
      Jump(jump);
    }
    if (pauseRequested_.load(std::memory_order_acquire)) {
      device_.Stop();
    } else if (!lost) {
      device_.Start(&error);
    }
    paused_.store(!lost && !device_.Playing(), std::memory_order_release);
    fill(kPlayLeadFrames);
    if (SwitchWhenReady()) {
      ended = false;
      songEnd = -1;
      fill(kPlayLeadFrames);
    }
    seam_.PrepareEngine(song_, renderThreads_, block_.get());
    if (ended) {
      if (songEnd < 0) songEnd = lead_.Written();
      const int64_t played = lead_.Played();
      lead_.WriteSilence();
      if (played >= songEnd) finished_.store(true, std::memory_order_release);
    }
    // While a replacement or the loop's start is fast-forwarded the passes
    // follow each other without a pause: each one's slice is the
    // fast-forward's time.
    if (!replacement_.Pending() && !seam_.Preparing()) SleepMs(kWriterSleepMs);
  }
  device_.Stop();
}

}  // namespace kzt::tool
