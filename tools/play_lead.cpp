/*
 * Keeps the ring filled ahead of the device's cursor and remembers which tick starts at which
 * stream frame. Converted frames are staged, then moved into the ring as the cursor frees room,
 * possibly over several WriteStaged calls. Stream frames only grow and are reduced to a ring
 * position at the moment of copying. The played count is atomic and the marks have a lock, while
 * written_ and the staged frames have neither.
 */
#include "tools/play_lead.h"

#include <algorithm>

#include "engine/module_format.h"

namespace kzt::tool {
namespace {

int32_t RingFrame(int64_t streamFrame) { return static_cast<int32_t>(streamFrame % kRingFrames); }

}  // namespace

PlayLead::PlayLead(SoundRing& ring) : ring_(ring) { staged_.reserve(2 * static_cast<size_t>(kMixBufferFrames)); }

std::vector<int16_t>& PlayLead::Stage() {
  stagedOffset_ = 0;
  return staged_;
}

bool PlayLead::WriteStaged() {
  const int64_t played = Played();
  if (written_ < played) written_ = played;  // the writer fell behind the cursor
  const size_t stagedFrames = staged_.size() / 2;
  const int64_t room = kPlayLeadFrames - (written_ - played);
  // With a lead of 44100, 44000 frames ahead and 500 staged, room is 100: 100 frames are copied,
  // the offset becomes 100 and false is returned. The clamp to 0 covers a lead that is already
  // full.
  const auto n = static_cast<size_t>(std::clamp<int64_t>(room, 0, static_cast<int64_t>(stagedFrames - stagedOffset_)));
  if (n > 0) {
    CopyIntoRing(ring_, RingFrame(written_), staged_.data() + 2 * stagedOffset_, static_cast<int>(n));
    written_ += static_cast<int64_t>(n);
    stagedOffset_ += n;
  }
  if (stagedOffset_ < stagedFrames) return false;
  staged_.clear();
  stagedOffset_ = 0;
  return true;
}

void PlayLead::WriteSilence() {
  const int64_t ahead = Ahead();
  if (ahead >= kPlayLeadFrames) return;
  // Replaces whatever was staged, so it belongs after the last staged frames are written.
  Stage().assign(2 * static_cast<size_t>(kPlayLeadFrames - ahead), 0);
  WriteStaged();
}

int64_t PlayLead::UpdatePlayed() {
  const int64_t moved = cursor_.Moved(ring_);
  played_.fetch_add(moved, std::memory_order_acq_rel);
  return moved;
}

void PlayLead::Mark(const TickMark& mark) {
  std::lock_guard<std::mutex> hold(marksLock_);
  marks_.push_back(mark);
}

// With marks at 0, 1000 and 2000 and 1500 frames played, the first is dropped and the second
// returned, its songFrame moved on by 500. The last mark is never dropped.
bool PlayLead::Heard(TickMark* heard) {
  const int64_t played = Played();
  std::lock_guard<std::mutex> hold(marksLock_);
  while (marks_.size() > 1 && marks_[1].streamFrame <= played) marks_.pop_front();
  if (marks_.empty() || marks_.front().streamFrame > played) return false;
  *heard = marks_.front();
  heard->songFrame += played - heard->streamFrame;
  return true;
}

bool PlayLead::TickAhead(int64_t margin, int64_t firstFrames, TickMark* found) {
  const int64_t played = Played();
  std::lock_guard<std::mutex> hold(marksLock_);
  for (const TickMark& mark : marks_) {
    if (mark.streamFrame >= played + margin) {
      // Marks are in stream order, so if this tick's start is not fully written, no later one can
      // be.
      if (mark.streamFrame + firstFrames > written_) return false;
      *found = mark;
      return true;
    }
  }
  return false;
}

void PlayLead::Rewind() {
  // Set first, because the marks are trimmed against it; the tick already sounding began earlier
  // and keeps its mark.
  written_ = Played();
  staged_.clear();
  stagedOffset_ = 0;
  std::lock_guard<std::mutex> hold(marksLock_);
  while (!marks_.empty() && marks_.back().streamFrame >= written_) marks_.pop_back();
}

void PlayLead::RewriteFrom(const TickMark& at) {
  // Unlike Rewind, this leaves staged frames in place; the next WriteStaged puts them at this
  // frame.
  written_ = at.streamFrame;
  std::lock_guard<std::mutex> hold(marksLock_);
  while (!marks_.empty() && marks_.back().streamFrame >= at.streamFrame) marks_.pop_back();
  marks_.push_back(at);
}

void PlayLead::CopyWritten(int64_t streamFrame, int16_t* pcm, int frames) {
  // Holds only for frames within the last kRingFrames written, as later laps overwrite older ones.
  CopyOutOfRing(ring_, RingFrame(streamFrame), pcm, frames);
}

}  // namespace kzt::tool
