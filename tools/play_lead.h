#pragma once
// What `kzt play` keeps written ahead of the play cursor: the converted
// frames staged for the ring, the ring written up to a second ahead of the
// cursor, the frames the device has played, and a mark for every tick
// written, by which the console tells the tick heard and a replacement song
// finds a tick to take over at. Stream frames count every frame written
// since the start, across laps of the ring.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "dsp/constants.h"
#include "player/ring_access.h"

namespace kzt::tool {

// Frames kept written ahead of the play cursor.
inline constexpr int64_t kPlayLeadFrames = kSampleRate;

struct TickMark {
  int64_t streamFrame;  // frames played by the device before this tick sounds
  int64_t tick;
  int64_t songFrame;    // frames of the song before this tick
};

class PlayLead {
 public:
  explicit PlayLead(SoundRing& ring);

  // The staged frames (interleaved 16-bit samples) not yet in the ring, for
  // the writer to fill once HasStaged is false; the next WriteStaged starts
  // at their first frame.
  std::vector<int16_t>& Stage();
  bool HasStaged() const { return !staged_.empty(); }
  // Writes as much of the staged frames as the lead allows; true when all of
  // them are in the ring (nothing is staged then).
  bool WriteStaged();
  // Writes silence up to the lead, so the ring's older laps are never heard
  // after the song's end.
  void WriteSilence();

  // Adds the frames the play cursor moved since the last look to the frames
  // played; returns how many it moved.
  int64_t UpdatePlayed();
  int64_t Played() const { return played_.load(std::memory_order_acquire); }
  int64_t Written() const { return written_; }
  // Frames written that the device has not played yet.
  int64_t Ahead() const { return written_ - Played(); }

  // A tick written to the ring from mark.streamFrame on.
  void Mark(const TickMark& mark);
  // The tick at the play cursor, its songFrame moved on to the frame at the
  // cursor; false before the first tick sounds. Drops the marks passed.
  bool Heard(TickMark* heard);
  // The first tick written that starts at least `margin` frames after the
  // play cursor and whose first `firstFrames` frames are already in the ring.
  bool TickAhead(int64_t margin, int64_t firstFrames, TickMark* found);

  // Forgets everything written ahead of the play cursor (the device stands
  // still): writing goes on at the cursor.
  void Rewind();
  // Writing goes on at `at`, which begins tick `at.tick` from then on; the
  // ticks written from there are forgotten.
  void RewriteFrom(const TickMark& at);
  // Copies `frames` frames written at `streamFrame` out of the ring.
  void CopyWritten(int64_t streamFrame, int16_t* pcm, int frames);

 private:
  SoundRing& ring_;
  PlayCursorWatch cursor_;
  std::vector<int16_t> staged_;
  size_t stagedOffset_ = 0;  // in frames
  int64_t written_ = 0;      // stream frames written into the ring
  std::atomic<int64_t> played_{0};

  std::mutex marksLock_;
  std::deque<TickMark> marks_;  // ticks written to the ring, oldest first
};

}  // namespace kzt::tool
