/*
 * Carries playback over the end of a looped range, from a recorded pass where there is one and
 * otherwise by handing over a side engine prepared in advance. StartAt decides whether a pass is
 * recorded, RecordTick and RecordFrames fill it, and EndRecordedPass turns it into what
 * ReplayChunk stages. The recording and replaying flags are not set together, and while either is
 * set no side engine is prepared.
 */
#include "tools/play_loop_seam.h"

#include <algorithm>

#include "engine/module_format.h"

namespace kzt::tool {
namespace {

// A loop longer than this is not recorded: it is fast-forwarded again at
// every seam instead.
constexpr uint64_t kMaxRecordedFrames = 20ull * 60 * kSampleRate;

}  // namespace

void LoopSeam::StartAt(const Engine& engine, int64_t tick) {
  replaying_ = false;
  // Marks kept from a finished pass stop it from being recorded over.
  recording_ = range_.loop && tick == range_.fromTick && recordingMarks_.empty();
  if (!recording_) return;
  recordingPcm_.clear();
  const uint64_t frames = CountFrames(engine, range_.toTick - range_.fromTick);
  if (frames > kMaxRecordedFrames) {
    recording_ = false;
  } else {
    recordingPcm_.reserve(2 * frames);
  }
}

void LoopSeam::Forget() {
  recording_ = false;
  replaying_ = false;
  recordingPcm_.clear();
  recordingMarks_.clear();
}

void LoopSeam::RecordTick(int64_t tick, int64_t songFrame) {
  // Two samples make a frame: after 1764 samples the mark lies at frame 882, where the tick's own
  // frames are appended next.
  if (recording_) recordingMarks_.push_back(TickMark{static_cast<int64_t>(recordingPcm_.size() / 2), tick, songFrame});
}

void LoopSeam::RecordFrames(const std::vector<int16_t>& pcm) {
  if (recording_) recordingPcm_.insert(recordingPcm_.end(), pcm.begin(), pcm.end());
}

bool LoopSeam::JumpInto(int64_t tick) {
  const bool inRange = tick >= range_.fromTick && tick < range_.toTick;
  if (!recordingMarks_.empty() && !recording_ && inRange) {
    // Finds the last mark at or before the tick: with marks for ticks 36, 37 and 38, a jump to 37
    // stops at index 1.
    size_t index = 0;
    while (index + 1 < recordingMarks_.size() && recordingMarks_[index + 1].tick <= tick) ++index;
    replaying_ = true;
    replayMark_ = index;
    replayFrame_ = static_cast<size_t>(recordingMarks_[index].streamFrame);
    return true;
  }
  // An unfinished recording is of no use.
  if (recording_) Forget();
  return false;
}

bool LoopSeam::EndRecordedPass() {
  if (!recording_) return false;
  recording_ = false;
  replaying_ = true;
  replayFrame_ = 0;
  replayMark_ = 0;
  return true;
}

bool LoopSeam::ReplayChunk(PlayLead& lead) {
  const size_t total = recordingPcm_.size() / 2;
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
    // Turns a frame of the recording into one of the output: a mark at 882, with replay at 882 and
    // 50000 frames written, moves to 50000.
    mark.streamFrame = lead.Written() + (mark.streamFrame - static_cast<int64_t>(replayFrame_));
    lead.Mark(mark);
  }
  lead.Stage().assign(recordingPcm_.begin() + 2 * replayFrame_, recordingPcm_.begin() + 2 * (replayFrame_ + n));
  replayFrame_ += n;
  return n > 0;
}

void LoopSeam::PrepareEngine(const PlayingSong& song, int renderThreads, float* block) {
  if (!range_.loop || recording_ || replaying_) return;
  if (side_.engine && side_.nextTick == range_.fromTick) return;
  if (!side_.engine) side_.SetUp(song.module, song.snapshots, range_.fromTick, renderThreads);
  side_.Advance(range_.fromTick, song.routes, block, nullptr);
}

bool LoopSeam::TakeEngine(PlayingSong& song) {
  if (!side_.engine || side_.nextTick != range_.fromTick) return false;
  song.Install(std::move(side_.engine), song.routes);
  song.nextTick = side_.nextTick;
  song.songFrame = side_.songFrame;
  // Comes after the install because it reads the song's new engine. With no marks kept, this pass
  // is recorded unless too long.
  StartAt(*song.engine, song.nextTick);
  return true;
}

}  // namespace kzt::tool
