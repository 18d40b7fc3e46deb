#pragma once
// Noticing that the sound device (or the sound server behind it) has gone
// away while a writer plays, and reopening the default device until it plays
// again. The ring, its play cursor and whatever the writer has rendered stay
// as they are meanwhile, so the new device goes on from the frame the old
// one stopped at: the listener hears a gap, never a restart or a repeat.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "player/device_control.h"
#include "player/sound_ring.h"

namespace kzt {

// How a sound device is opened on the ring: `open(context, ring, why)`
// gives the device, or nothing with the reason in *why. A plain function
// and its context, so that the player carries no type-erased callable.
struct SoundDeviceOpener {
  std::unique_ptr<SoundDevice> (*open)(void* context, SoundRing& ring, std::string* why) = nullptr;
  void* context = nullptr;
  std::unique_ptr<SoundDevice> operator()(SoundRing& ring, std::string* why) const { return open(context, ring, why); }
};

// The opener of the system's default device (OpenSystemSoundDevice).
inline SoundDeviceOpener SystemSoundDeviceOpener() {
  return {[](void*, SoundRing& ring, std::string* why) { return OpenSystemSoundDevice(ring, why); }, nullptr};
}

struct DeviceWatchTimes {
  // A playing device whose cursor stands still this long counts as lost even
  // when it does not say so itself. Far above any stall of a busy machine
  // (the device takes a buffer every 186 ms).
  int64_t stallMs = 4000;
  // Passes further apart than this mean the writer itself was held (the
  // process stopped, the machine suspended); that time does not count as a
  // stall of the device.
  int64_t passGapMs = 500;
  // The first reopen is tried this long after the loss; each failed try
  // doubles the wait up to maxRetryMs.
  int64_t firstRetryMs = 250;
  int64_t maxRetryMs = 2000;
};

class DeviceRecovery {
 public:
  // `device` and `control` are the writer's: on a loss the device is closed
  // (SDL's back ends reconnect to a sound server only when opened anew) and
  // `control` is left without one; a reopened device replaces both.
  DeviceRecovery(SoundRing& ring, SoundDeviceOpener open, std::unique_ptr<SoundDevice>& device,
                 DeviceControl& control, DeviceWatchTimes times = {});

  // One look per writer pass, at `nowMs` on a monotonic clock. Notices a
  // loss (the device says so, or its cursor stood still while it played),
  // and while lost tries to reopen when the back-off allows. A reopened
  // device is started when `wantPlaying` (not while a listener has paused).
  // True while the device is lost.
  bool Pass(int64_t nowMs, bool wantPlaying);

  // Read by the console thread.
  bool Lost() const { return lost_.load(std::memory_order_acquire); }
  // Losses noticed so far.
  int Losses() const { return losses_.load(std::memory_order_acquire); }
  // Failed tries to reopen since the last loss.
  int FailedTries() const { return failedTries_.load(std::memory_order_acquire); }

  // Writer thread only: when the next try is due.
  int64_t NextTryMs() const { return nextTryMs_; }
  // The reason the last try failed, empty when none did.
  const std::string& LastError() const { return lastError_; }

 private:
  void Lose(int64_t nowMs);
  bool TryReopen(int64_t nowMs, bool wantPlaying);

  SoundRing& ring_;
  SoundDeviceOpener open_;
  std::unique_ptr<SoundDevice>& device_;
  DeviceControl& control_;
  DeviceWatchTimes times_;

  uint32_t lastCursorBytes_;
  int64_t lastPassMs_ = -1;
  int64_t stalledMs_ = 0;  // playing time without a cursor move
  int64_t nextTryMs_ = 0;
  int64_t retryMs_ = 0;
  std::string lastError_;

  std::atomic<bool> lost_{false};
  std::atomic<int> losses_{0};
  std::atomic<int> failedTries_{0};
};

}  // namespace kzt
