#include <SDL.h>

#include <atomic>
#include <cstring>

#include "platform/thread_priority.h"
#include "player/sound_ring.h"

namespace kzt {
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
      RequestRealTimePriorityForThisThread();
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
