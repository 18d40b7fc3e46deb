#include "renderer/wav_writer.h"

#include <memory>
#include <vector>

#include "engine/driver.h"

namespace kzt {

bool RenderWav(Engine& engine, AtomicOutput& output, int64_t ticks, int blockFrames,
               const std::function<void(int)>& onProgress, std::string* error, const RouteMask& routes) {
  if (ticks < 0) ticks = 0;
  const uint64_t dataBytes = 4 * CountFrames(engine, ticks);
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
  const auto writeBlock = [&](const float* rendered, int n) {
    ConvertToPcm16(engine, rendered, pcm.get(), 2 * n);
    for (int s = 0; s < 2 * n; ++s) {  // little-endian on every host
      const uint16_t v = static_cast<uint16_t>(pcm[s]);
      bytes[2 * s] = static_cast<uint8_t>(v);
      bytes[2 * s + 1] = static_cast<uint8_t>(v >> 8);
    }
    framesWritten += n;
    return output.Write(bytes.data(), 4 * static_cast<size_t>(n), error);
  };
  const auto showProgress = [&](int64_t i) {
    const int q = static_cast<int>((60 * i) / ticks);
    if (q > shown) {
      shown = q;
      if (onProgress) onProgress(q);
    }
    return true;
  };
  if (!DriveTicks(engine, ticks, blockFrames, renderBuffer.get(), writeBlock, showProgress, routes)) return false;
  if (4 * framesWritten != dataBytes) {
    // Cannot happen for a validated module; keep the header true regardless.
    FillWavHeader(header, static_cast<uint32_t>(4 * framesWritten));
    if (!output.Patch(0, header, sizeof header, error)) return false;
  }
  return true;
}

}  // namespace kzt
