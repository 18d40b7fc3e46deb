#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/engine.h"

namespace kzt {

inline constexpr size_t kWavHeaderSize = 44;

// The 44-byte RIFF/WAVE header for 16-bit stereo PCM at 44 100 Hz.
void FillWavHeader(uint8_t* header, uint32_t dataBytes);

// An output file that appears complete or not at all. A regular file (or a
// new path) is written to a temporary file in the same directory and renamed
// over the target only when every write and the close have succeeded; a path
// that exists and is not a regular file (a pipe, a device) is written in
// place.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput() { Abort(); }

  bool Open(const std::string& path, std::string* error);
  bool Write(const void* data, size_t bytes, std::string* error);
  // Rewrites `bytes` at `offset` when the output can seek; a no-op otherwise.
  bool Patch(long offset, const void* data, size_t bytes, std::string* error);
  // Flushes, closes and renames the temporary file over the target.
  bool Commit(std::string* error);
  // Closes and removes the temporary file; the target stays as it was.
  void Abort();

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;  // empty when writing in place
  bool seekable_ = false;
};

// Renders `ticks` ticks of a freshly set-up engine as a WAV file into
// `output`: the header, then per tick AdvanceTick and RenderBlock calls of at
// most `blockFrames` frames (0: one block per tick), converted to 16 bits.
// `onProgress` is called with each new progress value q = 60 * i / ticks
// after tick i is written. `routes` says whose outputs are routed on. Returns
// false with `error` set on a write failure or when the data would not fit a
// WAV file.
bool RenderWav(Engine& engine, AtomicOutput& output, int64_t ticks, int blockFrames,
               const std::function<void(int)>& onProgress, std::string* error,
               const RouteMask& routes = RouteMask());

}  // namespace kzt
