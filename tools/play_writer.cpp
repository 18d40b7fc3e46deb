#include "tools/play_writer.h"
#include "machines/registry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "player/thread_sleep.h"
#include "renderer/wav_writer.h"

namespace kzt::tool {
namespace {

constexpr int kWriterSleepMs = 3;
// Long enough for a device callback that was copying from the ring when the
// device was stopped to have finished.
constexpr int kDeviceSettleMs = 20;
// A loop longer than this is not recorded: it is fast-forwarded again at
// every seam instead (with a gap while that runs).
constexpr uint64_t kMaxRecordedFrames = 20ull * 60 * kSampleRate;
// Frames over which the old song fades into its replacement.
constexpr int kCrossfadeFrames = 441;
// Fast-forward of a replacement per writer pass, between writes of the
// playing song.
constexpr auto kReplacementSlice = std::chrono::milliseconds(20);
// How far after the play cursor a replacement may take over: past the
// device's buffer (a callback may be copying that much out of the ring at
// that moment) by this much, chosen before the last slice of fast-forward,
// and by at least a tenth of it when the ring is rewritten.
constexpr int64_t kSwitchSlackFrames = 4410;
// Frames written before playback starts when the device does not say how
// much it takes at a time.
constexpr int64_t kMinStartFrames = 4096;
// Beyond this many snapshots of one song every second one is dropped and the
// spacing doubles, so a long song keeps its memory bounded.
constexpr size_t kMaxSnapshots = 32;
// A fast-forward that the listener waits for keeps snapshots at the usual
// spacing only over its last few spacings, where a jump back, a restart or an
// edit near the position needs them, and this many times further apart
// before: each copy (several megabytes) costs about as much as rendering a
// second of song, time by which the sound would start later.
constexpr int kDenseSnapshotSpacings = 3;
constexpr int kSparseSnapshotStretch = 4;

// Renders one tick of `engine` without keeping its sound.
int64_t RenderSilently(Engine& engine, const RouteMask& routes, float* block) {
  AdvanceTick(engine);
  RenderBlockUnheard(engine, block, engine.SamplesPerTick, routes);
  return engine.SamplesPerTick;
}

}  // namespace

PlayWriter::PlayWriter(StreamOutput& output, std::vector<uint8_t> module, const RouteMask& routes, PlayRange range,
                       int renderThreads, int64_t snapshotSpacingFrames)
    : output_(output),
      module_(std::move(module)),
      routes_(routes),
      range_(range),
      renderThreads_(renderThreads),
      snapshotSpacingFrames_(snapshotSpacingFrames),
      block_(new float[2 * static_cast<size_t>(kMixBufferFrames)]) {
  staged_.reserve(2 * static_cast<size_t>(kMixBufferFrames));
  snapshots_.spacingFrames = snapshotSpacingFrames;
}

PlayWriter::~PlayWriter() {
  Stop();
  if (engine_) ReleaseEngine(*engine_);
  if (replacement_ && replacement_->engine) ReleaseEngine(*replacement_->engine);
  DropSeamEngine();
}

void PlayWriter::Replace(std::vector<uint8_t> module, const RouteMask& routes) {
  auto request = std::make_unique<Replacement>();
  request->module = std::move(module);
  request->routes = routes;
  std::lock_guard<std::mutex> hold(replaceLock_);
  replaceRequest_ = std::move(request);
}

void PlayWriter::ResetRecording() {
  recording_ = false;
  replaying_ = false;
  recording_pcm_.clear();
  recordingMarks_.clear();
}

// The first tick written to the ring that starts at least `margin` frames
// after the play cursor and whose first frames are already in the ring.
bool PlayWriter::TickAhead(int64_t margin, TickMark* found) {
  const int64_t played = played_.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> hold(marksLock_);
  for (const TickMark& mark : marks_) {
    if (mark.streamFrame >= played + margin) {
      if (mark.streamFrame + kCrossfadeFrames > written_) return false;
      *found = mark;
      return true;
    }
  }
  return false;
}

bool PlayWriter::PrepareReplacement() {
  {
    std::lock_guard<std::mutex> hold(replaceLock_);
    if (replaceRequest_) {
      if (replacement_ && replacement_->engine) ReleaseEngine(*replacement_->engine);
      replacement_ = std::move(replaceRequest_);
    }
  }
  if (!replacement_) return false;
  Replacement& next = *replacement_;
  // The replacement takes over at a tick a little after the play cursor, so
  // the change is heard as soon as it is ready; it fast-forwards towards
  // that tick, which moves on while the old song plays.
  const int64_t deviceFrames = output_.device->LatencyFrames();
  TickMark at{};
  if (!TickAhead(deviceFrames + kSwitchSlackFrames, &at)) return false;
  if (at.tick >= range_.toTick) return false;
  if (next.engine && next.nextTick > at.tick) {  // the playing song jumped back
    ReleaseEngine(*next.engine);
    next.engine.reset();
  }
  if (!next.engine) {
    // The playing song's snapshots up to the first difference are the new
    // song's too.
    next.sameUntil = FirstDifferingTick(module_.data(), next.module.data());
    next.engine = std::make_unique<Engine>();
    SetUpForFastForward(*next.engine, next.module, snapshots_, std::min(next.sameUntil, at.tick), &next.nextTick,
                        &next.songFrame);
    next.snapshots.spacingFrames = snapshotSpacingFrames_;
    next.snapshots.lastFrame = next.songFrame;
  }
  const auto until = std::chrono::steady_clock::now() + kReplacementSlice;
  while (next.nextTick < at.tick && std::chrono::steady_clock::now() < until) {
    next.snapshots.Consider(*next.engine, next.nextTick, next.songFrame);
    next.songFrame += RenderSilently(*next.engine, next.routes, block_.get());
    ++next.nextTick;
  }
  if (next.nextTick != at.tick) return false;
  // The fast-forward took time: take the tick only if it is still ahead.
  TickMark still{};
  if (!TickAhead(deviceFrames + kSwitchSlackFrames / 10, &still) || still.tick > at.tick) return false;
  SwitchToReplacement(at);
  return true;
}

// Rewrites the ring from the start of tick `at` with the replacement, which
// fades in over the old song's first frames of that tick, and makes it the
// playing song.
void PlayWriter::SwitchToReplacement(const TickMark& at) {
  Replacement& next = *replacement_;
  std::vector<int16_t> old(2 * static_cast<size_t>(kCrossfadeFrames));
  RingRegions regions;
  const auto position = static_cast<uint32_t>(at.streamFrame % kRingFrames);
  if (output_.ring.Lock(position * kRingBytesPerFrame, kCrossfadeFrames * kRingBytesPerFrame, &regions)) {
    auto* target = reinterpret_cast<uint8_t*>(old.data());
    std::memcpy(target, regions.first, regions.firstBytes);
    if (regions.second != nullptr) std::memcpy(target + regions.firstBytes, regions.second, regions.secondBytes);
    output_.ring.Unlock(regions);
  }

  AdvanceTick(*next.engine);
  const int n = std::min(next.engine->SamplesPerTick, kMixBufferFrames);
  RenderBlock(*next.engine, block_.get(), n, next.routes);
  staged_.resize(2 * static_cast<size_t>(n));
  ConvertToPcm16(*next.engine, block_.get(), staged_.data(), 2 * n);
  const int fade = std::min(kCrossfadeFrames, n);
  for (int i = 0; i < fade; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int from = old[2 * i + c], to = staged_[2 * i + c];
      staged_[2 * i + c] = static_cast<int16_t>(from + (to - from) * i / fade);
    }
  }
  stagedOffset_ = 0;
  written_ = at.streamFrame;
  {
    std::lock_guard<std::mutex> hold(marksLock_);
    while (!marks_.empty() && marks_.back().streamFrame >= at.streamFrame) marks_.pop_back();
    marks_.push_back(TickMark{at.streamFrame, at.tick, next.songFrame});
  }

  // The old song's snapshots before the first difference hold for the new
  // one; the new song's own follow them.
  std::erase_if(snapshots_.kept, [&](const Snapshot& kept) { return kept.tick > next.sameUntil; });
  for (Snapshot& taken : next.snapshots.kept) {
    if (snapshots_.kept.empty() || taken.tick > snapshots_.kept.back().tick) snapshots_.kept.push_back(std::move(taken));
  }
  DropSeamEngine();  // set up from the old song
  ReleaseEngine(*engine_);
  engine_ = std::move(next.engine);
  SetRenderThreads(*engine_, 1);
  module_.swap(next.module);
  routes_ = next.routes;
  tickFramesLeft_ = engine_->SamplesPerTick - n;
  songFrame_ = next.songFrame + n;
  nextTick_ = at.tick + 1;
  replacement_.reset();
  // The recorded loop is the old song's.
  ResetRecording();
  WriteStaged();
  switchFrame_ = at.streamFrame;
  timings_.switches.push_back({Clock::now(), {}});
  switches_.fetch_add(1, std::memory_order_acq_rel);
}

// A loop that is not being recorded (after a replacement, a jump, or when
// too long to keep) needs the range's start again at the seam: a second
// engine is fast-forwarded there in slices, like a replacement, and taken
// over at the seam without a gap.
void PlayWriter::PrepareSeamEngine() {
  if (!range_.loop || recording_ || replaying_) return;
  if (seam_ && seam_->nextTick == range_.fromTick) return;
  if (!seam_) {
    seam_ = std::make_unique<Replacement>();
    seam_->engine = std::make_unique<Engine>();
    SetUpForFastForward(*seam_->engine, module_, snapshots_, range_.fromTick, &seam_->nextTick, &seam_->songFrame);
  }
  const auto until = std::chrono::steady_clock::now() + kReplacementSlice;
  while (seam_->nextTick < range_.fromTick && std::chrono::steady_clock::now() < until) {
    seam_->songFrame += RenderSilently(*seam_->engine, routes_, block_.get());
    ++seam_->nextTick;
  }
}

bool PlayWriter::TakeSeamEngine() {
  if (!seam_ || seam_->nextTick != range_.fromTick) return false;
  ReleaseEngine(*engine_);
  engine_ = std::move(seam_->engine);
  SetRenderThreads(*engine_, 1);
  nextTick_ = seam_->nextTick;
  songFrame_ = seam_->songFrame;
  tickFramesLeft_ = 0;
  seam_.reset();
  replaying_ = false;
  StartRecordingAt(nextTick_);
  return true;
}

void PlayWriter::DropSeamEngine() {
  if (seam_ && seam_->engine) ReleaseEngine(*seam_->engine);
  seam_.reset();
}

void PlayWriter::Snapshots::Consider(const Engine& engine, int64_t tick, int64_t songFrame,
                                     int stretch) {
  if (spacingFrames <= 0) return;
  if (songFrame - lastFrame < stretch * spacingFrames || (!kept.empty() && kept.back().tick >= tick)) return;
  kept.push_back(Snapshot{tick, songFrame, TakeSnapshot(engine)});
  lastFrame = songFrame;
  if (kept.size() > kMaxSnapshots) {
    size_t keep = 0;
    for (size_t i = 1; i < kept.size(); i += 2) kept[keep++] = std::move(kept[i]);
    kept.resize(keep);
    spacingFrames *= 2;
  }
}

const PlayWriter::Snapshot* PlayWriter::Snapshots::Before(int64_t tick) const {
  const Snapshot* found = nullptr;
  for (const Snapshot& snapshot : kept) {
    if (snapshot.tick > tick) break;
    found = &snapshot;
  }
  return found;
}

// Fast-forwards use every thread they were given; the playing song renders
// on this thread alone (its blocks are small and come in real time), so an
// engine is set back to one thread when it starts to play.
void PlayWriter::SetUpForFastForward(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots,
                                     int64_t tick, int64_t* nextTick, int64_t* songFrame) {
  if (const Snapshot* snapshot = snapshots.Before(tick)) {
    RestoreSnapshot(engine, module.data(), snapshot->state, MachineClasses());
    *nextTick = snapshot->tick;
    *songFrame = snapshot->songFrame;
  } else {
    SetupEngine(engine, module.data(), MachineClasses());
    *nextTick = 0;
    *songFrame = 0;
  }
  SetRenderThreads(engine, renderThreads_);
}

void PlayWriter::Start() { thread_ = std::thread([this] { Run(); }); }

void PlayWriter::Stop() {
  stopRequested_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

PlayWriter::Heard PlayWriter::Position() {
  const int64_t played = played_.load(std::memory_order_acquire);
  Heard heard;
  heard.paused = paused_.load(std::memory_order_acquire);
  heard.tick = range_.fromTick;
  std::lock_guard<std::mutex> hold(marksLock_);
  while (marks_.size() > 1 && marks_[1].streamFrame <= played) marks_.pop_front();
  if (!marks_.empty() && marks_.front().streamFrame <= played) {
    heard.tick = marks_.front().tick;
    heard.songFrame = marks_.front().songFrame + (played - marks_.front().streamFrame);
  }
  return heard;
}

void PlayWriter::Mark(const TickMark& mark) {
  std::lock_guard<std::mutex> hold(marksLock_);
  marks_.push_back(mark);
}

void PlayWriter::UpdatePlayed() {
  const uint32_t cursor = output_.ring.PlayPositionBytes() / kRingBytesPerFrame;
  const uint32_t moved = (cursor + kRingFrames - lastCursor_) % kRingFrames;
  lastCursor_ = cursor;
  const int64_t played = played_.fetch_add(moved, std::memory_order_acq_rel) + moved;
  if (moved > 0 && !firstFramesTaken_) {
    firstFramesTaken_ = true;
    timings_.firstFramesTaken = Clock::now();
  }
  if (switchFrame_ >= 0 && played > switchFrame_) {
    switchFrame_ = -1;
    timings_.switches.back().taken = Clock::now();
  }
}

void PlayWriter::FastForwardTo(int64_t tick) {
  if (engine_) ReleaseEngine(*engine_);
  engine_ = std::make_unique<Engine>();
  SetUpForFastForward(*engine_, module_, snapshots_, tick, &nextTick_, &songFrame_);
  if (timings_.engineSetUp == Clock::time_point{}) timings_.engineSetUp = Clock::now();
  tickFramesLeft_ = 0;
  const int64_t targetFrame = songFrame_ + static_cast<int64_t>(CountFrames(*engine_, tick - nextTick_));
  for (; nextTick_ < tick; ++nextTick_) {
    if (stopRequested_.load(std::memory_order_acquire)) return;
    const bool nearTarget = targetFrame - songFrame_ <= kDenseSnapshotSpacings * snapshots_.spacingFrames;
    snapshots_.Consider(*engine_, nextTick_, songFrame_, nearTarget ? 1 : kSparseSnapshotStretch);
    songFrame_ += RenderSilently(*engine_, routes_, block_.get());
  }
  SetRenderThreads(*engine_, 1);
  replaying_ = false;
  StartRecordingAt(tick);
}

void PlayWriter::StartRecordingAt(int64_t tick) {
  recording_ = range_.loop && tick == range_.fromTick && recordingMarks_.empty();
  if (recording_) {
    recording_pcm_.clear();
    const uint64_t frames = CountFrames(*engine_, range_.toTick - range_.fromTick);
    if (frames > kMaxRecordedFrames) {
      recording_ = false;
    } else {
      recording_pcm_.reserve(2 * frames);
    }
  }
}

// Throws away everything written ahead of the cursor and continues at `tick`.
void PlayWriter::Jump(int64_t tick) {
  if (deviceRunning_) {
    output_.device->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceSettleMs));
  }
  UpdatePlayed();
  written_ = played_.load(std::memory_order_acquire);
  staged_.clear();
  stagedOffset_ = 0;
  {
    std::lock_guard<std::mutex> hold(marksLock_);
    while (!marks_.empty() && marks_.back().streamFrame >= written_) marks_.pop_back();
  }
  const bool inRange = tick >= range_.fromTick && tick < range_.toTick;
  if (!recordingMarks_.empty() && !recording_ && inRange) {
    // The loop is recorded: continue from that tick of the recording.
    size_t index = 0;
    while (index + 1 < recordingMarks_.size() && recordingMarks_[index + 1].tick <= tick) ++index;
    replaying_ = true;
    replayMark_ = index;
    replayFrame_ = static_cast<size_t>(recordingMarks_[index].streamFrame);
  } else {
    if (recording_) {
      // An unfinished recording is of no use.
      recording_ = false;
      recording_pcm_.clear();
      recordingMarks_.clear();
    }
    FastForwardTo(tick);
  }
  if (deviceRunning_) {
    while (written_ - played_.load(std::memory_order_acquire) < kPlayLeadFrames && (!staged_.empty() || NextChunk())) {
      WriteStaged();
    }
    std::string error;
    output_.device->Start(&error);
  }
}

bool PlayWriter::NextChunk() {
  staged_.clear();
  stagedOffset_ = 0;
  if (replaying_) {
    const size_t total = recording_pcm_.size() / 2;
    if (replayFrame_ >= total) {
      replayFrame_ = 0;
      replayMark_ = 0;
    }
    // One tick at a time, so a replacement can take over at a tick's start.
    size_t n = std::min(total - replayFrame_, static_cast<size_t>(kMixBufferFrames));
    if (replayMark_ + 1 < recordingMarks_.size()) {
      n = std::min(n, static_cast<size_t>(recordingMarks_[replayMark_ + 1].streamFrame) - replayFrame_);
    }
    for (; replayMark_ < recordingMarks_.size() &&
           recordingMarks_[replayMark_].streamFrame < static_cast<int64_t>(replayFrame_ + n);
         ++replayMark_) {
      TickMark mark = recordingMarks_[replayMark_];
      mark.streamFrame = written_ + (mark.streamFrame - static_cast<int64_t>(replayFrame_));
      Mark(mark);
    }
    staged_.assign(recording_pcm_.begin() + 2 * replayFrame_, recording_pcm_.begin() + 2 * (replayFrame_ + n));
    replayFrame_ += n;
    return n > 0;
  }
  if (tickFramesLeft_ == 0) {
    if (nextTick_ >= range_.toTick) {
      if (!range_.loop) return false;
      if (recording_) {
        recording_ = false;
        replaying_ = true;
        replayFrame_ = 0;
        replayMark_ = 0;
      } else if (!TakeSeamEngine()) {
        FastForwardTo(range_.fromTick);
      }
      return NextChunk();
    }
    // A snapshot costs about as much as rendering a second of song: before
    // the device has taken its first frames it would hold the sound back, so
    // it waits for the first tick rendered after that.
    if (firstFramesTaken_) snapshots_.Consider(*engine_, nextTick_, songFrame_);
    AdvanceTick(*engine_);
    tickFramesLeft_ = engine_->SamplesPerTick;
    Mark(TickMark{written_, nextTick_, songFrame_});
    if (recording_) {
      recordingMarks_.push_back(TickMark{static_cast<int64_t>(recording_pcm_.size() / 2), nextTick_, songFrame_});
    }
    ++nextTick_;
  }
  const int n = std::min(tickFramesLeft_, kMixBufferFrames);
  RenderBlock(*engine_, block_.get(), n, routes_);
  staged_.resize(2 * static_cast<size_t>(n));
  ConvertToPcm16(*engine_, block_.get(), staged_.data(), 2 * n);
  if (recording_) recording_pcm_.insert(recording_pcm_.end(), staged_.begin(), staged_.end());
  tickFramesLeft_ -= n;
  songFrame_ += n;
  return true;
}

// Writes as much of the staged frames as the lead allows; true when all of
// them are in the ring.
bool PlayWriter::WriteStaged() {
  const int64_t played = played_.load(std::memory_order_acquire);
  if (written_ < played) written_ = played;  // the writer fell behind the cursor
  const size_t stagedFrames = staged_.size() / 2;
  const int64_t room = kPlayLeadFrames - (written_ - played);
  const auto n = static_cast<size_t>(std::clamp<int64_t>(room, 0, static_cast<int64_t>(stagedFrames - stagedOffset_)));
  if (n > 0) {
    RingRegions regions;
    const auto position = static_cast<uint32_t>(written_ % kRingFrames);
    if (output_.ring.Lock(position * kRingBytesPerFrame, static_cast<uint32_t>(n) * kRingBytesPerFrame, &regions)) {
      const auto* source = reinterpret_cast<const uint8_t*>(staged_.data() + 2 * stagedOffset_);
      std::memcpy(regions.first, source, regions.firstBytes);
      if (regions.second != nullptr) std::memcpy(regions.second, source + regions.firstBytes, regions.secondBytes);
      output_.ring.Unlock(regions);
    }
    written_ += static_cast<int64_t>(n);
    stagedOffset_ += n;
  }
  if (stagedOffset_ < stagedFrames) return false;
  staged_.clear();
  stagedOffset_ = 0;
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
  bool ended = false;
  const auto fill = [&](int64_t lead) {
    while (!ended && written_ - played_.load(std::memory_order_acquire) < lead) {
      if (staged_.empty() && !NextChunk()) {
        ended = true;
        break;
      }
      if (!WriteStaged()) break;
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
  if (!output_.device->Start(&error)) {
    playbackError_ = error;
    failed_.store(true, std::memory_order_release);
    return;
  }
  timings_.deviceStarted = Clock::now();
  deviceRunning_ = true;
  int64_t songEnd = -1;  // stream frame after the last frame of the range
  while (!stopRequested_.load(std::memory_order_acquire)) {
    UpdatePlayed();
    const int64_t jump = jumpRequest_.exchange(-1, std::memory_order_acq_rel);
    if (jump >= 0) {
      ended = false;
      songEnd = -1;
      Jump(jump);
    }
    const bool pause = pauseRequested_.load(std::memory_order_acquire);
    if (pause && deviceRunning_) {
      output_.device->Stop();
      deviceRunning_ = false;
    } else if (!pause && !deviceRunning_) {
      deviceRunning_ = output_.device->Start(&error);
    }
    paused_.store(!deviceRunning_, std::memory_order_release);
    fill(kPlayLeadFrames);
    if (PrepareReplacement()) {
      ended = false;
      songEnd = -1;
      fill(kPlayLeadFrames);
    }
    PrepareSeamEngine();
    if (ended) {
      if (songEnd < 0) songEnd = written_;
      // Silence after the end, so the ring's older laps are never heard.
      const int64_t played = played_.load(std::memory_order_acquire);
      if (written_ - played < kPlayLeadFrames) {
        staged_.assign(2 * static_cast<size_t>(kPlayLeadFrames - (written_ - played)), 0);
        WriteStaged();
      }
      if (played >= songEnd) finished_.store(true, std::memory_order_release);
    }
    // While a replacement is fast-forwarded the passes follow each other
    // without a pause: each one's slice is the fast-forward's time.
    if (!replacement_ && !(seam_ && seam_->nextTick < range_.fromTick)) SleepMs(kWriterSleepMs);
  }
  if (deviceRunning_) output_.device->Stop();
}

}  // namespace kzt::tool
