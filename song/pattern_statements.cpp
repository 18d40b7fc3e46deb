// The statements about patterns: pattern (a grid of cells for one machine),
// sequence (patterns one after another) and arrange (patterns placed on the
// timeline), and the names by which they define and name patterns.
#include <algorithm>
#include <string>

#include "engine/module_format.h"
#include "song/statement_reader.h"
#include "song/vocabulary.h"

namespace kzt::song::reader {

// Turns a grid into a PatternDecl that is stored only at the end. Mistakes in the header, the
// columns or the length drop the whole pattern; a bad cell or an overlong line is skipped and the
// rest is kept.
void StatementReader::PatternStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 4 || words[2].text != "for") {
    Error(statement.where(), "expected 'pattern NAME for MACHINE [step=TICKS] [length=BARS|@TICKS]'");
    return;
  }
  const Token& name = words[1];
  // This only checks the name. The pattern is registered at the very end, so a failed one never
  // gets into patternIndex and PatternReference can say that it has mistakes.
  if (!DefinePattern(name)) return;
  const int machineIndex = FindMachine(words[3]);
  if (machineIndex < 0) return;
  const MachineDecl& machine = model_.machines[machineIndex];
  if (!machine.HasRows()) {
    Error(words[3].where, "machine '" + machine.name + "' has no rows to play a pattern on");
    return;
  }
  // A length of -1 means that none was given; valid lengths start at 1, so the two cannot be
  // confused.
  int64_t step = 1, length = -1;
  Location lengthWhere = statement.where();
  for (const Option& option : Options(words, 4)) {
    if (option.key->text == "step") {
      Integer(*option.value, 1, kMaxRows, "step", &step);
    } else if (option.key->text == "length") {
      lengthWhere = option.value->where;
      Position(*option.value, 1, kMaxRows, "pattern length", &length);
    } else {
      Error(option.key->where, "unknown pattern setting '" + option.key->text + "' (step, length)");
    }
  }
  PatternDecl pattern;
  pattern.name = name.text;
  pattern.where = name.where;
  pattern.machine = machineIndex;
  if (statement.grid.empty()) {
    Error(statement.where(), "pattern '" + name.text + "' has no column line (the names of its columns)");
    return;
  }
  std::vector<const Column*> columns;
  // The first grid line gives the columns, and later cells are matched to them by position. A
  // wrong name therefore ends the statement, as the cells below could no longer be assigned.
  for (const Token& columnName : statement.grid[0]) {
    const Column* column = FindColumn(machine.columns, columnName.text);
    if (!column) {
      Error(columnName.where, TypeKeyword(machine.type) + " '" + machine.name + "' has no column '" +
                                  columnName.text + "'" + Suggestion(columnName.text, ColumnNames(machine.columns)));
      return;
    }
    for (const Column* other : columns) {
      // Comparing bytes instead of names also catches two names that stand for the same byte.
      if (other->byteIndex == column->byteIndex) {
        Error(columnName.where, "column '" + columnName.text + "' appears twice");
        return;
      }
    }
    columns.push_back(column);
  }
  const int64_t lines = static_cast<int64_t>(statement.grid.size()) - 1;
  for (int64_t line = 0; line < lines; ++line) {
    const std::vector<Token>& cells = statement.grid[static_cast<size_t>(line) + 1];
    // Only surplus cells are an error. A shorter line is fine: its missing cells count as empty. A
    // refused line still takes up its step in the pattern's length.
    if (cells.size() > columns.size()) {
      Error(cells[columns.size()].where, "this line has " + std::to_string(cells.size()) + " cells, the pattern " +
                                             std::to_string(columns.size()) + " columns");
      continue;
    }
    const int64_t tick = line * step;
    // Stopping without a message is enough, because the grid is then longer than 65535 ticks and a
    // length check below reports it. With step=30000 the fourth line falls on tick 90000, and four
    // lines make 120000 ticks.
    if (tick >= kMaxRows) break;
    for (size_t c = 0; c < cells.size(); ++c) {
      bool empty = false;
      uint8_t value = 0;
      if (!ParseCell(machine, *columns[c], cells[c], &empty, &value) || empty) continue;
      pattern.cells.push_back(CellWrite{static_cast<int>(tick), columns[c]->byteIndex, value});
      pattern.used.insert({static_cast<int>(tick), columns[c]->byteIndex});
      // Only cells with a value count, so a pattern that leaves its last note columns empty can
      // still play on a machine with fewer tracks; ArrangeStatement tests this.
      pattern.highestByte = std::max(pattern.highestByte, columns[c]->byteIndex);
    }
  }
  // The last line counts with its full step: 16 lines with step=3 make 48 ticks, although the last
  // cells land on tick 45. A given length= may be longer, which leaves the end empty, but not
  // shorter.
  const int64_t gridLength = lines * step;
  if (length < 0) {
    if (lines == 0) {
      Error(statement.where(), "pattern '" + name.text + "' has no lines; write its steps or give length=");
      return;
    }
    if (gridLength > kMaxRows) {
      Error(statement.where(), "pattern '" + name.text + "' is " + std::to_string(gridLength) +
                                   " ticks long, more than 65535");
      return;
    }
    length = gridLength;
  } else if (gridLength > length) {
    Error(lengthWhere, "pattern '" + name.text + "' has " + std::to_string(lines) + " lines of " +
                           std::to_string(step) + " ticks (" + std::to_string(gridLength) +
                           " ticks), longer than its length of " + std::to_string(length) + " ticks");
    return;
  }
  pattern.length = length;
  // The index is the size before the push, and the name must be read before the pattern is moved.
  model_.patternIndex[pattern.name] = static_cast<int>(model_.patterns.size());
  model_.patterns.push_back(std::move(pattern));
}

// Checks a name for patterns and sequences alike, which share one set of names. It stores nothing:
// the caller adds the entry once the whole statement has been read.
bool StatementReader::DefinePattern(const Token& name) {
  if (!IsIdentifier(name.text) || IsKeyword(name.text)) {
    Error(name.where, "'" + name.text + "' cannot name a pattern (letters, digits and '_', not a keyword)");
    return false;
  }
  if (model_.patternIndex.count(name.text)) {
    Error(name.where, "pattern '" + name.text + "' is defined twice (first on line " +
                          std::to_string(model_.patterns[model_.patternIndex[name.text]].where.line) + ")");
    return false;
  }
  return true;
}

// Resolves 'NAME' or 'NAME*COUNT'. The result in pattern is set only on success, so callers must
// check the return value before using it.
bool StatementReader::PatternReference(const Token& token, int* pattern, int64_t* repeat) {
  std::string name = token.text;
  *repeat = 1;
  const size_t star = name.find('*');
  if (star != std::string::npos) {
    // The count gets its own location so that an error points at it: for 'riff*4' at column 10 the
    // count is at 10 + 4 + 1 = 15.
    const Token count{name.substr(star + 1), Location{token.where.line, token.where.column + static_cast<int>(star) + 1}};
    if (!Integer(count, 1, kMaxRows, "repeat count", repeat)) return false;
    name.resize(star);
  }
  const auto it = model_.patternIndex.find(name);
  const auto declared = declaredPatterns_.find(name);
  // The name is declared somewhere but has no stored pattern. A declaration further down means it
  // is used too early; otherwise its own statement failed, and this message keeps it from being
  // called unknown.
  if (it == model_.patternIndex.end() && declared != declaredPatterns_.end()) {
    const int line = declared->second;
    Error(token.where, line > token.where.line
                           ? "pattern '" + name + "' is used before its definition on line " + std::to_string(line) +
                                 "; a sequence can only name patterns defined above it"
                           : "pattern '" + name + "' (line " + std::to_string(line) + ") has mistakes and cannot be used");
    return false;
  }
  if (it == model_.patternIndex.end()) {
    std::vector<std::string> names;
    for (const PatternDecl& pattern : model_.patterns) names.push_back(pattern.name);
    Error(token.where, "unknown pattern '" + name + "'" + Suggestion(name, names));
    return false;
  }
  *pattern = it->second;
  return true;
}

// Flattens its parts into one ordinary PatternDecl, so a sequence can be placed or used in another
// sequence like any pattern. Its own name is stored last, so it cannot contain itself. An error in
// any part drops the whole sequence.
void StatementReader::SequenceStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 4 || words[2].text != "=") {
    Error(statement.where(), "expected 'sequence NAME = PATTERN[*COUNT] ...'");
    return;
  }
  const Token& name = words[1];
  if (!DefinePattern(name)) return;
  PatternDecl sequence;
  sequence.name = name.text;
  sequence.where = name.where;
  for (size_t i = 3; i < words.size(); ++i) {
    int part = 0;
    int64_t repeat = 1;
    if (!PatternReference(words[i], &part, &repeat)) return;
    const PatternDecl& pattern = model_.patterns[part];
    // The first part sets the machine. Later parts need only the same machine type, not the same
    // machine; differing track counts are dealt with through highestByte when the sequence is
    // placed.
    if (i == 3) {
      sequence.machine = pattern.machine;
    } else if (model_.machines[pattern.machine].type != model_.machines[sequence.machine].type) {
      Error(words[i].where, "pattern '" + pattern.name + "' is written for " +
                                TypeKeyword(model_.machines[pattern.machine].type) + ", the sequence for " +
                                TypeKeyword(model_.machines[sequence.machine].type));
      return;
    }
    for (int64_t k = 0; k < repeat; ++k) {
      // Checked before each copy, so the cell list stops growing at the limit however large the
      // repeat count is.
      if (sequence.length + pattern.length > kMaxRows) {
        Error(words[i].where, "sequence '" + name.text + "' would be longer than 65535 ticks");
        return;
      }
      for (const CellWrite& cell : pattern.cells) {
        // Each copy is shifted by the length so far. With A of 16 ticks and B of 32, 'A*2 B' puts
        // A at 0 and 16 and B at 32, 64 ticks in all.
        const int tick = static_cast<int>(sequence.length) + cell.tick;
        sequence.cells.push_back(CellWrite{tick, cell.byteIndex, cell.value});
        sequence.used.insert({tick, cell.byteIndex});
      }
      sequence.length += pattern.length;
    }
    sequence.highestByte = std::max(sequence.highestByte, pattern.highestByte);
  }
  model_.patternIndex[sequence.name] = static_cast<int>(model_.patterns.size());
  model_.patterns.push_back(std::move(sequence));
}

// Turns each filled cell of the grid into a Placement. It checks that the pattern suits the
// machine; overlaps and the fit within the rows are checked by the layout pass.
void StatementReader::ArrangeStatement(const Statement& statement) {
  std::vector<int> columns;
  for (size_t i = 1; i < statement.words.size(); ++i) {
    const Token& token = statement.words[i];
    const int machine = token.text == "master" ? 0 : FindMachine(token);
    if (machine < 0) {
      // An unusable machine keeps its place as -1, so the cells after it still line up. Its error
      // is given once here, and the cells in its column are skipped without a look at their names.
      columns.push_back(-1);
      continue;
    }
    if (!model_.machines[machine].HasRows()) {
      Error(token.where, "machine '" + token.text + "' has no rows to play patterns on");
      columns.push_back(-1);
      continue;
    }
    columns.push_back(machine);
  }
  if (columns.empty()) {
    Error(statement.where(), "expected 'arrange MACHINE...' followed by lines 'POSITION PATTERN...'");
    return;
  }
  std::string machineList;
  for (size_t i = 1; i < statement.words.size(); ++i) machineList += (i > 1 ? " " : "") + statement.words[i].text;
  for (const std::vector<Token>& line : statement.grid) {
    int64_t start = 0;
    // Grid lines always hold at least one token, so line[0] exists and the size minus one below
    // cannot wrap around.
    if (!Position(line[0], 0, kMaxRows, "position", &start)) continue;
    if (line.size() - 1 != columns.size()) {
      // Cells shifted by a missing or extra one would land on the wrong
      // machines; one error for the row says what it should hold.
      Error(line[0].where, "this row has " + std::to_string(line.size() - 1) + " cell" +
                               (line.size() == 2 ? "" : "s") + " after its position, the arrangement " +
                               std::to_string(columns.size()) + " (" + machineList +
                               "); write '.' for a machine that plays nothing new");
      continue;
    }
    for (size_t c = 1; c < line.size(); ++c) {
      const Token& cell = line[c];
      if (IsEmptyCell(cell.text) || columns[c - 1] < 0) continue;
      const int machine = columns[c - 1];
      int index = 0;
      int64_t repeat = 1;
      if (!PatternReference(cell, &index, &repeat)) continue;
      const PatternDecl& pattern = model_.patterns[index];
      const std::string& name = pattern.name;
      const MachineDecl& target = model_.machines[machine];
      const MachineDecl& home = model_.machines[pattern.machine];
      if (target.type != home.type) {
        Error(cell.where, "pattern '" + name + "' is written for " + TypeKeyword(home.type) + " '" + home.name +
                              "' and cannot play on " + TypeKeyword(target.type) + " '" + target.name + "'");
        continue;
      }
      // Machines of one type can differ in tracks and so in row length. Bytes count from 0, so the
      // highest one must be below rowLength; a pattern without values has -1 and fits anywhere.
      if (pattern.highestByte >= target.rowLength) {
        Error(cell.where, "pattern '" + name + "' writes a note column that " + target.name + " (" +
                              std::to_string(target.tracks) + " tracks) does not have");
        continue;
      }
      // The repeat is kept as a number, not expanded: start 96, length 32 and repeat 3 end at 96 +
      // 32 * 3 = 192.
      model_.placements.push_back(Placement{machine, index, start, repeat, cell.where});
    }
  }
}

}  // namespace kzt::song::reader
