#pragma once
// The seam of a looped range in `kzt play`. The loop is recorded on its first
// pass and replayed from the recording, so every pass is the first one's
// bytes and the seam has no gap. A loop that is not recorded (after a
// replacement, a jump, or when too long to keep) needs the range's start
// again at every seam: a side engine is fast-forwarded there in slices, like
// a replacement, and taken over at the seam without a gap.
#include <cstdint>
#include <vector>

#include "tools/play_fast_forward.h"
#include "tools/play_lead.h"

namespace kzt::tool {

struct PlayRange {
  int64_t fromTick = 0;
  int64_t toTick = 0;  // exclusive
  bool loop = false;
};

class LoopSeam {
 public:
  explicit LoopSeam(PlayRange range) : range_(range) {}

  // The playing engine stands before `tick` after a fast-forward or a seam:
  // a loop not yet recorded is recorded from its start, unless too long.
  void StartAt(const Engine& engine, int64_t tick);
  // Forgets the recording: it is of another song.
  void Forget();
  bool Replaying() const { return replaying_; }

  // Adds the tick the playing song begins, and then its frames, to the
  // recording while one is made.
  void RecordTick(int64_t tick, int64_t songFrame);
  void RecordFrames(const std::vector<int16_t>& pcm);

  // A jump to `tick`: continues from that tick of the recorded loop and
  // returns true, or abandons an unfinished recording and returns false (the
  // caller fast-forwards then).
  bool JumpInto(int64_t tick);
  // The playing song reached the range's end: true when replay of the
  // recording begins.
  bool EndRecordedPass();
  // Stages the next frames of the recording, a tick at most, marking the
  // ticks they begin; false when there is nothing to replay.
  bool ReplayChunk(PlayLead& lead);

  // Fast-forwards the side engine for the next seam for a slice, when the
  // loop is not recorded.
  void PrepareEngine(const PlayingSong& song, int renderThreads, float* block);
  // True while that fast-forward has not reached the range's start.
  bool Preparing() const { return side_.engine && side_.nextTick < range_.fromTick; }
  // At the seam: the side engine plays on from the range's start, when it
  // has reached it. False otherwise (the caller fast-forwards then).
  bool TakeEngine(PlayingSong& song);
  // The side engine is of the old song.
  void DropEngine() { side_.Release(); }

 private:
  PlayRange range_;
  bool recording_ = false;
  bool replaying_ = false;
  // The loop's first pass: its samples and tick marks (stream frames counted
  // from the pass's start).
  std::vector<int16_t> recordingPcm_;
  std::vector<TickMark> recordingMarks_;
  size_t replayFrame_ = 0;
  size_t replayMark_ = 0;
  SideEngine side_;
};

}  // namespace kzt::tool
