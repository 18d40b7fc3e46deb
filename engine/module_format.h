#pragma once
#include <cstddef>
#include <cstdint>

// Layout constants of a module: header, machine types and row lengths.
namespace kzt {

inline constexpr uint8_t kNoChange = 255;
inline constexpr int kHeaderSize = 11;        // signature, BPM, TPB, SongLength, N
inline constexpr int kMachineRecordHeader = 7; // start, end, R, T
inline constexpr int kMaxTrackCount = 10;
inline constexpr int kMachineIndexCount = 256; // machine indices are bytes
inline constexpr int kMixBufferFrames = 88200;
inline constexpr int kFramesPerMinute = 2646000;

enum MachineType : uint8_t {
  kMaster = 0,
  kDrumSynth = 1,
  kDistortion = 2,
  kMonoSynth = 3,
  kFilter = 4,
  kStereoDelay = 5,
  kNoMachine6 = 6,
  kPolySynth = 7,
  kChorus = 8,
  kEqualizer = 9,
};

struct ParamCount {
  int globalBytes;
  int bytesPerTrack;
};

// Parameter bytes per type 0..9 (type 0 and 6 have no pattern record).
inline constexpr ParamCount ParamCountTable[10] = {
    {0, 0}, {14, 3}, {2, 0}, {10, 1}, {3, 0}, {10, 0}, {1, 0}, {17, 1}, {3, 0}, {9, 0},
};

// True for the types that carry a machine record and get a Machine object.
inline constexpr bool HasMachineRecord(int type) {
  return type >= 1 && type <= 9 && type != 6;
}

inline constexpr bool IsGenerator(int type) {
  return type == kDrumSynth || type == kMonoSynth || type == kPolySynth;
}

// Row length W: global + per-track bytes, the per-track bytes counted once,
// except for the PolySynth whose rows hold one note byte per track.
inline constexpr int RowLength(int type, int trackCount) {
  if (!HasMachineRecord(type)) return 0;
  const ParamCount& c = ParamCountTable[type];
  return type == kPolySynth ? c.globalBytes + c.bytesPerTrack * trackCount
                            : c.globalBytes + c.bytesPerTrack;
}

inline constexpr int SamplesPerTickFor(int bpm, int tpb) { return kFramesPerMinute / (bpm * tpb); }

// Human-readable machine type name ("PolySynth"), or nullptr for types
// without a machine.
const char* MachineTypeName(int type);

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace kzt
