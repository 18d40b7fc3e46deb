#include "song/decompiler.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "engine/module_format.h"
#include "engine/module_reader.h"
#include "song/processing_order.h"
#include "song/vocabulary.h"

namespace kzt::song {
namespace {

// A machine with at most this many rows that change anything is written as
// `set` lines instead of patterns.
constexpr size_t kMaxSetRows = 4;
// A longer order continues on further `order` lines.
constexpr int kOrderNamesPerLine = 10;

// One machine's share of the module, copied out. A type without a record keeps rowCount and
// rowLength at 0 and `rows` empty.
struct MachineView {
  std::string name;
  int type = 0;
  int tracks = 0;
  int startTick = 0;
  int endTick = 65535;
  int64_t rowCount = 0;
  int rowLength = 0;
  std::vector<uint8_t> rows;  // row-major
  std::vector<Column> columns;
  std::vector<uint8_t> emptyRow;  // what an unwritten row holds
  bool HasRows() const { return type == kMaster || HasMachineRecord(type); }
};

// `routes` and `amounts` run in parallel: amounts[k] belongs to routes[k], both in stored order.
struct ModuleView {
  int bpm = 0, tpb = 0;
  int32_t songLength = 0;
  std::vector<MachineView> machines;
  std::vector<uint8_t> order;
  std::vector<std::pair<int, int>> routes;
  std::vector<int> amounts;
};

ModuleView ReadModule(const uint8_t* m, size_t size) {
  ModuleView view;
  const ModuleHeader header = ReadModuleHeader(m, size);
  view.bpm = header.bpm;
  view.tpb = header.tpb;
  view.songLength = header.songLength;
  view.order.assign(header.order, header.order + header.machineCount);
  for (int k = 0; k < header.connectionCount; ++k) {
    // A connection takes three bytes: source machine, destination machine, amount.
    const uint8_t* connection = header.connections + 3 * k;
    view.routes.push_back({connection[0], connection[1]});
    view.amounts.push_back(connection[2]);
  }
  for (const MachineRecord& record : ReadRecords(m, size)) {
    MachineView machine;
    machine.type = record.type;
    // Machines without a record need a name too, because routes and the order refer to them by it.
    machine.name = GeneratedMachineName(machine.type, record.index);
    if (record.HasRecord()) {
      if (record.type != kMaster) {
        machine.startTick = record.startTick;
        machine.endTick = record.endTick;
        machine.tracks = record.trackCount;
      }
      machine.rowCount = record.rowCount;
      machine.rowLength = record.rowLength;
      machine.rows.resize(record.PatternBytes());
      for (int r = 0; r < record.rowCount; ++r) {
        for (int j = 0; j < record.rowLength; ++j) machine.rows[static_cast<size_t>(r) * record.rowLength + j] = record.At(r, j);
      }
    }
    machine.columns = ColumnsFor(machine.type, machine.tracks);
    // Bytes that no column describes count as empty when they hold kNoChange; the loop below then
    // sets the empty value of each column's kind.
    machine.emptyRow.assign(machine.rowLength, kNoChange);
    for (const Column& column : machine.columns) {
      // A machine without a record has rowLength 0 and so an empty emptyRow; the test keeps its
      // columns from writing past the end.
      if (column.byteIndex < machine.rowLength) machine.emptyRow[column.byteIndex] = EmptyValue(column.kind);
    }
    view.machines.push_back(std::move(machine));
  }
  return view;
}

// Whole bars are written as a bar number, other ticks with an @: with a bar of 16, tick 48 becomes
// "3" and tick 50 "@50". A negative tick always takes the @ form.
std::string FormatPosition(int64_t ticks, int64_t bar) {
  if (ticks >= 0 && ticks % bar == 0) return std::to_string(ticks / bar);
  return "@" + std::to_string(ticks);
}

// The empty value depends on the kind: 0 for notes and triggers, 255 for parameters. A 255 in a
// note or trigger column is therefore real content, "off" or "keep". Values without a name are
// written as plain numbers.
std::string FormatValue(const Column& column, uint8_t value) {
  switch (column.kind) {
    case ColumnKind::kNote: {
      if (value == 0) return ".";
      if (value == 255) return "off";
      const std::string name = NoteName(value);
      return name.empty() ? std::to_string(value) : name;
    }
    case ColumnKind::kTrigger:
      if (value == 0) return ".";
      if (value == 255) return "keep";
      return std::to_string(value);
    case ColumnKind::kParam: {
      if (value == 255) return ".";
      const std::string name = ValueName(column.values, value);
      return name.empty() ? std::to_string(value) : name;
    }
  }
  return ".";
}

struct Content {
  std::string text;
  int64_t lastEnd = 0;  // end of the last row written
};

// Writes one `set` line per busy row, naming just the columns that differ from the empty row. Row
// 0 needs no position. The rows must come in ascending order, since the last one decides lastEnd:
// a last row of 5 gives 6.
Content SetLines(const MachineView& machine, const std::vector<int64_t>& busyRows, int64_t bar) {
  Content content;
  for (int64_t r : busyRows) {
    content.text += "set " + machine.name;
    if (r != 0) content.text += " " + FormatPosition(r, bar);
    for (const Column& column : machine.columns) {
      const uint8_t value = machine.rows[r * machine.rowLength + column.byteIndex];
      if (value != machine.emptyRow[column.byteIndex]) content.text += " " + column.name + "=" + FormatValue(column, value);
    }
    content.text += "\n";
    content.lastEnd = r + 1;
  }
  return content;
}

// Cuts the rows into bars, writes a pattern block the first time a bar's content appears, and
// collects the placements for a closing `arrange` block. The last bar is shorter when rowCount is
// not a multiple of the bar: 40 rows with a bar of 16 give lengths 16, 16 and 8.
Content PatternBlocks(const MachineView& machine, int64_t bar) {
  Content content;
  struct Placed {
    int64_t start;
    int64_t length;
    int64_t repeat;
    std::string pattern;
  };
  std::vector<Placed> placed;
  // Each key begins with the bar's length, so a short last bar never shares the pattern of a full
  // bar with the same cells.
  std::map<std::vector<int64_t>, std::string> known;  // cell list -> pattern name
  const int width = machine.rowLength;
  for (int64_t begin = 0; begin < machine.rowCount; begin += bar) {
    const int64_t length = std::min(bar, machine.rowCount - begin);
    // The cells that differ from an empty row, as (tick, column, value).
    std::vector<int64_t> cells{length};
    for (int64_t t = 0; t < length; ++t) {
      for (int j = 0; j < width; ++j) {
        const uint8_t value = machine.rows[(begin + t) * width + j];
        if (value != machine.emptyRow[j]) {
          cells.push_back(t);
          cells.push_back(j);
          cells.push_back(value);
        }
      }
    }
    // Only the length is in the list, so the bar is empty: it gets no pattern and leaves a gap in
    // the arrangement.
    if (cells.size() == 1) continue;
    auto found = known.find(cells);
    if (found == known.end()) {
      const std::string name = machine.name + "_" + std::to_string(known.size() + 1);
      found = known.emplace(cells, name).first;
      int64_t step = length;
      std::vector<bool> used(width, false);
      for (size_t k = 1; k < cells.size(); k += 3) {
        // The step is the largest one that divides the length and hits every written tick: length
        // 16 with cells at 0, 4 and 12 gives step 4 and 4 lines. Tick 0 changes nothing, as gcd(x,
        // 0) is x.
        step = std::gcd(step, cells[k]);
        used[cells[k + 1]] = true;
      }
      std::vector<const Column*> columns;
      for (const Column& column : machine.columns) {
        if (used[column.byteIndex]) columns.push_back(&column);
      }
      const int64_t lines = length / step;
      std::vector<std::vector<std::string>> grid(lines + 1);
      for (const Column* column : columns) grid[0].push_back(column->name);
      for (int64_t line = 0; line < lines; ++line) {
        for (const Column* column : columns) {
          // The ticks skipped between lines hold no cells, because the step divides the tick of
          // every cell.
          grid[line + 1].push_back(FormatValue(*column, machine.rows[(begin + line * step) * width + column->byteIndex]));
        }
      }
      std::vector<size_t> widths(columns.size(), 0);
      for (const auto& row : grid) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
      }
      content.text += "\npattern " + name + " for " + machine.name;
      if (step != 1) content.text += " step=" + std::to_string(step);
      content.text += "\n";
      for (const auto& row : grid) {
        std::string line = " ";
        for (size_t c = 0; c < row.size(); ++c) {
          line += " " + row[c];
          // The last column is not padded, which keeps trailing spaces out of the text.
          if (c + 1 < row.size()) line.append(widths[c] - row[c].size(), ' ');
        }
        content.text += line + "\n";
      }
    }
    // A bar extends the previous placement only if it has the same pattern and starts right where
    // that one ends: equal bars at 0, 16 and 32 become one entry with *3, while an empty bar in
    // between starts a new entry.
    if (!placed.empty() && placed.back().pattern == found->second && placed.back().length == length &&
        placed.back().start + placed.back().length * placed.back().repeat == begin) {
      ++placed.back().repeat;
    } else {
      placed.push_back(Placed{begin, length, 1, found->second});
    }
  }
  if (placed.empty()) return content;
  content.text += "\narrange " + machine.name + "\n";
  for (const Placed& p : placed) {
    content.text += "  " + FormatPosition(p.start, bar) + " " + p.pattern;
    if (p.repeat > 1) content.text += "*" + std::to_string(p.repeat);
    content.text += "\n";
  }
  // A placement fills its whole length, so the end counts the empty rows after the bar's last
  // written cell as well.
  content.lastEnd = placed.back().start + placed.back().length * placed.back().repeat;
  return content;
}

// Picks the shorter form for a machine: nothing when no row is busy, `set` lines for a few busy
// rows, otherwise patterns with the first row's parameters split off.
Content MachineContent(const MachineView& machine, int64_t bar) {
  std::vector<int64_t> busyRows;
  for (int64_t r = 0; r < machine.rowCount; ++r) {
    if (!std::equal(machine.emptyRow.begin(), machine.emptyRow.end(), machine.rows.begin() + r * machine.rowLength)) {
      busyRows.push_back(r);
    }
  }
  if (busyRows.empty()) return Content{};
  if (busyRows.size() <= kMaxSetRows) return SetLines(machine, busyRows, bar);
  // The parameters of the first row are the machine's sound: they go on a
  // set line of their own, so that the patterns hold what changes.
  MachineView rest = machine;
  bool anySetting = false;
  for (const Column& column : machine.columns) {
    // A byteIndex used without a row offset addresses row 0, which exists here because there are
    // busy rows.
    if (column.kind == ColumnKind::kParam && rest.rows[column.byteIndex] != kNoChange) {
      rest.rows[column.byteIndex] = kNoChange;
      anySetting = true;
    }
  }
  MachineView first = machine;
  for (int j = 0; j < machine.rowLength; ++j) {
    // Whatever `rest` still holds in row 0, such as a note, is emptied in `first`. Each byte is
    // thus written by either the set line or a pattern; the compiler rejects a byte written by
    // both.
    if (rest.rows[j] != machine.emptyRow[j]) first.rows[j] = machine.emptyRow[j];
  }
  Content settings = anySetting ? SetLines(first, {0}, bar) : Content{};
  Content patterns = PatternBlocks(rest, bar);
  patterns.text = settings.text + patterns.text;
  patterns.lastEnd = std::max(patterns.lastEnd, settings.lastEnd);
  return patterns;
}

// The row count the compiler gives a machine that has no rows= setting, or
// -1 when it needs one.
int64_t DefaultRowCount(const MachineView& machine, int32_t songLength, int64_t lastEnd) {
  // A generator's default follows the song length, not its content. The -1 equals no real row
  // count, so rows= is then written out.
  if (IsGenerator(machine.type)) return songLength > 65535 ? -1 : std::max<int64_t>(songLength, 0);
  return std::max<int64_t>(lastEnd, machine.type == kMaster ? 0 : 1);
}

// Builds the declarations in `out` and the rows in `body` during one loop, so that all machines
// stand before the patterns while the rows= decision can still use the end of the content just
// written.
std::string Write(const ModuleView& view, int64_t bar) {
  std::string out =
      "# Written by kzt decompile. Machines carry generated names; each machine's\n"
      "# rows are cut into bar-long patterns, identical bars sharing one.\n\n";
  out += "song bpm=" + std::to_string(view.bpm) + " tpb=" + std::to_string(view.tpb);
  if (bar != 4 * view.tpb) out += " bar=" + std::to_string(bar);
  out += " length=" + FormatPosition(view.songLength, bar) + "\n\n";

  std::string body;
  for (const MachineView& machine : view.machines) {
    Content content;
    if (machine.HasRows()) content = MachineContent(machine, bar);
    body += content.text;
    if (!content.text.empty() && content.text.back() == '\n' && machine.type != kMaster) body += "\n";
    // The content has to be rendered before this, since for effects and the master the default
    // count comes from its lastEnd.
    const int64_t defaultRows = machine.HasRows() ? DefaultRowCount(machine, view.songLength, content.lastEnd) : 0;
    // A master track longer than the song needs rows= to compile.
    const bool rowsGiven = machine.HasRows() && (defaultRows != machine.rowCount ||
                                                 (machine.type == kMaster && machine.rowCount > 1 &&
                                                  machine.rowCount > view.songLength));
    // The master gets a machine line only to carry rows=; its rows go into the body like those of
    // other machines.
    if (machine.type == kMaster) {
      if (rowsGiven) {
        out += "machine " + machine.name + " " + TypeKeyword(kMaster) + " rows=" + std::to_string(machine.rowCount) + "\n";
      }
      if (!content.text.empty()) body += "\n";
      continue;
    }
    out += "machine " + machine.name + " " + TypeKeyword(machine.type);
    if (HasMachineRecord(machine.type)) {
      const int defaultTracks = FindMachineType(machine.type)->trackBytes > 0 ? 1 : 0;
      if (machine.tracks != defaultTracks) out += " tracks=" + std::to_string(machine.tracks);
      if (machine.startTick != 0 || machine.endTick != 65535) {
        // A window that ends before it starts gets the kNeverWindow prefix, with both ticks still
        // written so that they are kept.
        out += " window=" + std::string(machine.endTick < machine.startTick ? kNeverWindow : "") +
               FormatPosition(machine.startTick, bar) + ".." + FormatPosition(machine.endTick, bar);
      }
      if (rowsGiven) out += " rows=" + std::to_string(machine.rowCount);
    }
    out += "\n";
  }
  if (!view.routes.empty()) out += "\n";
  for (size_t k = 0; k < view.routes.size(); ++k) {
    out += "route " + view.machines[view.routes[k].first].name + " -> " + view.machines[view.routes[k].second].name;
    if (view.amounts[k] != 255) out += " " + std::to_string(view.amounts[k]);
    out += "\n";
  }
  const int n = static_cast<int>(view.machines.size());
  // The order is written only when the one derived from the routes differs from the stored one.
  if (DeriveOrder(n, view.routes) != view.order) {
    std::vector<int> seen(n, 0);
    for (uint8_t index : view.order) ++seen[index];
    // An order that repeats or leaves out a machine is marked raw: with three machines, the order
    // 0, 1, 1 gives the counts 1, 2, 0.
    const bool permutation = std::all_of(seen.begin(), seen.end(), [](int count) { return count == 1; });
    out += "\norder";
    if (!permutation) out += " raw";
    for (int k = 0; k < n; ++k) {
      if (k > 0 && k % kOrderNamesPerLine == 0) out += "\norder";
      out += " " + view.machines[view.order[k]].name;
    }
    out += "\n";
  }
  if (!body.empty()) out += "\n" + body;
  // One blank line between sections.
  std::string tidy;
  for (char c : out) {
    // A third newline in a row is dropped, so sections may add their own blank lines without
    // regard to their neighbours.
    if (c == '\n' && tidy.size() >= 2 && tidy[tidy.size() - 1] == '\n' && tidy[tidy.size() - 2] == '\n') continue;
    tidy.push_back(c);
  }
  while (tidy.size() > 1 && tidy[tidy.size() - 1] == '\n' && tidy[tidy.size() - 2] == '\n') tidy.pop_back();
  return tidy;
}

}  // namespace

std::string DecompileModule(const uint8_t* module, size_t size) {
  const ModuleView view = ReadModule(module, size);
  std::vector<int64_t> candidates;
  // With a tpb of 4 the candidates are 16, 32, 64, 48, 24 and 12; the repeated 16 and 32 are
  // skipped.
  for (int64_t bar : {4LL * view.tpb, 32LL, 16LL, 64LL, 48LL, 24LL, 3LL * view.tpb, 8LL * view.tpb}) {
    if (bar >= 1 && bar <= 65535 && std::find(candidates.begin(), candidates.end(), bar) == candidates.end()) {
      candidates.push_back(bar);
    }
  }
  std::string best;
  for (int64_t bar : candidates) {
    std::string text = Write(view, bar);
    // Only a strictly shorter text replaces the best, so on a tie the earlier candidate wins, with
    // 4 * tpb first.
    if (best.empty() || text.size() < best.size()) best = std::move(text);
  }
  return best;
}

}  // namespace kzt::song
