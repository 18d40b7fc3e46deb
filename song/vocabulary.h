#pragma once
// The vocabulary of the song format shared by the compiler, the decompiler
// and the module tool: machine type keywords, the named columns of each
// machine type, note names and the names given to machines of a module that
// has no song source.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/machine_catalogue.h"

namespace kzt::song {

// Marks a machine window that ends before it starts ("window=never:8..0"),
// which keeps the machine silent; without it such a window is a mistake.
inline constexpr std::string_view kNeverWindow = "never:";

// What a column means and its symbols come from the machine catalogue.
using kzt::ColumnKind;
using kzt::ValueNames;

struct Column {
  std::string name;
  int byteIndex;
  ColumnKind kind;
  ValueNames values;
};

// The byte an empty cell of a column of this kind stands for.
inline uint8_t EmptyValue(ColumnKind kind) { return kind == ColumnKind::kParam ? 255 : 0; }

// The named columns of a machine type (0 = the master track: volume, tpb,
// bpm), in byte order. PolySynth note columns are note1..noteT; "note" is
// accepted for note1. Types without a record have none.
std::vector<Column> ColumnsFor(int type, int trackCount);
// The column of that name, or nullptr.
const Column* FindColumn(const std::vector<Column>& columns, std::string_view name);

// "PolySynth", "StereoDelay", ...; for types without a machine, the number.
std::string TypeKeyword(int type);
// Accepts the type keywords (case-insensitive) and plain numbers 0..255.
bool ParseType(std::string_view text, int* type);

// The name a machine of a module without song source goes by: the master is
// "master", machine i of type t is e.g. "poly3", "drum2", "delay5", and a
// type without a machine is "none6".
std::string GeneratedMachineName(int type, int index);

// Note names: letter, '-' or '#' (or 'b' for a flat), octave 0..15, e.g.
// C-4, F#5, Bb3. The byte is octave * 16 + semitone, C = 1 .. B = 12.
bool ParseNoteName(std::string_view text, uint8_t* byte);
// The name of a note byte whose semitone is 1..12; empty for other bytes.
std::string NoteName(uint8_t byte);

// Symbolic parameter values: waves sine, square, saw, noise, triangle,
// silence (0..5); filter modes bypass, lp, hp, bp, notch (0..4).
bool ParseValueName(ValueNames set, std::string_view text, uint8_t* byte);
// The symbol for a byte, or empty.
std::string ValueName(ValueNames set, uint8_t byte);

// Words that start a statement; they cannot name a machine or a pattern.
bool IsKeyword(std::string_view word);
// A name: a letter or '_' followed by letters, digits and '_'.
bool IsIdentifier(std::string_view word);

}  // namespace kzt::song
