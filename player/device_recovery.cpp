/*
 * Each pass either watches the device for a loss or, once it is lost, retries the opener after
 * growing waits. Stall time adds up over passes and goes back to zero when the cursor moves,
 * playback is stopped or the passes come too far apart.
 */
#include "player/device_recovery.h"

#include <algorithm>
#include <utility>

namespace kzt {

DeviceRecovery::DeviceRecovery(SoundRing& ring, SoundDeviceOpener open, std::unique_ptr<SoundDevice>& device,
                               DeviceControl& control, DeviceWatchTimes times)
    : ring_(ring),
      open_(open),
      device_(device),
      control_(control),
      times_(times),
      lastCursorBytes_(ring.PlayPositionBytes()) {}

bool DeviceRecovery::Pass(int64_t nowMs, bool wantPlaying) {
  const int64_t sinceLastPass = lastPassMs_ < 0 ? 0 : nowMs - lastPassMs_;
  lastPassMs_ = nowMs;
  if (lost_.load(std::memory_order_relaxed)) {
    if (nowMs < nextTryMs_) return true;
    return !TryReopen(nowMs, wantPlaying);
  }
  const uint32_t cursor = ring_.PlayPositionBytes();
  const bool moved = cursor != lastCursorBytes_;
  lastCursorBytes_ = cursor;
  if (moved || !control_.Playing() || sinceLastPass > times_.passGapMs) {
    stalledMs_ = 0;
  } else {
    stalledMs_ += sinceLastPass;
  }
  if ((device_ && device_->Lost()) || stalledMs_ >= times_.stallMs) {
    Lose(nowMs);
    return true;
  }
  return false;
}

void DeviceRecovery::Lose(int64_t nowMs) {
  // Cleared first, since it holds a bare pointer to the device destroyed next.
  control_ = DeviceControl();
  device_.reset();
  stalledMs_ = 0;
  retryMs_ = times_.firstRetryMs;
  nextTryMs_ = nowMs + retryMs_;
  lastError_.clear();
  failedTries_.store(0, std::memory_order_release);
  losses_.fetch_add(1, std::memory_order_acq_rel);
  // Stored last with release, so a thread that sees the loss also sees the try count back at zero.
  lost_.store(true, std::memory_order_release);
}

bool DeviceRecovery::TryReopen(int64_t nowMs, bool wantPlaying) {
  std::string error;
  std::unique_ptr<SoundDevice> device = open_(ring_, &error);
  if (device) {
    DeviceControl control(device.get());
    // Started through a local control, so the writer's device and control are replaced only once
    // this has worked.
    if (!wantPlaying || control.Start(&error)) {
      device_ = std::move(device);
      control_ = control;
      lastCursorBytes_ = ring_.PlayPositionBytes();
      lastError_.clear();
      lost_.store(false, std::memory_order_release);
      return true;
    }
    // Closed before the next try, so the back end starts afresh.
    device.reset();
  }
  lastError_ = error;
  failedTries_.fetch_add(1, std::memory_order_acq_rel);
  // With the default times the waits run 250, 500, 1000 and 2000 ms, then stay at 2000.
  retryMs_ = std::min(2 * retryMs_, times_.maxRetryMs);
  nextTryMs_ = nowMs + retryMs_;
  return false;
}

}  // namespace kzt
