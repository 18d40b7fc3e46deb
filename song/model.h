#pragma once
// The plain song model the compiler passes work on: what the statements of a
// song declare, before any row is laid out. The statement pass fills it, the
// layout pass decides row counts and checks it, the order pass gives the
// processing order, and emission writes the module.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/module_format.h"
#include "song/lexer.h"
#include "song/vocabulary.h"

namespace kzt::song {

inline constexpr int kMaxMachines = 255;
inline constexpr int kMaxConnections = 255;
inline constexpr int64_t kMaxRows = 65535;
inline constexpr int64_t kMaxTick = 65535;  // windows and row positions are 16-bit

struct MachineDecl {
  std::string name;
  Location where;
  int type = kMaster;
  int tracks = 0;
  int startTick = 0;
  int endTick = 65535;
  std::optional<int64_t> rows;  // rows= as written
  std::vector<Column> columns;
  int rowLength = 0;
  int64_t rowCount = 0;  // decided by the layout pass
  bool HasRows() const { return type == kMaster || HasMachineRecord(type); }
};

struct CellWrite {
  int tick;
  int byteIndex;
  uint8_t value;
};

// A pattern or a sequence of patterns, written for one machine.
struct PatternDecl {
  std::string name;
  Location where;
  int machine = 0;
  int64_t length = 0;
  int highestByte = -1;
  std::vector<CellWrite> cells;        // the cells that are not empty
  std::set<std::pair<int, int>> used;  // (tick, byte) of those cells
};

// A pattern played on a machine from a tick, `repeat` times in a row.
struct Placement {
  int machine;
  int pattern;
  int64_t start;
  int64_t repeat;
  Location where;
  int64_t End(const std::vector<PatternDecl>& patterns) const { return start + patterns[pattern].length * repeat; }
};

// One byte written by a `set` statement.
struct SetWrite {
  int machine;
  int64_t row;
  int byteIndex;
  uint8_t value;
  Location where;
};

struct Route {
  int source;
  int destination;
  int amount;
  Location where;
};

struct SongModel {
  // Header.
  Location songWhere{1, 1};  // the `song` statement, where song-wide problems are reported
  bool songGiven = false;
  int bpm = 130, tpb = 9;
  int64_t barTicks = 36;
  int64_t songLength = 0;

  std::vector<MachineDecl> machines;  // machine 0 is the master
  std::unordered_map<std::string, int> machineIndex;
  std::vector<PatternDecl> patterns;
  std::unordered_map<std::string, int> patternIndex;
  std::vector<Placement> placements;
  std::vector<SetWrite> sets;
  std::map<std::tuple<int, int64_t, int>, size_t> setAt;  // (machine, row, byte) -> index in sets
  std::vector<Route> routes;

  // The `order` statements, when given.
  bool orderGiven = false;
  bool orderRaw = false;
  Location orderWhere;
  std::vector<std::pair<int, Location>> order;
};

}  // namespace kzt::song
