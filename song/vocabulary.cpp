/*
 * Translates between the words of the song language and the numbers of the module: machine types,
 * columns, notes and named values. The facts about machine types come from a table that
 * ColumnsFor, ParseType and GeneratedMachineName consult. Parsers return false on unknown text and
 * write their output only on success, which lets a caller try one reading after another. The
 * functions keep no state.
 */
#include "song/vocabulary.h"

#include <cctype>

#include "engine/module_format.h"
#include "song/lexer.h"

namespace kzt::song {
namespace {

constexpr const char* kKeywords[] = {"song", "machine", "route", "order", "pattern", "sequence", "arrange", "set"};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Lists the fixed columns first, then one note column per track where the type has them. With two
// fixed columns and three tracks, note1 to note3 get the indexes 2 to 4. An unknown type yields no
// columns.
std::vector<Column> ColumnsFor(int type, int trackCount) {
  const MachineTypeEntry* entry = FindMachineType(type);
  if (entry == nullptr) return {};
  std::vector<Column> columns;
  for (const RowByte& byte : entry->bytes) {
    columns.push_back(Column{std::string(byte.column), static_cast<int>(columns.size()), byte.kind, byte.values});
  }
  if (entry->notePerTrack) {
    const int first = static_cast<int>(columns.size());
    for (int t = 0; t < trackCount; ++t) {
      columns.push_back(Column{"note" + std::to_string(t + 1), first + t, ColumnKind::kNote, ValueNames::kNone});
    }
  }
  return columns;
}

// The result points into `columns` and is valid only as long as that vector is unchanged; nullptr
// means no such column.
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

// Names match in any letter case. A number from 0 to 255 is accepted even if the table has no such
// type.
bool ParseType(std::string_view text, int* type) {
  for (const MachineTypeEntry& entry : kMachineTypes) {
    if (EqualsNoCase(text, entry.name)) {
      *type = entry.type;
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
  const MachineTypeEntry* entry = FindMachineType(type);
  const char* stem = entry != nullptr ? entry->stem : kNoTypeStem;
  return stem + std::to_string(index);
}

// Packs the octave into the high four bits and the semitone, counted from 1 for C, into the low
// four: C-4 is 4 * 16 + 1 = 65 and Bb3 is 3 * 16 + 11 = 59.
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

// Reverses ParseNoteName but spells with sharps only, so Bb3 comes back as A#3. Bytes whose low
// four bits are not 1 to 12 give "".
std::string NoteName(uint8_t byte) {
  static constexpr const char* kNames[13] = {"", "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  const int semitone = byte & 15;
  if (byte == 255 || semitone < 1 || semitone > 12) return "";
  return kNames[semitone] + std::to_string(byte >> 4);
}

// A name's position in its table is the byte it stands for. Unlike machine types, these names must
// match in letter case.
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
  if (set == ValueNames::kWave && byte < std::size(kWaveNames)) return std::string(kWaveNames[byte]);
  if (set == ValueNames::kFilterMode && byte < std::size(kFilterModeNames)) return std::string(kFilterModeNames[byte]);
  return "";
}

bool IsKeyword(std::string_view word) {
  for (const char* keyword : kKeywords) {
    if (word == keyword) return true;
  }
  return false;
}

// Letters, digits and underscores, not starting with a digit: "bass_2" passes, "2bass" does not.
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
