#pragma once
// The sound ring: two seconds of 16-bit stereo frames that the sound device
// plays round and round from its play cursor while the writer fills the part
// it has just played. The ring itself knows nothing about devices, so it can
// be driven by a test that plays the part of the device.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dsp/constants.h"

namespace kzt {

inline constexpr int kRingBytesPerFrame = 4;  // left and right, 16 bits each
inline constexpr int32_t kRingFrames = 88200;  // two seconds at 44 100 Hz
inline constexpr uint32_t kRingBytes = kRingFrames * kRingBytesPerFrame;  // 352 800
inline constexpr int kStreamRate = kSampleRate;
inline constexpr int kStreamChannels = 2;
// Frames the device asks for per callback; the play cursor moves in steps of
// this size. It also sets how much audio the sound server holds for the
// player: SDL asks PulseAudio (and PipeWire's PulseAudio service) for a total
// latency of one buffer, split between the stream's queue and the sink. 8 192
// frames (186 ms) let the server ride out stalls of the machine of 50 ms and
// more, which are common on a busy desktop; 512 frames left it only 6-9 ms and
// every short stall became a gap. The larger buffer also means a tenth of the
// callbacks. The console's counter takes the buffer's latency into account
// (SoundDevice::LatencyFrames), so it still shows what is being heard.
inline constexpr int kDeviceBufferFrames = 8192;

// The memory handed out by SoundRing::Lock: one region, or two when the
// locked span wraps past the end of the ring.
struct RingRegions {
  void* first = nullptr;
  uint32_t firstBytes = 0;
  void* second = nullptr;
  uint32_t secondBytes = 0;
};

// A sound device that keeps the ring's samples in a buffer of its own (a
// DirectSound buffer, which the device plays round and round itself): the
// ring's Lock, Unlock and play cursor then go to that buffer.
class DeviceRingBuffer {
 public:
  virtual ~DeviceRingBuffer() = default;
  virtual bool Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions) = 0;
  virtual void Unlock(const RingRegions& regions) = 0;
  virtual uint32_t PlayPositionBytes() const = 0;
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
  uint32_t PlayPositionBytes() const;

  // Hands the ring to a device's own buffer (nullptr: back to the ring's
  // memory), when the device is opened and when it closes. The console's
  // clock may be reading the play cursor meanwhile: a closing device lets
  // go of the ring first and waits a moment before its buffer goes.
  void UseDeviceBuffer(DeviceRingBuffer* buffer) { deviceBuffer_.store(buffer, std::memory_order_release); }

  // Device side: copies `bytes` bytes (a whole number of frames) from the play
  // cursor into `out`, looping round the ring, then moves the cursor past them.
  void Play(void* out, uint32_t bytes);

 private:
  // A fixed-size array behind plain new and delete: the programs then need
  // no array forms of them.
  std::unique_ptr<std::array<int16_t, kRingBytes / sizeof(int16_t)>> samples_;
  std::atomic<uint32_t> playCursorBytes_{0};
  // Bumped by every Unlock (release) and read by Play (acquire), so the
  // samples written by the writer are visible to the device thread.
  std::atomic<uint32_t> unlockCount_{0};
  std::atomic<DeviceRingBuffer*> deviceBuffer_{nullptr};
};

// The device that plays a SoundRing. Start begins looping playback from the
// ring's play cursor; Stop ends it (the device then plays silence and the
// cursor stands still). Destroying the device closes it.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  virtual bool Start(std::string* error) = 0;
  virtual void Stop() = 0;
  // Frames between the play cursor and what is heard: audio the device has
  // taken from the ring but not yet played.
  virtual int32_t LatencyFrames() const { return 0; }
  // True once the device or the sound server behind it has gone away: it
  // will take no more frames from the ring, and only a device opened anew
  // plays again.
  virtual bool Lost() const { return false; }
};

// Opens the default output device of the machine's sound system at
// 44 100 Hz, signed 16-bit, stereo, playing `ring` once started. On Linux
// SDL's own driver variables (SDL_AUDIODRIVER and the like) choose the back
// end; on Windows it is DirectSound, whose buffer becomes the ring.
// Returns nullptr with `error` set when no device can be opened.
std::unique_ptr<SoundDevice> OpenSystemSoundDevice(SoundRing& ring, std::string* error);

}  // namespace kzt
