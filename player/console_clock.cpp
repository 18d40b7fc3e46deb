#include "player/console_clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kzt {

void StartClock(ClockState& clock, TimeSource& time, int32_t latencyFrames) {
  clock.LastCounter = time.Counter() + latencyFrames * time.Frequency() / kStreamRate;
}

int32_t SongFrameAtPlayCursor(const StreamOutput& output) {
  // Read one after the other without a lock; a block finishing in between
  // costs at most one display pass a few milliseconds off.
  // The sum wraps like the counter itself (after about 13.5 hours of play)
  // instead of overflowing.
  uint32_t frame = static_cast<uint32_t>(output.FrameCounter.load(std::memory_order_acquire));
  if (output.WritingFlag.load(std::memory_order_acquire) == 0) {
    frame += static_cast<uint32_t>(FreeFrames(output, output.WritePosition.load(std::memory_order_acquire)));
  }
  return static_cast<int32_t>(frame);
}

int32_t AudioMilliseconds(int32_t songFrame) {
  const auto ms = static_cast<int32_t>(static_cast<double>(songFrame) * kMsPerFrame);
  return ms < 0 ? 0 : ms;
}

int32_t MillisecondClock(ClockState& clock, int32_t songFrame, TimeSource& time) {
  const int32_t audioMs = AudioMilliseconds(songFrame);
  if (audioMs == 0) return 0;

  const int64_t now = time.Counter();
  clock.ElapsedSeconds += static_cast<double>(now - clock.LastCounter) / static_cast<double>(time.Frequency());
  clock.LastCounter = now;

  // Held at the largest count after 24.8 days instead of an undefined
  // conversion.
  const double elapsedMs = clock.ElapsedSeconds * 1000.0 - kRingDelayMs + clock.ClockCorrection;
  int32_t counterMs = 0;
  if (elapsedMs >= 2147483647.0) {
    counterMs = INT32_MAX;
  } else if (elapsedMs > 0) {
    counterMs = static_cast<int32_t>(elapsedMs);
  }

  const int64_t drift = static_cast<int64_t>(audioMs) - counterMs;
  if (std::llabs(drift) > kMaxClockDriftMs) clock.ClockCorrection += static_cast<int32_t>(drift);
  return counterMs;
}

int FormatCounterLine(int32_t ms, char* out) {
  char row[kCounterRowLength + 1];
  for (int i = 0; i < kCounterRowLength; ++i) row[i] = '.';
  row[kCounterRowLength] = '\0';
  row[MarkerPosition(ms)] = '*';
  return std::snprintf(out, kCounterLineBufferSize, "%10d %s\r", static_cast<int>(ms), row);
}

int FormatDeviceLostLine(int32_t ms, int failedTries, char* out) {
  char message[kCounterRowLength + 1];
  if (failedTries == 0) {
    std::snprintf(message, sizeof message, "sound device lost, reopening it");
  } else {
    std::snprintf(message, sizeof message, "sound device lost, waiting for it (%d tries)", failedTries);
  }
  return std::snprintf(out, kCounterLineBufferSize, "%10d %-*s\r", static_cast<int>(ms), kCounterRowLength, message);
}

}  // namespace kzt
