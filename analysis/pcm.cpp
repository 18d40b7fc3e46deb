/*
 * Parses a WAV file already in memory into interleaved stereo samples. ReadWav checks the file
 * header, then walks the chunks: the format chunk sets the channel count and sample rate, and the
 * first data chunk after it is converted and ends the walk. Other chunks are skipped by their
 * size. On failure the reason is set, but the sample rate may already have been overwritten.
 */
#include "analysis/pcm.h"

#include <cstring>

namespace kzt::analysis {
namespace {

// Built byte by byte from little-endian data, so neither the host's byte order nor the pointer's
// alignment matters.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ReadWav(const std::vector<uint8_t>& bytes, StereoPcm* pcm, std::string* reason) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *reason = "not a RIFF/WAVE file";
    return false;
  }
  int channels = 0;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const uint8_t* chunk = bytes.data() + pos;
    const size_t size = U32(chunk + 4);
    const size_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > bytes.size()) break;
      const uint16_t format = U16(bytes.data() + body);
      channels = U16(bytes.data() + body + 2);
      pcm->sampleRate = static_cast<int>(U32(bytes.data() + body + 4));
      const uint16_t bits = U16(bytes.data() + body + 14);
      if (format != 1 || bits != 16 || channels < 1 || channels > 2 || pcm->sampleRate < 8000 ||
          pcm->sampleRate > 384000) {
        *reason = "only 16-bit PCM with one or two channels is measured";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The frame size depends on the channel count, which is still 0 before a format chunk;
      // dividing by it would fail.
      if (!haveFormat) break;
      // A writer that could not patch the size leaves it too large: take
      // what the file holds.
      const size_t available = bytes.size() - body;
      const size_t dataBytes = size < available ? size : available;
      // An incomplete last frame is dropped: 10 bytes of stereo hold 2 frames.
      const size_t frames = dataBytes / (2 * static_cast<size_t>(channels));
      pcm->samples.resize(frames * 2);
      const uint8_t* p = bytes.data() + body;
      for (size_t f = 0; f < frames; ++f) {
        // The cast restores the sign: 0xFFFF becomes -1.
        const int16_t left = static_cast<int16_t>(U16(p));
        const int16_t right = channels == 2 ? static_cast<int16_t>(U16(p + 2)) : left;
        pcm->samples[2 * f] = left;
        pcm->samples[2 * f + 1] = right;
        p += 2 * channels;
      }
      return true;
    }
    // Chunks are padded to an even length that their size does not include: a body at 20 with size
    // 5 puts the next chunk at 26.
    pos = body + size + (size & 1);
  }
  *reason = haveFormat ? "no data chunk" : "no valid format chunk";
  return false;
}

}  // namespace kzt::analysis
