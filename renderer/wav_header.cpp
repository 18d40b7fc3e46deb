/*
 * Lays out a RIFF/WAVE header byte by byte, so the result is little-endian whatever the host's
 * byte order. The caller provides room for kWavHeaderSize bytes and passes the size of the sample
 * data alone.
 */
#include "renderer/wav_header.h"

#include <cstring>

#include "dsp/constants.h"

namespace kzt {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void FillWavHeader(uint8_t* header, uint32_t dataBytes) {
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes, plus the data.
  Put32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  Put32(header + 16, 16);
  Put16(header + 20, 1);       // PCM
  Put16(header + 22, 2);       // channels
  Put32(header + 24, kSampleRate);  // frames per second
  Put32(header + 28, 4 * kSampleRate);  // bytes per second
  Put16(header + 32, 4);       // block align
  Put16(header + 34, 16);      // bits per sample
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
}

}  // namespace kzt
