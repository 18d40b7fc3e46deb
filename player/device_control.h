#pragma once
// Starting and stopping playback on a sound device, as both live writers do:
// it knows whether the device plays, so a repeated start or stop is harmless,
// and it waits after a stop for the device's last copy from the ring, so the
// frames ahead of the play cursor may be rewritten.
#include <string>

#include "player/sound_ring.h"

namespace kzt {

// Long enough for a device callback that was copying from the ring when the
// device was stopped to have finished.
inline constexpr int kDeviceSettleMs = 20;

class DeviceControl {
 public:
  DeviceControl() = default;
  explicit DeviceControl(SoundDevice* device) : device_(device) {}

  // Starts playback unless it runs. False, with `error` set, when the device
  // refuses or there is none (it was lost); it then counts as stopped.
  bool Start(std::string* error);
  // Stops playback if it runs.
  void Stop();
  // Stops playback if it runs and waits until the device has let go of the
  // ring. The cursor then stands still until the next Start.
  void StopAndSettle();

  bool Playing() const { return playing_; }

 private:
  SoundDevice* device_ = nullptr;
  bool playing_ = false;
};

}  // namespace kzt
