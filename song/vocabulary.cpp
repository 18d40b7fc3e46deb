#include "song/vocabulary.h"

#include <cctype>

#include "engine/module_format.h"
#include "song/lexer.h"

namespace kzt::song {
namespace {

// Stem of the generated machine names, by type; the type names themselves
// come from the engine's MachineTypeName.
constexpr const char* kTypeStems[10] = {"master", "drum", "dist", "mono", "filter", "delay", "none", "poly", "chorus", "eq"};

struct ColumnDef {
  const char* name;
  ColumnKind kind;
  ValueNames values;
};

constexpr ColumnKind P = ColumnKind::kParam;
constexpr ValueNames NV = ValueNames::kNone;
constexpr ValueNames WV = ValueNames::kWave;
constexpr ValueNames FM = ValueNames::kFilterMode;

constexpr ColumnDef kMasterColumns[] = {{"volume", P, NV}, {"tpb", P, NV}, {"bpm", P, NV}};
constexpr ColumnDef kDrumColumns[] = {
    {"sweep_pitch", P, NV}, {"tone_pitch", P, NV},  {"sweep_time", P, NV},  {"sweep_shape", P, NV},
    {"tone_decay", P, NV},  {"tone_shape", P, NV},  {"body_pitch", P, NV},  {"body_mix", P, NV},
    {"fall_time", P, NV},   {"fall_shape", P, NV},  {"body_decay", P, NV},  {"body_shape", P, NV},
    {"noise_decay", P, NV}, {"noise_shape", P, NV}, {"tone", ColumnKind::kTrigger, NV},
    {"body", ColumnKind::kTrigger, NV}, {"noise", ColumnKind::kTrigger, NV}};
constexpr ColumnDef kDistortionColumns[] = {{"drive", P, NV}, {"clip", P, NV}};
constexpr ColumnDef kMonoColumns[] = {
    {"wave1", P, WV},     {"wave2", P, WV},     {"level1", P, NV},   {"level2", P, NV},
    {"detune", P, NV},    {"filter", P, FM},    {"cutoff", P, NV},   {"resonance", P, NV},
    {"env_time", P, NV},  {"env_depth", P, NV}, {"note", ColumnKind::kNote, NV}};
constexpr ColumnDef kFilterColumns[] = {{"mode", P, FM}, {"cutoff", P, NV}, {"resonance", P, NV}};
constexpr ColumnDef kDelayColumns[] = {
    {"dry_l", P, NV},    {"dry_r", P, NV},    {"wet_l", P, NV},      {"wet_r", P, NV},
    {"length_l", P, NV}, {"length_r", P, NV}, {"spare1", P, NV},     {"spare2", P, NV},
    {"feedback_l", P, NV}, {"feedback_r", P, NV}};
constexpr ColumnDef kPolyColumns[] = {
    {"bend", P, NV},     {"wave1", P, WV},     {"wave2", P, WV},    {"level1", P, NV},
    {"level2", P, NV},   {"detune", P, NV},    {"attack", P, NV},   {"decay", P, NV},
    {"sustain", P, NV},  {"hold", P, NV},      {"release", P, NV},  {"filter", P, FM},
    {"cutoff", P, NV},   {"resonance", P, NV}, {"env_time", P, NV}, {"env_shape", P, NV},
    {"env_depth", P, NV}};
constexpr ColumnDef kChorusColumns[] = {{"rate", P, NV}, {"depth", P, NV}, {"mix", P, NV}};
constexpr ColumnDef kEqualizerColumns[] = {
    {"low_gain", P, NV}, {"mid_gain", P, NV}, {"high_gain", P, NV}, {"low_freq", P, NV}, {"low_res", P, NV},
    {"mid_freq", P, NV}, {"mid_res", P, NV},  {"high_freq", P, NV}, {"high_res", P, NV}};

template <size_t N>
std::vector<Column> FromDefs(const ColumnDef (&defs)[N]) {
  std::vector<Column> columns;
  for (size_t i = 0; i < N; ++i) {
    columns.push_back(Column{defs[i].name, static_cast<int>(i), defs[i].kind, defs[i].values});
  }
  return columns;
}

constexpr const char* kWaveNames[] = {"sine", "square", "saw", "noise", "triangle", "silence"};
constexpr const char* kFilterModeNames[] = {"bypass", "lp", "hp", "bp", "notch"};

constexpr const char* kKeywords[] = {"song", "machine", "route", "order", "pattern", "sequence", "arrange", "set"};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::vector<Column> ColumnsFor(int type, int trackCount) {
  switch (type) {
    case kMaster: return FromDefs(kMasterColumns);
    case kDrumSynth: return FromDefs(kDrumColumns);
    case kDistortion: return FromDefs(kDistortionColumns);
    case kMonoSynth: return FromDefs(kMonoColumns);
    case kFilter: return FromDefs(kFilterColumns);
    case kStereoDelay: return FromDefs(kDelayColumns);
    case kPolySynth: {
      std::vector<Column> columns = FromDefs(kPolyColumns);
      for (int t = 0; t < trackCount; ++t) {
        columns.push_back(Column{"note" + std::to_string(t + 1), 17 + t, ColumnKind::kNote, NV});
      }
      return columns;
    }
    case kChorus: return FromDefs(kChorusColumns);
    case kEqualizer: return FromDefs(kEqualizerColumns);
    default: return {};
  }
}

const Column* FindColumn(const std::vector<Column>& columns, std::string_view name) {
  for (const Column& column : columns) {
    if (column.name == name) return &column;
  }
  // "note" is the first track's note column of a PolySynth.
  if (name == "note") {
    for (const Column& column : columns) {
      if (column.name == "note1") return &column;
    }
  }
  return nullptr;
}

std::string TypeKeyword(int type) {
  const char* name = MachineTypeName(type);
  return name ? name : std::to_string(type);
}

bool ParseType(std::string_view text, int* type) {
  for (int t = 0; t <= 9; ++t) {
    if (MachineTypeName(t) && EqualsNoCase(text, MachineTypeName(t))) {
      *type = t;
      return true;
    }
  }
  int64_t value = 0;
  if (text.empty() || text[0] == '-' || !ParseInteger(text, &value) || value > 255) return false;
  *type = static_cast<int>(value);
  return true;
}

std::string GeneratedMachineName(int type, int index) {
  if (index == 0) return "master";
  const char* stem = (type >= 0 && type <= 9) ? kTypeStems[type] : "none";
  return stem + std::to_string(index);
}

bool ParseNoteName(std::string_view text, uint8_t* byte) {
  static constexpr int kLetterSemitone[7] = {10, 12, 1, 3, 5, 6, 8};  // A B C D E F G
  if (text.size() < 3 || text.size() > 4) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return false;
  int semitone = kLetterSemitone[letter - 'A'];
  if (text[1] == '#') {
    ++semitone;
  } else if (text[1] == 'b') {
    --semitone;
  } else if (text[1] != '-') {
    return false;
  }
  int64_t octave = 0;
  if (text[2] == '-' || !ParseInteger(text.substr(2), &octave)) return false;
  // Cb and B# cross into the neighbouring octave, as a musician reads them.
  if (semitone == 0) {
    semitone = 12;
    --octave;
  } else if (semitone == 13) {
    semitone = 1;
    ++octave;
  }
  if (octave < 0 || octave > 15) return false;
  const int value = static_cast<int>(octave) * 16 + semitone;
  if (value > 254) return false;
  *byte = static_cast<uint8_t>(value);
  return true;
}

std::string NoteName(uint8_t byte) {
  static constexpr const char* kNames[13] = {"", "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  const int semitone = byte & 15;
  if (byte == 255 || semitone < 1 || semitone > 12) return "";
  return kNames[semitone] + std::to_string(byte >> 4);
}

bool ParseValueName(ValueNames set, std::string_view text, uint8_t* byte) {
  const auto find = [&](const auto& names) {
    for (size_t i = 0; i < std::size(names); ++i) {
      if (text == names[i]) {
        *byte = static_cast<uint8_t>(i);
        return true;
      }
    }
    return false;
  };
  switch (set) {
    case ValueNames::kWave: return find(kWaveNames);
    case ValueNames::kFilterMode: return find(kFilterModeNames);
    default: return false;
  }
}

std::string ValueName(ValueNames set, uint8_t byte) {
  if (set == ValueNames::kWave && byte < std::size(kWaveNames)) return kWaveNames[byte];
  if (set == ValueNames::kFilterMode && byte < std::size(kFilterModeNames)) return kFilterModeNames[byte];
  return "";
}

bool IsKeyword(std::string_view word) {
  for (const char* keyword : kKeywords) {
    if (word == keyword) return true;
  }
  return false;
}

bool IsIdentifier(std::string_view word) {
  if (word.empty()) return false;
  const auto isStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  if (!isStart(word[0])) return false;
  for (char c : word) {
    if (!isStart(c) && !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace kzt::song
