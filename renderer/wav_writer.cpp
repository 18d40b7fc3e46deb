/*
 * Renders a song into a 16-bit WAV stream. The header goes out first, with a size worked out from
 * the tick count; then DriveTicks passes each rendered block to takeBlock for conversion and gets
 * BlockWrite::Store as the job that writes it. Both work on the same BlockWrite, whose ok flag
 * carries a write failure back to the callbacks. The output is left uncommitted for the caller.
 */
#include "renderer/wav_writer.h"

#include <memory>
#include <vector>

#include "engine/tick_driver.h"

namespace kzt {
namespace {

// One block's 16-bit samples on their way to the file: little-endian bytes on
// every host, then written.
struct BlockWrite {
  const int16_t* pcm = nullptr;
  uint8_t* bytes = nullptr;
  int frames = 0;  // 0: nothing waiting
  AtomicOutput* output = nullptr;
  std::string* error = nullptr;
  bool ok = true;
  const SampleObserver* observer = nullptr;

  static void Store(void* context) {
    BlockWrite& write = *static_cast<BlockWrite*>(context);
    const int count = 2 * write.frames;
    if (write.observer && *write.observer) (*write.observer)(write.pcm, write.frames);
    for (int s = 0; s < count; ++s) {
      const uint16_t v = static_cast<uint16_t>(write.pcm[s]);
      write.bytes[2 * s] = static_cast<uint8_t>(v);
      write.bytes[2 * s + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Once a write has failed, later blocks skip the output, so the first error text is kept.
    if (write.ok) write.ok = write.output->Write(write.bytes, 2 * static_cast<size_t>(count), write.error);
    write.frames = 0;
  }
};

}  // namespace

bool RenderWav(Engine& engine, AtomicOutput& output, int64_t ticks, int blockFrames,
               const std::function<void(int)>& onProgress, std::string* error, const RouteMask& routes,
               const SampleObserver& onSamples) {
  if (ticks < 0) ticks = 0;
  const uint64_t dataBytes = 4 * CountFrames(engine, ticks);
  // The RIFF size field must hold 36 + dataBytes in 32 bits, so 4294967259 data bytes are the most
  // that fit.
  if (dataBytes > UINT32_MAX - 36) {
    *error = "the song is too long for a WAV file (" + std::to_string(dataBytes) + " data bytes)";
    return false;
  }
  uint8_t header[kWavHeaderSize];
  FillWavHeader(header, static_cast<uint32_t>(dataBytes));
  if (!output.Write(header, sizeof header, error)) return false;

  std::unique_ptr<float[]> renderBuffer(new float[2 * static_cast<size_t>(kMixBufferFrames)]);
  std::unique_ptr<int16_t[]> pcm(new int16_t[2 * static_cast<size_t>(kMixBufferFrames)]);
  std::vector<uint8_t> bytes(4 * static_cast<size_t>(kMixBufferFrames));
  uint64_t framesWritten = 0;
  int shown = 0;
  BlockWrite pending{pcm.get(), bytes.data(), 0, &output, error, true, &onSamples};
  // Each block is converted as it comes and stored as the block's job: on
  // several threads while the next block's machines run.
  const auto takeBlock = [&](const float* rendered, int n, uint8_t masterVolume) {
    if (!pending.ok) return false;
    ConvertToPcm16(masterVolume, rendered, pcm.get(), 2 * n);
    framesWritten += n;
    pending.frames = n;
    return true;
  };
  const auto showProgress = [&](int64_t i) {
    // With 200 ticks, i = 10 gives q = 3, and i = 11 to 13 give 3 again, which `shown` filters
    // out.
    const int q = static_cast<int>((60 * i) / ticks);
    if (q > shown) {
      shown = q;
      if (onProgress) onProgress(q);
    }
    return pending.ok;
  };
  const bool rendered = DriveTicks(engine, ticks, blockFrames, renderBuffer.get(), takeBlock, showProgress, routes,
                                   BlockJob{BlockWrite::Store, &pending});
  // A block's job can fail after takeBlock has accepted the block, so ok is read once more after
  // the last one.
  if (!rendered || !pending.ok) return false;
  if (4 * framesWritten != dataBytes) {
    // Cannot happen for a validated module; keep the header true regardless.
    FillWavHeader(header, static_cast<uint32_t>(4 * framesWritten));
    if (!output.Patch(0, header, sizeof header, error)) return false;
  }
  return true;
}

}  // namespace kzt
