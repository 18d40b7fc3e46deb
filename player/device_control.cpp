/*
 * Tracks playback in one flag, so the device is called only on a real change; a failed start
 * leaves the flag false, and a later Start tries again.
 */
#include "player/device_control.h"

#include <chrono>
#include <thread>

namespace kzt {

bool DeviceControl::Start(std::string* error) {
  if (!playing_) {
    if (device_ == nullptr) {
      *error = "no sound device";
      return false;
    }
    playing_ = device_->Start(error);
  }
  return playing_;
}

void DeviceControl::Stop() {
  if (!playing_) return;
  device_->Stop();
  playing_ = false;
}

void DeviceControl::StopAndSettle() {
  if (!playing_) return;
  Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceSettleMs));
}

}  // namespace kzt
