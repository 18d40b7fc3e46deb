// The sound ring on Windows: a looping DirectSound 8 buffer of two seconds,
// which the device plays round and round itself. The writer locks the part
// the play cursor has just passed, converts a block straight into it and
// unlocks it; the play cursor is the buffer's own.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdio>
#include <cstring>

#include "player/device_control.h"
#include "player/sound_ring.h"

namespace kzt {
namespace {

// The stream format of the primary buffer and the ring: PCM, 44 100 Hz,
// 16-bit stereo.
WAVEFORMATEX StreamFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kStreamChannels;
  format.nSamplesPerSec = kStreamRate;
  format.nAvgBytesPerSec = kStreamRate * kRingBytesPerFrame;
  format.nBlockAlign = kRingBytesPerFrame;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return format;
}

std::string Failure(const char* call, HRESULT result) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, static_cast<unsigned long>(result));
  return text;
}

// The window the device is tied to: the one in front when the program
// starts, as a console program's own window may be hidden. Without one (a
// service, a test without a desktop), the console's or the desktop's.
HWND CooperativeWindow() {
  HWND window = GetForegroundWindow();
  if (window == nullptr) window = GetConsoleWindow();
  if (window == nullptr) window = GetDesktopWindow();
  return window;
}

class DirectSoundDevice final : public SoundDevice, public DeviceRingBuffer {
 public:
  explicit DirectSoundDevice(SoundRing& ring) : ring_(ring) {}
  ~DirectSoundDevice() override {
    ring_.UseDeviceBuffer(nullptr);
    // A look at the play cursor that began before has long ended by then.
    Sleep(kDeviceSettleMs);
    if (ringBuffer_ != nullptr) {
      ringBuffer_->Stop();
      ringBuffer_->Release();
    }
    if (primary_ != nullptr) primary_->Release();
    if (device_ != nullptr) device_->Release();
  }

  bool Open(std::string* error) {
    HRESULT result = DirectSoundCreate8(nullptr, &device_, nullptr);
    if (FAILED(result)) return Fail(error, "DirectSoundCreate8", result);
    result = device_->SetCooperativeLevel(CooperativeWindow(), DSSCL_PRIORITY);
    if (FAILED(result)) return Fail(error, "SetCooperativeLevel", result);

    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    result = device_->CreateSoundBuffer(&description, &primary_, nullptr);
    if (FAILED(result)) return Fail(error, "CreateSoundBuffer (primary)", result);
    WAVEFORMATEX format = StreamFormat();
    result = primary_->SetFormat(&format);
    if (FAILED(result)) return Fail(error, "SetFormat", result);

    description.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    description.dwBufferBytes = kRingBytes;
    description.lpwfxFormat = &format;
    result = device_->CreateSoundBuffer(&description, &ringBuffer_, nullptr);
    if (FAILED(result)) return Fail(error, "CreateSoundBuffer (ring)", result);
    ring_.UseDeviceBuffer(this);
    return true;
  }

  bool Start(std::string* error) override {
    const HRESULT result = ringBuffer_->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(result)) return Fail(error, "Play", result);
    return true;
  }

  void Stop() override { ringBuffer_->Stop(); }

  bool Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions) override {
    DWORD firstBytes = 0, secondBytes = 0;
    void* first = nullptr;
    void* second = nullptr;
    HRESULT result = ringBuffer_->Lock(offsetBytes, sizeBytes, &first, &firstBytes, &second, &secondBytes, 0);
    if (result == DSERR_BUFFERLOST) {
      // Another program took the device for itself; once it lets go the
      // buffer is restored and can be written again.
      ringBuffer_->Restore();
      result = ringBuffer_->Lock(offsetBytes, sizeBytes, &first, &firstBytes, &second, &secondBytes, 0);
    }
    if (FAILED(result)) return false;
    regions->first = first;
    regions->firstBytes = firstBytes;
    regions->second = secondBytes > 0 ? second : nullptr;
    regions->secondBytes = secondBytes;
    return true;
  }

  void Unlock(const RingRegions& regions) override {
    ringBuffer_->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes);
  }

  // The play cursor only; taken as 0 when the device does not give it.
  uint32_t PlayPositionBytes() const override {
    DWORD play = 0;
    if (FAILED(ringBuffer_->GetCurrentPosition(&play, nullptr))) return 0;
    return play < kRingBytes ? play : 0;
  }

 private:
  static bool Fail(std::string* error, const char* call, HRESULT result) {
    *error = Failure(call, result);
    return false;
  }

  SoundRing& ring_;
  IDirectSound8* device_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSoundBuffer* ringBuffer_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundDevice> OpenSystemSoundDevice(SoundRing& ring, std::string* error) {
  auto device = std::make_unique<DirectSoundDevice>(ring);
  if (!device->Open(error)) return nullptr;
  return device;
}

}  // namespace kzt
