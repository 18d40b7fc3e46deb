#pragma once
// The one catalogue of machine types. Each type has one entry: its name, the
// stem of the names that machines of a module without song source go by,
// whether it is a generator, and every byte of its pattern rows with the
// column name the song format gives it and what a value means there. Module
// reading, the factory, kzt info, the song compiler and the decompiler all
// read it; machines/registry.cpp checks it against each machine's
// parameter enum at compile time.
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace kzt {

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

// What a row byte means in the song format, and what an empty cell writes.
enum class ColumnKind {
  kParam,    // parameter byte: empty = NoChange (255), values 0..254
  kNote,     // note byte: empty = 0 (no note), note names, "off" = 255
  kTrigger,  // drum trigger level: empty = 0 (no trigger), levels 1..254
};

// Symbolic values that a parameter column also accepts besides numbers.
enum class ValueNames { kNone, kWave, kFilterMode };

// The symbols by byte value: wave table rows and filter modes.
inline constexpr std::string_view kWaveNames[] = {"sine", "square", "saw", "noise", "triangle", "silence"};
inline constexpr std::string_view kFilterModeNames[] = {"bypass", "lp", "hp", "bp", "notch"};

// One byte of a row.
struct RowByte {
  std::string_view column;
  ColumnKind kind = ColumnKind::kParam;
  ValueNames values = ValueNames::kNone;
};

struct MachineTypeEntry {
  MachineType type;
  const char* name;    // "PolySynth"
  const char* stem;    // "poly": generated names poly1, poly2, ...
  bool machine;        // has a machine record and a Machine object (not the master)
  bool generator;
  std::span<const RowByte> bytes;  // the named bytes of a row, in byte order
  // How many of those bytes belong to a track (the track's note or
  // triggers); a type with track bytes has one track by default.
  int trackBytes;
  // PolySynth: one note byte per track follows the named bytes, columns
  // note1..noteT.
  bool notePerTrack;

  constexpr int RowLength(int trackCount) const {
    return static_cast<int>(bytes.size()) + (notePerTrack ? trackCount : 0);
  }
};

namespace catalogue {

constexpr ColumnKind kNote = ColumnKind::kNote;
constexpr ColumnKind kTrigger = ColumnKind::kTrigger;
constexpr ColumnKind kParam = ColumnKind::kParam;
constexpr ValueNames kWave = ValueNames::kWave;
constexpr ValueNames kMode = ValueNames::kFilterMode;

inline constexpr RowByte kMasterBytes[] = {{"volume"}, {"tpb"}, {"bpm"}};
inline constexpr RowByte kDrumSynthBytes[] = {
    {"sweep_pitch"}, {"tone_pitch"},  {"sweep_time"}, {"sweep_shape"}, {"tone_decay"},      {"tone_shape"},
    {"body_pitch"},  {"body_mix"},    {"fall_time"},  {"fall_shape"},  {"body_decay"},      {"body_shape"},
    {"noise_decay"}, {"noise_shape"}, {"tone", kTrigger}, {"body", kTrigger}, {"noise", kTrigger}};
inline constexpr RowByte kDistortionBytes[] = {{"drive"}, {"clip"}};
inline constexpr RowByte kMonoSynthBytes[] = {
    {"wave1", kParam, kWave}, {"wave2", kParam, kWave}, {"level1"},   {"level2"},    {"detune"}, {"filter", kParam, kMode},
    {"cutoff"},               {"resonance"},            {"env_time"}, {"env_depth"}, {"note", kNote}};
inline constexpr RowByte kFilterBytes[] = {{"mode", kParam, kMode}, {"cutoff"}, {"resonance"}};
inline constexpr RowByte kStereoDelayBytes[] = {{"dry_l"},    {"dry_r"},    {"wet_l"},  {"wet_r"},      {"length_l"},
                                                {"length_r"}, {"spare1"},   {"spare2"}, {"feedback_l"}, {"feedback_r"}};
inline constexpr RowByte kPolySynthBytes[] = {
    {"bend"},    {"wave1", kParam, kWave}, {"wave2", kParam, kWave}, {"level1"},    {"level2"},   {"detune"},
    {"attack"},  {"decay"},                {"sustain"},              {"hold"},      {"release"},  {"filter", kParam, kMode},
    {"cutoff"},  {"resonance"},            {"env_time"},             {"env_shape"}, {"env_depth"}};
inline constexpr RowByte kChorusBytes[] = {{"rate"}, {"depth"}, {"mix"}};
inline constexpr RowByte kEqualizerBytes[] = {{"low_gain"}, {"mid_gain"}, {"high_gain"}, {"low_freq"}, {"low_res"},
                                              {"mid_freq"}, {"mid_res"},  {"high_freq"}, {"high_res"}};

}  // namespace catalogue

// Every type that exists, by type byte.
inline constexpr MachineTypeEntry kMachineTypes[] = {
    {kMaster, "Master", "master", false, false, catalogue::kMasterBytes, 0, false},
    {kDrumSynth, "DrumSynth", "drum", true, true, catalogue::kDrumSynthBytes, 3, false},
    {kDistortion, "Distortion", "dist", true, false, catalogue::kDistortionBytes, 0, false},
    {kMonoSynth, "MonoSynth", "mono", true, true, catalogue::kMonoSynthBytes, 1, false},
    {kFilter, "Filter", "filter", true, false, catalogue::kFilterBytes, 0, false},
    {kStereoDelay, "StereoDelay", "delay", true, false, catalogue::kStereoDelayBytes, 0, false},
    {kPolySynth, "PolySynth", "poly", true, true, catalogue::kPolySynthBytes, 1, true},
    {kChorus, "Chorus", "chorus", true, false, catalogue::kChorusBytes, 0, false},
    {kEqualizer, "Equalizer", "eq", true, false, catalogue::kEqualizerBytes, 0, false},
};

// The index in kMachineTypes of a type byte's entry, or -1 for the bytes that
// name no type (6 and above 9). The compile-time checks go through the index:
// GCC's null-pointer sanitizer makes a dereferenced entry pointer no longer a
// constant expression.
constexpr int MachineTypeIndex(int type) {
  for (size_t i = 0; i < std::size(kMachineTypes); ++i) {
    if (kMachineTypes[i].type == type) return static_cast<int>(i);
  }
  return -1;
}

// The entry of a type byte, or nullptr for the bytes that name no type.
constexpr const MachineTypeEntry* FindMachineType(int type) {
  const int index = MachineTypeIndex(type);
  return index < 0 ? nullptr : &kMachineTypes[index];
}

// The stem of the generated name of a machine whose type byte names no type.
inline constexpr const char* kNoTypeStem = "none";

// What reading a module asks of a type byte, taken from the catalogue at
// compile time: a table by type byte, so that a program that only reads
// modules keeps none of the catalogue's names and columns.
struct TypeShape {
  bool machine = false;    // the entry's `machine`; false for bytes that name no type
  bool generator = false;  // the entry's `generator`
  bool notePerTrack = false;
  uint8_t namedBytes = 0;  // the size of the entry's `bytes`
};
inline constexpr int kTypeShapeCount = 10;  // type bytes 0..9; every type of the catalogue is below 10
inline constexpr struct TypeShapes {
  TypeShape byType[kTypeShapeCount];
} kTypeShapes = [] {
  TypeShapes shapes{};
  for (const MachineTypeEntry& entry : kMachineTypes) {
    shapes.byType[entry.type] = TypeShape{entry.machine, entry.generator, entry.notePerTrack,
                                          static_cast<uint8_t>(entry.bytes.size())};
  }
  return shapes;
}();

// The shape of a type byte; the empty shape for the bytes that name no type.
constexpr TypeShape ShapeOf(int type) {
  return type >= 0 && type < kTypeShapeCount ? kTypeShapes.byType[type] : TypeShape{};
}

// True for the types that carry a machine record and get a Machine object.
constexpr bool HasMachineRecord(int type) { return ShapeOf(type).machine; }

constexpr bool IsGenerator(int type) { return ShapeOf(type).generator; }

// Row length W of a machine record: the named bytes, plus one note byte per
// track for the PolySynth. 0 for types without a machine record.
constexpr int RowLength(int type, int trackCount) {
  const TypeShape shape = ShapeOf(type);
  return shape.machine ? shape.namedBytes + (shape.notePerTrack ? trackCount : 0) : 0;
}

static_assert([] {
  for (const MachineTypeEntry& entry : kMachineTypes) {
    if (RowLength(entry.type, 3) != (entry.machine ? entry.RowLength(3) : 0)) return false;
    if (HasMachineRecord(entry.type) != entry.machine || IsGenerator(entry.type) != entry.generator) return false;
  }
  return !HasMachineRecord(kNoMachine6) && !HasMachineRecord(-1) && !HasMachineRecord(kTypeShapeCount);
}(), "the table of type shapes says what the catalogue says");

// Row length of the master track's rows: volume, TPB, BPM.
inline constexpr int kMasterRowLength = static_cast<int>(std::size(catalogue::kMasterBytes));

// "PolySynth", or nullptr for type bytes that name no type.
constexpr const char* MachineTypeName(int type) {
  const int index = MachineTypeIndex(type);
  return index >= 0 ? kMachineTypes[index].name : nullptr;
}

// The index of the byte named `column` among a type's named bytes, or -1.
constexpr int ByteIndex(MachineType type, std::string_view column) {
  const int index = MachineTypeIndex(type);
  if (index < 0) return -1;
  const std::span<const RowByte> bytes = kMachineTypes[index].bytes;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i].column == column) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kzt
