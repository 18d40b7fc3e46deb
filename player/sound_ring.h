#pragma once
// The sound ring: two seconds of 16-bit stereo frames that the sound device
// plays round and round from its play cursor while the writer fills the part
// it has just played. The ring itself knows nothing about devices, so it can
// be driven by a test that plays the part of the device.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kzt {

inline constexpr int kRingBytesPerFrame = 4;  // left and right, 16 bits each
inline constexpr int32_t kRingFrames = 88200;  // two seconds at 44 100 Hz
inline constexpr uint32_t kRingBytes = kRingFrames * kRingBytesPerFrame;  // 352 800
inline constexpr int kStreamRate = 44100;
inline constexpr int kStreamChannels = 2;
// Frames the device asks for per callback; the play cursor moves in steps of
// this size.
inline constexpr int kDeviceBufferFrames = 512;

// The memory handed out by SoundRing::Lock: one region, or two when the
// locked span wraps past the end of the ring.
struct RingRegions {
  void* first = nullptr;
  uint32_t firstBytes = 0;
  void* second = nullptr;
  uint32_t secondBytes = 0;
};

class SoundRing {
 public:
  SoundRing();
  SoundRing(const SoundRing&) = delete;
  SoundRing& operator=(const SoundRing&) = delete;

  // Hands out `sizeBytes` bytes starting at `offsetBytes`, wrapping to the
  // start of the ring. Fails for an offset outside the ring or a size above
  // the ring's length.
  bool Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions);
  // Publishes what was written into the locked regions to the device side.
  void Unlock(const RingRegions& regions);

  // Byte offset of the play cursor: everything before it in the current lap
  // has been handed to the device.
  uint32_t PlayPositionBytes() const { return playCursorBytes_.load(std::memory_order_acquire); }

  // Device side: copies `bytes` bytes (a whole number of frames) from the play
  // cursor into `out`, looping round the ring, then moves the cursor past them.
  void Play(void* out, uint32_t bytes);

 private:
  std::unique_ptr<int16_t[]> samples_;
  std::atomic<uint32_t> playCursorBytes_{0};
  // Bumped by every Unlock (release) and read by Play (acquire), so the
  // samples written by the writer are visible to the device thread.
  std::atomic<uint32_t> unlockCount_{0};
};

// The device that plays a SoundRing. Start begins looping playback from the
// ring's play cursor; Stop ends it (the device then plays silence and the
// cursor stands still). Destroying the device closes it.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  virtual bool Start(std::string* error) = 0;
  virtual void Stop() = 0;
};

// Opens the default output device of the machine's sound system at
// 44 100 Hz, signed 16-bit, stereo, playing `ring` once started. SDL's own
// driver variables (SDL_AUDIODRIVER and the like) choose the back end.
// Returns nullptr with `error` set when no device can be opened.
std::unique_ptr<SoundDevice> OpenSystemSoundDevice(SoundRing& ring, std::string* error);

}  // namespace kzt
