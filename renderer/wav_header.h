#pragma once
#include <cstddef>
#include <cstdint>

namespace kzt {

inline constexpr size_t kWavHeaderSize = 44;

// The 44-byte RIFF/WAVE header for 16-bit stereo PCM at 44 100 Hz.
void FillWavHeader(uint8_t* header, uint32_t dataBytes);

}  // namespace kzt
