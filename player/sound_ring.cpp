#include "player/sound_ring.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

namespace kzt {

void RequestRealTimePriority(pthread_t thread) {
  const int lowest = sched_get_priority_min(SCHED_FIFO);
  const int highest = sched_get_priority_max(SCHED_FIFO);
  if (lowest < 0 || highest < 0) return;
  sched_param param{};
  param.sched_priority = lowest + (highest - lowest) * 3 / 4;
  pthread_setschedparam(thread, SCHED_FIFO, &param);
}

SoundRing::SoundRing() : samples_(new int16_t[kRingBytes / sizeof(int16_t)]()) {}

bool SoundRing::Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions) {
  if (offsetBytes >= kRingBytes || sizeBytes > kRingBytes) return false;
  auto* base = reinterpret_cast<uint8_t*>(samples_.get());
  const uint32_t untilEnd = kRingBytes - offsetBytes;
  regions->first = base + offsetBytes;
  regions->firstBytes = std::min(sizeBytes, untilEnd);
  regions->secondBytes = sizeBytes - regions->firstBytes;
  regions->second = regions->secondBytes > 0 ? base : nullptr;
  return true;
}

void SoundRing::Unlock(const RingRegions&) { unlockCount_.fetch_add(1, std::memory_order_release); }

void SoundRing::Play(void* out, uint32_t bytes) {
  unlockCount_.load(std::memory_order_acquire);
  const auto* base = reinterpret_cast<const uint8_t*>(samples_.get());
  auto* dst = static_cast<uint8_t*>(out);
  // Only the device side moves the cursor, so it can be read relaxed here.
  uint32_t cursor = playCursorBytes_.load(std::memory_order_relaxed);
  while (bytes > 0) {
    const uint32_t chunk = std::min(bytes, kRingBytes - cursor);
    std::memcpy(dst, base + cursor, chunk);
    dst += chunk;
    bytes -= chunk;
    cursor = (cursor + chunk) % kRingBytes;
  }
  // Published only after the copy: the writer may overwrite what lies behind
  // the cursor as soon as it sees the new position.
  playCursorBytes_.store(cursor, std::memory_order_release);
}

namespace {

// The ring played through an SDL audio device. SDL writes silence for a
// paused device (the disk driver puts it into its file), so the device is
// unpaused at once and the callback itself holds back until Start: nothing
// reaches the output before playback begins, and playback then starts at
// the ring's first frame.
class SdlSoundDevice final : public SoundDevice {
 public:
  explicit SdlSoundDevice(SoundRing& ring) : ring_(ring) {}
  ~SdlSoundDevice() override {
    // Releases a callback still waiting for Start before SDL joins its thread.
    state_.store(kClosed, std::memory_order_release);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(std::string* error) {
    // How the stream shows in the sound server's mixer: SDL names the
    // application after the program; the stream is music, not a game's.
    // Environment variables of the same names still take precedence.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "Music");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = SDL_GetError();
      return false;
    }
    audioStarted_ = true;
    SDL_AudioSpec wanted{};
    wanted.freq = kStreamRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kStreamChannels;
    wanted.samples = kDeviceBufferFrames;
    wanted.callback = &SdlSoundDevice::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No format changes allowed: SDL converts to whatever the hardware uses.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      *error = SDL_GetError();
      return false;
    }
    latencyFrames_ = obtained.samples;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  int32_t LatencyFrames() const override { return latencyFrames_; }

  // SDL marks a device whose back end failed (the server went away, the
  // card was unplugged) as stopped, the state it also announces with its
  // device-removed event; its callback is not called again.
  bool Lost() const override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

  bool Start(std::string* error) override {
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
      *error = "the sound device is no longer available";
      return false;
    }
    state_.store(kPlaying, std::memory_order_release);
    return true;
  }

  void Stop() override { state_.store(kStopped, std::memory_order_release); }

 private:
  enum State : int { kWaiting, kPlaying, kStopped, kClosed };

  static void Callback(void* self, Uint8* stream, int length) {
    auto* device = static_cast<SdlSoundDevice*>(self);
    if (!device->callbackPriorityAsked_) {
      // SDL gives its audio thread a raised but ordinary priority; a busy
      // machine can still hold it back for longer than the server's buffer.
      device->callbackPriorityAsked_ = true;
      RequestRealTimePriority(pthread_self());
    }
    int state;
    while ((state = device->state_.load(std::memory_order_acquire)) == kWaiting) SDL_Delay(1);
    if (state == kPlaying) {
      device->ring_.Play(stream, static_cast<uint32_t>(length));
    } else {
      std::memset(stream, 0, static_cast<size_t>(length));
    }
  }

  SoundRing& ring_;
  bool audioStarted_ = false;
  SDL_AudioDeviceID device_ = 0;
  int32_t latencyFrames_ = 0;
  bool callbackPriorityAsked_ = false;  // touched by the callback only
  std::atomic<int> state_{kWaiting};
};

}  // namespace

std::unique_ptr<SoundDevice> OpenSystemSoundDevice(SoundRing& ring, std::string* error) {
  auto device = std::make_unique<SdlSoundDevice>(ring);
  if (!device->Open(error)) return nullptr;
  return device;
}

}  // namespace kzt
