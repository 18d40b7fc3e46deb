#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/machine_catalogue.h"

// Layout constants of a module. The machine types and their row lengths are
// in the catalogue (engine/machine_catalogue.h).
namespace kzt {

inline constexpr uint8_t kNoChange = 255;
inline constexpr int kHeaderSize = 11;        // signature, BPM, TPB, SongLength, N
inline constexpr int kMachineRecordHeader = 7; // start, end, R, T
inline constexpr int kMaxTrackCount = 10;
inline constexpr int kMachineIndexCount = 256; // machine indices are bytes
inline constexpr int kMixBufferFrames = 88200;
inline constexpr int kFramesPerMinute = 2646000;

inline constexpr int SamplesPerTickFor(int bpm, int tpb) { return kFramesPerMinute / (bpm * tpb); }

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace kzt
