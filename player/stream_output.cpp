#include "player/stream_output.h"

#include <algorithm>
#include <cstring>

#include "dsp/build_options.h"
#include "platform/thread_priority.h"
#include "platform/time_counter.h"
#include "player/device_control.h"
#include "player/thread_sleep.h"

namespace kzt {

bool OpenSoundOutput(StreamOutput& output, std::string* error, SoundDeviceOpener openDevice) {
  output.device = openDevice(output.ring, error);
  if (!output.device) return false;
  RingRegions whole;
  if (output.ring.Lock(0, kRingBytes, &whole)) {
    std::memset(whole.first, 0, whole.firstBytes);
    output.ring.Unlock(whole);
  }
  output.BlockBuffer.reset(new std::array<float, kBlockBufferFloats>());
  output.control = DeviceControl(output.device.get());
  output.recovery = std::make_unique<DeviceRecovery>(output.ring, openDevice, output.device, output.control);
  return true;
}

void CloseSoundOutput(StreamOutput& output) {
  output.BlockBuffer.reset();
  output.recovery.reset();
  output.control = DeviceControl();
  output.device.reset();
}

int FreeFrames(const StreamOutput& output, int32_t writePosition) {
  const int32_t moved = RingFramesFrom(writePosition, PlayCursorFrame(output.ring));
  return moved <= kMaxFreeFrames ? moved : 0;
}

int WriterPass(StreamOutput& output) {
  if (!output.ticks) output.ticks.emplace(*output.engine);
  TickDriver& ticks = *output.ticks;
  const Engine& engine = *output.engine;
  const int32_t writePosition = output.WritePosition.load(std::memory_order_relaxed);
  // 0 before the song's first tick, which the first pass begins.
  const int frames = std::min(FreeFrames(output, writePosition), ticks.FramesLeft());
  if (frames > 0) {
    ticks.Render(output.BlockBuffer->data(), frames);
    output.WritingFlag.store(1, std::memory_order_release);
    WriteBlockToRing(engine, output.BlockBuffer->data(), output.ring, writePosition, frames);
    output.WritingFlag.store(0, std::memory_order_release);
    output.FrameCounter.fetch_add(frames, std::memory_order_release);
    output.WritePosition.store((writePosition + frames) % kRingFrames, std::memory_order_release);
  }
  // The next tick begins as soon as this one is written.
  if (ticks.TickDone()) ticks.BeginTick();
  output.TickFramesLeft = ticks.FramesLeft();
  return frames;
}

void WriterThread(StreamOutput& output) {
  std::string error;
  if (!output.control.Start(&error)) {
    output.playbackError = error;
    output.StopState.store(kStopped, std::memory_order_release);
    return;
  }
  // Milliseconds since the start on the monotonic counter.
  const int64_t countsPerMs = MonotonicFrequency() / 1000;
  const int64_t began = MonotonicCounter();
  do {
    const int64_t nowMs = (MonotonicCounter() - began) / countsPerMs;
    // While the device is lost the cursor stands still and WriterPass finds
    // no free frames, so it is not called at all.
    if (!output.recovery->Pass(nowMs, true)) WriterPass(output);
    SleepMs(kWriterSleepMs);
  } while (output.StopState.load(std::memory_order_acquire) == kRunning);
  output.control.Stop();
  output.StopState.store(kStopped, std::memory_order_release);
}

namespace {

void* RunWriterThread(void* output) {
  WriterThread(*static_cast<StreamOutput*>(output));
  return nullptr;
}

}  // namespace

void StartWriterThread(StreamOutput& output, Engine& engine) {
  output.engine = &engine;
  const int error = StartSystemThread(output.writer, RunWriterThread, &output);
  if (error != 0) {
    output.playbackError = "cannot start the writer thread";
    if (kThreadErrorReasons) output.playbackError.append(": ").append(std::strerror(error));
    output.StopState.store(kStopped, std::memory_order_release);
    return;
  }
  RequestRealTimePriority(output.writer);
  // Named so its share of the processor can be told apart from SDL's audio
  // thread and the console's in the system's per-thread figures.
  NameThread(output.writer, "writer");
}

void StopWriterThread(StreamOutput& output) {
  // Only a running writer is asked to stop: one that has already given up
  // (playback could not start) has written -1, which must not be overwritten.
  int32_t expected = kRunning;
  output.StopState.compare_exchange_strong(expected, kStopRequested, std::memory_order_acq_rel);
  if (output.writer.running) {
    while (output.StopState.load(std::memory_order_acquire) != kStopped) {
      SleepMs(kStopWaitSleepMs);
    }
    JoinSystemThread(output.writer);
  }
  output.StopState.store(kStopped, std::memory_order_release);
}

}  // namespace kzt
