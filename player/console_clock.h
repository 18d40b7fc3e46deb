#pragma once
// The console's millisecond counter: smooth time from a monotonic counter,
// held within half a second of the time actually heard, which comes from the
// frame at the ring's play cursor. And the counter line it is shown on.
#include <cstdint>
#include <cstddef>

#include "platform/time_counter.h"
#include "player/stream_output.h"

namespace kzt {

// A monotonic counter and its rate in counts per second.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual int64_t Counter() = 0;
  virtual int64_t Frequency() = 0;
};

// The system's monotonic counter: the performance counter on Windows.
class MonotonicTimeSource final : public TimeSource {
 public:
  int64_t Counter() override { return MonotonicCounter(); }
  int64_t Frequency() override { return MonotonicFrequency(); }
};

inline constexpr int32_t kRingDelayMs = 2000;     // one lap of the ring
inline constexpr int32_t kMaxClockDriftMs = 500;  // larger drifts are corrected
inline constexpr float kMsPerFrame = 0.022675738f;  // 1000 / 44 100 as a float

struct ClockState {
  int64_t LastCounter = 0;     // counter reading at the previous update
  double ElapsedSeconds = 0;   // counter time accumulated since the first reading
  int32_t ClockCorrection = 0; // milliseconds added to the counter time
};

// Takes the first counter reading, when the writer thread starts. The
// reading is moved `latencyFrames` later: the device plays the ring's first
// frame that long after taking it, and the counter is to show what is heard.
void StartClock(ClockState& clock, TimeSource& time, int32_t latencyFrames = 0);

// Song frame at the play cursor: FrameCounter, plus the free frames unless a
// block is being written (the write position is then about to move).
int32_t SongFrameAtPlayCursor(const StreamOutput& output);

// Milliseconds of audio before `songFrame`, truncated; never negative.
int32_t AudioMilliseconds(int32_t songFrame);

// The counter for the song frame at the play cursor. While no audio has been
// heard (under one millisecond) it shows 0 and leaves the state alone. Else
// the counter time runs two seconds behind the first reading; when it is
// more than 500 ms off the audio time, the correction pulls it back from the
// next call on.
int32_t MillisecondClock(ClockState& clock, int32_t songFrame, TimeSource& time);

// The same, reading the song frame from the running stream output.
inline int32_t MillisecondClock(ClockState& clock, const StreamOutput& output, TimeSource& time) {
  return MillisecondClock(clock, SongFrameAtPlayCursor(output), time);
}

inline constexpr int kCounterRowLength = 60;
inline constexpr int kMsPerMarkerStep = 20;

// Position 0..59 of the moving marker for `ms`.
inline int MarkerPosition(int32_t ms) { return (ms / kMsPerMarkerStep) % kCounterRowLength; }

// "%10d %s\r": the counter right-aligned in ten columns, a blank, 60 dots
// with the marker as "*", and a carriage return that makes the next line
// overwrite this one. Any non-negative 32-bit count fits the ten columns.
inline constexpr int kCounterLineLength = 10 + 1 + kCounterRowLength + 1;
inline constexpr size_t kCounterLineBufferSize = kCounterLineLength + 1;

// Writes the line and its terminating NUL into `out`, which holds at least
// kCounterLineBufferSize bytes; returns the line's length.
int FormatCounterLine(int32_t ms, char* out);

// The line shown instead while the sound device is lost: the counter held at
// `ms`, then in place of the row what happens, padded to the row's width so
// the line keeps its length. `failedTries` reopens have failed so far.
int FormatDeviceLostLine(int32_t ms, int failedTries, char* out);

}  // namespace kzt
