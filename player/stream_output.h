#pragma once
// The player's stream output: the sound ring, its device and the writer
// thread that drives the engine, rendering each block straight into the part
// of the ring the device has just played. A frame written now is heard one
// lap of the ring (two seconds) later.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dsp/constants.h"
#include "engine/engine.h"
#include "engine/tick_driver.h"
#include "platform/system_thread.h"
#include "player/device_recovery.h"
#include "player/ring_access.h"
#include "player/sound_ring.h"

namespace kzt {

inline constexpr int32_t kBlockBufferFloats = 88200;  // 44 100 stereo frames
inline constexpr int32_t kMaxFreeFrames = kSampleRate;
inline constexpr int kWriterSleepMs = 3;
inline constexpr int kStopWaitSleepMs = 1;

// StopState values.
inline constexpr int32_t kRunning = 0;
inline constexpr int32_t kStopRequested = 1;
inline constexpr int32_t kStopped = -1;

struct StreamOutput {
  SoundRing ring;
  std::unique_ptr<SoundDevice> device;  // none while a lost device is being reopened
  DeviceControl control;                // the writer's, over `device`
  // Made by OpenSoundOutput: notices a lost device and reopens it through the
  // same opener. The writer drives it; the console reads whether it is lost.
  std::unique_ptr<DeviceRecovery> recovery;
  std::unique_ptr<std::array<float, kBlockBufferFloats>> BlockBuffer;  // RenderBlock output

  // Shared between the writer and the main thread, each read and written whole.
  std::atomic<int32_t> WritePosition{0};      // ring frame of the next block, 0..88 199
  std::atomic<int32_t> FrameCounter{-kRingFrames};  // frames written minus one lap
  std::atomic<int32_t> WritingFlag{0};        // 1 while a block goes into the ring
  std::atomic<int32_t> StopState{kRunning};   // 0 running, 1 stop requested, -1 stopped

  // Writer thread only.
  int32_t TickFramesLeft = 0;  // frames of the current tick not yet rendered (the driver's count)
  Engine* engine = nullptr;
  std::optional<TickDriver> ticks;  // drives `engine`, made by the first WriterPass

  SystemThread writer;
  // Why playback could not start; written by the writer before it reports
  // StopState -1 and read by the main thread after seeing it.
  std::string playbackError;
};

// Opens the sound device through `openDevice` (the system's default device
// unless a test passes its own), silences the ring, allocates the BlockBuffer
// and sets up the recovery, which reopens through `openDevice` too. Returns
// false with `error` set when the device cannot be opened.
bool OpenSoundOutput(StreamOutput& output, std::string* error,
                     SoundDeviceOpener openDevice = SystemSoundDeviceOpener());

// Frees the BlockBuffer and closes the device. Call after the writer stopped.
void CloseSoundOutput(StreamOutput& output);

// Frames the play cursor has moved past `writePosition`: ring space already
// played and free to be written again. 0 when that is more than half the ring,
// which only happens after a stall of over a second.
int FreeFrames(const StreamOutput& output, int32_t writePosition);

// One pass of the writer loop without its sleep: renders and writes as much
// of the current tick as the ring has room for, and begins the next tick when
// this one is done. Returns the frames written.
int WriterPass(StreamOutput& output);

// The writer thread's body: starts playback, repeats WriterPass with 3 ms
// sleeps until a stop is requested, stops playback and sets StopState to -1.
// When playback cannot start it records why and sets StopState to -1 at once.
// A device lost later is reopened (DeviceRecovery); the ring has no free
// frames meanwhile, so the engine waits where it stands.
void WriterThread(StreamOutput& output);

// Starts WriterThread for `engine`, asking for real-time scheduling; without
// the permission for it the thread runs at normal priority. When no thread
// can be made it records why in playbackError and sets StopState to -1.
void StartWriterThread(StreamOutput& output, Engine& engine);

// Asks the writer to stop and waits until it has stopped the ring.
void StopWriterThread(StreamOutput& output);

}  // namespace kzt
