// kzt_live_*: an engine played on the sound device through the player's
// sound ring. A writer thread keeps the ring filled just behind its play
// cursor with frames from kzt_render_s16, and follows the cursor for the
// clock of the frame heard. The ring is filled before the device starts, so
// the song is heard at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/live/live_clock.h"
#include "kzt/kzt.h"
#include "platform/thread_priority.h"
#include "player/device_control.h"
#include "player/ring_access.h"
#include "player/sound_ring.h"

namespace {

// Between two looks at the play cursor: short, so the clock sees each step
// of the device within a few milliseconds.
constexpr auto kWriterSleep = std::chrono::milliseconds(2);
// Frames rendered per call while filling the ring.
constexpr int kFillFrames = 4096;

}  // namespace

struct kzt_live {
  kzt_engine* engine = nullptr;
  kzt::SoundRing ring;
  std::unique_ptr<kzt::SoundDevice> device;
  kzt::DeviceControl control;
  kzt::api::LiveClock clock;
  std::thread writer;
  std::atomic<bool> stopping{false};
  int64_t firstFrame = 0;  // the song frame at ring frame 0
  int64_t polled = 0;      // events up to this frame were handed to kzt_live_poll

  // Writer thread (and the set-up before it starts).
  int64_t written = 0;  // frames written into the ring since the start
  int64_t played = 0;   // frames the cursor has moved since the start
  kzt::PlayCursorWatch watch;
  std::unique_ptr<int16_t[]> scratch;

  // Renders frames into the ring up to one lap ahead of the cursor.
  void Fill() {
    while (written < played + kzt::kRingFrames) {
      const int frames = static_cast<int>(std::min<int64_t>(kFillFrames, played + kzt::kRingFrames - written));
      kzt_render_s16(engine, scratch.get(), static_cast<size_t>(frames));
      const auto at = static_cast<int32_t>(written % kzt::kRingFrames);
      kzt::VisitRingFrames(ring, at, frames, [&](int16_t* samples, int first, int count) {
        std::memcpy(samples, scratch.get() + first, static_cast<size_t>(count) * sizeof(int16_t));
      });
      written += frames;
    }
  }

  void Run() {
    kzt::RequestRealTimePriorityForThisThread();
    while (!stopping.load(std::memory_order_acquire)) {
      const int32_t moved = watch.Moved(ring);
      if (moved > 0) {
        played += moved;
        clock.CursorMoved(played, kzt::api::MonotonicNs());
        Fill();
      }
      std::this_thread::sleep_for(kWriterSleep);
    }
  }
};

extern "C" {

int kzt_live_start(kzt_engine* engine, kzt_live** live, kzt_error* error) {
  const auto fail = [&](int code, const std::string& message) {
    if (error != nullptr) {
      *error = kzt_error{};
      error->code = code;
      std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
    }
    return code;
  };
  if (live == nullptr) return fail(KZT_ERROR_ARGUMENT, "no place for the playback");
  *live = nullptr;
  if (engine == nullptr) return fail(KZT_ERROR_ARGUMENT, "no engine");
  try {
    auto playback = std::make_unique<kzt_live>();
    playback->engine = engine;
    playback->scratch.reset(new int16_t[2 * kFillFrames]);
    std::string reason;
    playback->device = kzt::OpenSystemSoundDevice(playback->ring, &reason);
    if (!playback->device) return fail(KZT_ERROR_DEVICE, "cannot open the sound device: " + reason);
    playback->control = kzt::DeviceControl(playback->device.get());
    playback->firstFrame = kzt_position(engine);
    playback->polled = playback->firstFrame;
    playback->Fill();
    playback->clock.Start(playback->firstFrame, playback->device->LatencyFrames());
    if (!playback->control.Start(&reason)) return fail(KZT_ERROR_DEVICE, "cannot start playback: " + reason);
    kzt_live* running = playback.get();
    playback->writer = std::thread([running] { running->Run(); });
    *live = playback.release();
    if (error != nullptr) *error = kzt_error{};
    return KZT_OK;
  } catch (const std::bad_alloc&) {
    return fail(KZT_ERROR_MEMORY, "out of memory");
  } catch (...) {
    return fail(KZT_ERROR_DEVICE, "cannot start playback");
  }
}

int kzt_live_pause(kzt_live* live, int paused) {
  if (live == nullptr) return KZT_ERROR_ARGUMENT;
  if (paused != 0) {
    // The cursor then stands still; the writer has nothing to fill.
    live->control.StopAndSettle();
    return KZT_OK;
  }
  std::string reason;
  return live->control.Start(&reason) ? KZT_OK : KZT_ERROR_DEVICE;
}

int64_t kzt_live_position(kzt_live* live) {
  return live == nullptr ? -1 : live->clock.Heard(kzt::api::MonotonicNs());
}

size_t kzt_live_poll(kzt_live* live, unsigned kinds, kzt_event_fn callback, void* user) {
  if (live == nullptr) return 0;
  const int64_t heard = kzt_live_position(live);
  if (heard <= live->polled) return 0;
  try {
    std::vector<kzt_event> events(kzt_events(live->engine, live->polled, heard, kinds, nullptr, 0));
    const size_t count = kzt_events(live->engine, live->polled, heard, kinds, events.data(), events.size());
    live->polled = heard;
    if (callback != nullptr) {
      for (size_t i = 0; i < std::min(count, events.size()); ++i) callback(user, &events[i]);
    }
    return count;
  } catch (...) {
    return 0;
  }
}

void kzt_live_stop(kzt_live* live) {
  if (live == nullptr) return;
  live->stopping.store(true, std::memory_order_release);
  if (live->writer.joinable()) live->writer.join();
  live->control.StopAndSettle();
  delete live;
}

}  // extern "C"
