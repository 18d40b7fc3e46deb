#include "song/statements.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/module_format.h"
#include "song/vocabulary.h"

namespace kzt::song {
namespace {

struct Option {
  const Token* key;
  const Token* value;
};

size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// " (did you mean 'x'?)" for the closest candidate within two edits, or "".
template <class Names>
std::string Suggestion(std::string_view wrong, const Names& names) {
  std::string best;
  size_t bestDistance = 3;
  for (const auto& name : names) {
    const size_t d = Distance(wrong, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) {
    names.push_back(column.name);
    if (column.name == "note1") names.push_back("note");
  }
  return names;
}

bool IsEmptyCell(std::string_view text) {
  if (text.empty()) return false;
  const char mark = text[0];
  if (mark != '.' && mark != '-') return false;
  return text.find_first_not_of(mark) == std::string_view::npos;
}

// Reads the statements of a song into the model, one kind of statement after
// another, so that a statement may name what a later line declares.
class StatementReader {
 public:
  StatementReader(SongModel& model, std::vector<Diagnostic>* problems) : model_(model), problems_(problems) {}

  void Read(const std::vector<Statement>& statements);

 private:
  void Error(Location where, std::string message) {
    problems_->push_back(Diagnostic{where, std::move(message)});
  }

  // key = value pairs of words[from..].
  std::vector<Option> Options(const std::vector<Token>& words, size_t from);
  bool Integer(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value);
  // A place on the timeline or a length: N bars, N+T (bars and ticks) or @T.
  bool Position(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* ticks);
  bool PositionText(std::string_view text, const Location& where, int64_t* ticks);
  int FindMachine(const Token& token);
  bool ParseCell(const MachineDecl& machine, const Column& column, const Token& token, bool* empty, uint8_t* value);

  void SongStatement(const Statement& statement);
  void MachineStatement(const Statement& statement);
  void PatternStatement(const Statement& statement);
  void SequenceStatement(const Statement& statement);
  // NAME or NAME*COUNT naming a pattern; false (reported) when unknown.
  bool PatternReference(const Token& token, int* pattern, int64_t* repeat);
  bool DefinePattern(const Token& name);
  void RouteStatement(const Statement& statement);
  void OrderStatement(const Statement& statement);
  void ArrangeStatement(const Statement& statement);
  void SetStatement(const Statement& statement);

  SongModel& model_;
  std::vector<Diagnostic>* problems_;
  // Every name a pattern or sequence statement defines, with its line.
  std::unordered_map<std::string, int> declaredPatterns_;
};

void StatementReader::Read(const std::vector<Statement>& statements) {
  MachineDecl master;
  master.name = "master";
  master.type = kMaster;
  master.columns = ColumnsFor(kMaster, 0);
  master.rowLength = kMasterRowLength;
  model_.machines.push_back(master);
  model_.machineIndex["master"] = 0;

  for (const Statement& s : statements) {
    if (s.keyword() == "song") SongStatement(s);
  }
  if (!model_.songGiven) Error(Location{1, 1}, "the song needs a 'song bpm=... tpb=... length=...' statement");
  for (const Statement& s : statements) {
    if (s.keyword() == "machine") MachineStatement(s);
  }
  for (const Statement& s : statements) {
    if ((s.keyword() == "pattern" || s.keyword() == "sequence") && s.words.size() > 1) {
      declaredPatterns_.emplace(s.words[1].text, s.words[1].where.line);
    }
  }
  for (const Statement& s : statements) {
    if (s.keyword() == "pattern") PatternStatement(s);
    if (s.keyword() == "sequence") SequenceStatement(s);
  }
  for (const Statement& s : statements) {
    const std::string& k = s.keyword();
    if (k == "route") RouteStatement(s);
    else if (k == "order") OrderStatement(s);
    else if (k == "arrange") ArrangeStatement(s);
    else if (k == "set") SetStatement(s);
    else if (k != "pattern" && k != "sequence" && !s.grid.empty()) Error(s.grid[0][0].where, "unexpected line");
  }
}

std::vector<Option> StatementReader::Options(const std::vector<Token>& words, size_t from) {
  std::vector<Option> options;
  for (size_t i = from; i < words.size(); i += 3) {
    const Token& key = words[i];
    if (i + 1 >= words.size() || words[i + 1].text != "=") {
      Error(key.where, "expected NAME=VALUE, found '" + key.text + "'");
      break;
    }
    if (i + 2 >= words.size()) {
      Error(words[i + 1].where, "'" + key.text + "=' needs a value");
      break;
    }
    options.push_back(Option{&key, &words[i + 2]});
  }
  return options;
}

bool StatementReader::Integer(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value) {
  int64_t v = 0;
  if (!ParseInteger(token.text, &v)) {
    Error(token.where, what + " must be a number, found '" + token.text + "'");
    return false;
  }
  if (v < min || v > max) {
    Error(token.where, what + " must be " + std::to_string(min) + ".." + std::to_string(max) + ", found " + token.text);
    return false;
  }
  *value = v;
  return true;
}

bool StatementReader::PositionText(std::string_view text, const Location& where, int64_t* ticks) {
  int64_t value = 0;
  if (!text.empty() && text[0] == '@') {
    if (!ParseInteger(text.substr(1), &value)) {
      Error(where, "'" + std::string(text) + "' is not a tick position (@TICKS)");
      return false;
    }
    *ticks = value;
    return true;
  }
  const size_t plus = text.find('+');
  int64_t bars = 0, extra = 0;
  const std::string_view barText = text.substr(0, plus);
  if (barText.empty() || barText[0] == '-' || !ParseInteger(barText, &bars) ||
      (plus != std::string_view::npos &&
       (text.size() == plus + 1 || text[plus + 1] == '-' || !ParseInteger(text.substr(plus + 1), &extra)))) {
    Error(where, "'" + std::string(text) + "' is not a position (BAR, BAR+TICKS or @TICKS)");
    return false;
  }
  *ticks = bars * model_.barTicks + extra;
  return true;
}

bool StatementReader::Position(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* ticks) {
  int64_t value = 0;
  if (!PositionText(token.text, token.where, &value)) return false;
  if (value < min || value > max) {
    Error(token.where, what + " " + token.text + " is tick " + std::to_string(value) + ", outside " +
                           std::to_string(min) + ".." + std::to_string(max));
    return false;
  }
  *ticks = value;
  return true;
}

int StatementReader::FindMachine(const Token& token) {
  const auto it = model_.machineIndex.find(token.text);
  if (it == model_.machineIndex.end()) {
    std::vector<std::string> names;
    for (const MachineDecl& machine : model_.machines) names.push_back(machine.name);
    Error(token.where, "unknown machine '" + token.text + "'" + Suggestion(token.text, names));
    return -1;
  }
  return it->second;
}

bool StatementReader::ParseCell(const MachineDecl& machine, const Column& column, const Token& token, bool* empty,
                         uint8_t* value) {
  const std::string& text = token.text;
  *empty = IsEmptyCell(text);
  if (*empty) {
    *value = EmptyValue(column.kind);
    return true;
  }
  int64_t number = 0;
  const bool isNumber = ParseInteger(text, &number);
  switch (column.kind) {
    case ColumnKind::kNote:
      if (text == "off") {
        *value = 255;
        return true;
      }
      if (ParseNoteName(text, value)) return true;
      if (isNumber && number >= 0 && number <= 254) {
        *value = static_cast<uint8_t>(number);
        return true;
      }
      Error(token.where, "'" + text + "' is not a note (like C-4, F#5, Bb3, off, or a note byte 1..254)");
      return false;
    case ColumnKind::kTrigger:
      if (text == "keep") {
        *value = 255;
        return true;
      }
      if (isNumber && number >= 0 && number <= 254) {
        *value = static_cast<uint8_t>(number);
        return true;
      }
      Error(token.where, column.name + " takes a trigger level 1..254 (0 or empty: none, keep: leave pending), found '" +
                             text + "'");
      return false;
    case ColumnKind::kParam:
      if (ParseValueName(column.values, text, value)) return true;
      if (!isNumber) {
        std::string hint;
        if (column.values == ValueNames::kWave) hint = " or sine, square, saw, noise, triangle, silence";
        if (column.values == ValueNames::kFilterMode) hint = " or bypass, lp, hp, bp, notch";
        Error(token.where, column.name + " takes a value 0..254" + hint + ", found '" + text + "'");
        return false;
      }
      if (number < 0 || number > 254) {
        Error(token.where, column.name + " value " + text + " is outside 0..254" +
                               (number == 255 ? " (255 means no change: leave the cell empty)" : ""));
        return false;
      }
      if (machine.type == kMaster && column.name != "volume" && number == 0) {
        Error(token.where, "a master " + column.name + " of 0 would stop time; use 1..254");
        return false;
      }
      *value = static_cast<uint8_t>(number);
      return true;
  }
  return false;
}

void StatementReader::SongStatement(const Statement& statement) {
  if (model_.songGiven) {
    Error(statement.where(), "a second 'song' statement (the first is on line " +
                                 std::to_string(model_.songWhere.line) + ")");
    return;
  }
  model_.songGiven = true;
  model_.songWhere = statement.where();
  const Token* lengthToken = nullptr;
  bool barGiven = false, bpmGiven = false, tpbGiven = false;
  for (const Option& option : Options(statement.words, 1)) {
    const std::string& key = option.key->text;
    int64_t v = 0;
    if (key == "bpm") {
      bpmGiven = true;
      if (Integer(*option.value, 1, 255, "bpm", &v)) model_.bpm = static_cast<int>(v);
    } else if (key == "tpb") {
      tpbGiven = true;
      if (Integer(*option.value, 1, 255, "tpb", &v)) model_.tpb = static_cast<int>(v);
    } else if (key == "bar") {
      barGiven = true;
      if (Integer(*option.value, 1, kMaxTick, "bar (ticks per bar)", &v)) model_.barTicks = v;
    } else if (key == "length") {
      lengthToken = option.value;
    } else {
      Error(option.key->where, "unknown song setting '" + key + "' (bpm, tpb, bar, length)");
    }
  }
  if (!bpmGiven) Error(statement.where(), "the song needs bpm=1..255");
  if (!tpbGiven) Error(statement.where(), "the song needs tpb=1..255");
  if (!barGiven) model_.barTicks = 4 * static_cast<int64_t>(model_.tpb);
  if (model_.bpm * model_.tpb < 30) {
    Error(statement.where(), "bpm x tpb is " + std::to_string(model_.bpm * model_.tpb) +
                                 ": a tick would last more than 88200 frames (needs at least 30)");
  }
  if (!lengthToken) {
    Error(statement.where(), "the song needs length=BARS (or @TICKS)");
    return;
  }
  int64_t length = 0;
  if (Position(*lengthToken, INT32_MIN, INT32_MAX, "length", &length)) model_.songLength = length;
}

void StatementReader::MachineStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 3) {
    Error(statement.where(), "expected 'machine NAME TYPE [tracks=N] [window=FROM..TO] [rows=N]'");
    return;
  }
  const Token& name = words[1];
  MachineDecl machine;
  machine.name = name.text;
  machine.where = name.where;
  if (!ParseType(words[2].text, &machine.type)) {
    Error(words[2].where, "unknown machine type '" + words[2].text +
                              "' (DrumSynth, MonoSynth, PolySynth, Distortion, Filter, StereoDelay, Chorus, "
                              "Equalizer, or a type number)");
    return;
  }
  const bool isMaster = machine.type == kMaster;
  if (isMaster != (name.text == "master")) {
    Error(name.where, isMaster ? "the master track is named 'master'"
                               : "'master' names the master track, which has type Master");
    return;
  }
  if (!IsIdentifier(name.text) || IsKeyword(name.text)) {
    Error(name.where, "'" + name.text + "' cannot name a machine (letters, digits and '_', not a keyword)");
    return;
  }
  if (model_.machineIndex.count(name.text) && (!isMaster || model_.machines[0].where.line != 0)) {
    Error(name.where, "machine '" + name.text + "' is declared twice (first on line " +
                          std::to_string(model_.machines[model_.machineIndex[name.text]].where.line) + ")");
    return;
  }
  if (!isMaster && static_cast<int>(model_.machines.size()) >= kMaxMachines) {
    Error(name.where, "a song holds at most 255 machines, the master included");
    return;
  }
  // Tracks: every record carries a track byte. The PolySynth has one note
  // column per track; any other type only stores the byte.
  machine.tracks = HasMachineRecord(machine.type) && FindMachineType(machine.type)->trackBytes > 0 ? 1 : 0;
  for (const Option& option : Options(words, 3)) {
    const std::string& key = option.key->text;
    int64_t v = 0;
    if (key == "tracks") {
      if (!HasMachineRecord(machine.type)) {
        Error(option.key->where, TypeKeyword(machine.type) + " has no tracks");
      } else if (Integer(*option.value, 0, machine.type == kPolySynth ? kMaxTrackCount : 255, "tracks", &v)) {
        machine.tracks = static_cast<int>(v);
      }
    } else if (key == "window") {
      if (!HasMachineRecord(machine.type)) {
        Error(option.key->where, "only a machine with a record has a window");
        continue;
      }
      // "never:FROM..TO" stores a window that ends before it starts, which
      // keeps the machine silent; written plainly that is a mistake.
      std::string text = option.value->text;
      const bool never = text.rfind(kNeverWindow, 0) == 0;
      const int skipped = never ? static_cast<int>(kNeverWindow.size()) : 0;
      text.erase(0, static_cast<size_t>(skipped));
      const size_t dots = text.find("..");
      if (dots == std::string::npos) {
        Error(option.value->where, "a window is FROM..TO, found '" + option.value->text + "'");
        continue;
      }
      const Location where{option.value->where.line, option.value->where.column + skipped};
      Token from{text.substr(0, dots), where};
      Token to{text.substr(dots + 2), Location{where.line, where.column + static_cast<int>(dots) + 2}};
      int64_t a = 0, b = 0;
      if (Position(from, 0, kMaxTick, "window start", &a) && Position(to, 0, kMaxTick, "window end", &b)) {
        if (b < a && !never) {
          Error(option.value->where, "window " + text + " ends (tick " + std::to_string(b) + ") before it starts (tick " +
                                         std::to_string(a) + "), so '" + name.text +
                                         "' would never play; write FROM..TO with FROM first");
          continue;
        }
        if (b >= a && never) {
          Error(option.value->where, "window " + text + " is open from tick " + std::to_string(a) + " to " +
                                         std::to_string(b) + "; '" + std::string(kNeverWindow) +
                                         "' is only for a window that ends before it starts");
          continue;
        }
        machine.startTick = static_cast<int>(a);
        machine.endTick = static_cast<int>(b);
      }
    } else if (key == "rows") {
      if (!machine.HasRows()) {
        Error(option.key->where, "a machine of type " + TypeKeyword(machine.type) + " has no rows");
      } else if (Integer(*option.value, 0, kMaxRows, "rows", &v)) {
        machine.rows = v;
      }
    } else {
      Error(option.key->where, "unknown machine setting '" + key + "' (tracks, window, rows)");
    }
  }
  machine.columns = ColumnsFor(machine.type, machine.tracks);
  machine.rowLength = isMaster ? kMasterRowLength : RowLength(machine.type, machine.tracks);
  if (isMaster) {
    model_.machines[0] = std::move(machine);
    return;
  }
  model_.machineIndex[machine.name] = static_cast<int>(model_.machines.size());
  model_.machines.push_back(std::move(machine));
}

void StatementReader::PatternStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 4 || words[2].text != "for") {
    Error(statement.where(), "expected 'pattern NAME for MACHINE [step=TICKS] [length=BARS|@TICKS]'");
    return;
  }
  const Token& name = words[1];
  if (!DefinePattern(name)) return;
  const int machineIndex = FindMachine(words[3]);
  if (machineIndex < 0) return;
  const MachineDecl& machine = model_.machines[machineIndex];
  if (!machine.HasRows()) {
    Error(words[3].where, "machine '" + machine.name + "' has no rows to play a pattern on");
    return;
  }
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
  for (const Token& columnName : statement.grid[0]) {
    const Column* column = FindColumn(machine.columns, columnName.text);
    if (!column) {
      Error(columnName.where, TypeKeyword(machine.type) + " '" + machine.name + "' has no column '" +
                                  columnName.text + "'" + Suggestion(columnName.text, ColumnNames(machine.columns)));
      return;
    }
    for (const Column* other : columns) {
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
    if (cells.size() > columns.size()) {
      Error(cells[columns.size()].where, "this line has " + std::to_string(cells.size()) + " cells, the pattern " +
                                             std::to_string(columns.size()) + " columns");
      continue;
    }
    const int64_t tick = line * step;
    if (tick >= kMaxRows) break;
    for (size_t c = 0; c < cells.size(); ++c) {
      bool empty = false;
      uint8_t value = 0;
      if (!ParseCell(machine, *columns[c], cells[c], &empty, &value) || empty) continue;
      pattern.cells.push_back(CellWrite{static_cast<int>(tick), columns[c]->byteIndex, value});
      pattern.used.insert({static_cast<int>(tick), columns[c]->byteIndex});
      pattern.highestByte = std::max(pattern.highestByte, columns[c]->byteIndex);
    }
  }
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
  model_.patternIndex[pattern.name] = static_cast<int>(model_.patterns.size());
  model_.patterns.push_back(std::move(pattern));
}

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

bool StatementReader::PatternReference(const Token& token, int* pattern, int64_t* repeat) {
  std::string name = token.text;
  *repeat = 1;
  const size_t star = name.find('*');
  if (star != std::string::npos) {
    const Token count{name.substr(star + 1), Location{token.where.line, token.where.column + static_cast<int>(star) + 1}};
    if (!Integer(count, 1, kMaxRows, "repeat count", repeat)) return false;
    name.resize(star);
  }
  const auto it = model_.patternIndex.find(name);
  const auto declared = declaredPatterns_.find(name);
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
    if (i == 3) {
      sequence.machine = pattern.machine;
    } else if (model_.machines[pattern.machine].type != model_.machines[sequence.machine].type) {
      Error(words[i].where, "pattern '" + pattern.name + "' is written for " +
                                TypeKeyword(model_.machines[pattern.machine].type) + ", the sequence for " +
                                TypeKeyword(model_.machines[sequence.machine].type));
      return;
    }
    for (int64_t k = 0; k < repeat; ++k) {
      if (sequence.length + pattern.length > kMaxRows) {
        Error(words[i].where, "sequence '" + name.text + "' would be longer than 65535 ticks");
        return;
      }
      for (const CellWrite& cell : pattern.cells) {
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

void StatementReader::RouteStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  size_t i = 1;
  if (words.size() < 4) {
    Error(statement.where(), "expected 'route FROM -> TO [AMOUNT] [-> TO [AMOUNT]]...'");
    return;
  }
  int source = FindMachine(words[i]);
  ++i;
  bool any = false;
  while (i < words.size()) {
    if (words[i].text != "->") {
      Error(words[i].where, "expected '->', found '" + words[i].text + "'");
      return;
    }
    if (i + 1 >= words.size()) {
      Error(words[i].where, "'->' needs a machine after it");
      return;
    }
    const Token& to = words[i + 1];
    const int destination = FindMachine(to);
    i += 2;
    int64_t amount = 255;
    if (i < words.size() && words[i].text != "->") {
      if (!Integer(words[i], 0, 255, "route amount", &amount)) amount = 255;
      ++i;
    }
    if (source >= 0 && destination >= 0) {
      if (static_cast<int>(model_.routes.size()) >= kMaxConnections) {
        Error(to.where, "a song holds at most 255 routes");
        return;
      }
      model_.routes.push_back(Route{source, destination, static_cast<int>(amount), to.where});
    }
    any = true;
    source = destination;
  }
  if (!any) Error(statement.where(), "a route needs '-> TO'");
}

void StatementReader::OrderStatement(const Statement& statement) {
  size_t i = 1;
  if (i < statement.words.size() && statement.words[i].text == "raw") {
    if (model_.orderGiven) {
      Error(statement.words[i].where, "'raw' belongs on the first order line");
    } else {
      model_.orderRaw = true;
    }
    ++i;
  }
  if (!model_.orderGiven) model_.orderWhere = statement.where();
  model_.orderGiven = true;
  for (; i < statement.words.size(); ++i) {
    const Token& token = statement.words[i];
    if (token.text == "master") {
      model_.order.push_back({0, token.where});
      continue;
    }
    const int machine = FindMachine(token);
    if (machine >= 0) model_.order.push_back({machine, token.where});
  }
}

void StatementReader::ArrangeStatement(const Statement& statement) {
  std::vector<int> columns;
  for (size_t i = 1; i < statement.words.size(); ++i) {
    const Token& token = statement.words[i];
    const int machine = token.text == "master" ? 0 : FindMachine(token);
    if (machine < 0) {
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
      if (pattern.highestByte >= target.rowLength) {
        Error(cell.where, "pattern '" + name + "' writes a note column that " + target.name + " (" +
                              std::to_string(target.tracks) + " tracks) does not have");
        continue;
      }
      model_.placements.push_back(Placement{machine, index, start, repeat, cell.where});
    }
  }
}

void StatementReader::SetStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 3) {
    Error(statement.where(), "expected 'set MACHINE [POSITION] NAME=VALUE...'");
    return;
  }
  const int machineIndex = words[1].text == "master" ? 0 : FindMachine(words[1]);
  if (machineIndex < 0) return;
  const MachineDecl& machine = model_.machines[machineIndex];
  if (!machine.HasRows()) {
    Error(words[1].where, "machine '" + machine.name + "' has no rows to set");
    return;
  }
  size_t from = 2;
  int64_t row = 0;
  const char first = words[2].text[0];
  if (first == '@' || (first >= '0' && first <= '9')) {
    if (!Position(words[2], 0, kMaxRows - 1, "position", &row)) return;
    from = 3;
  }
  for (const Option& option : Options(words, from)) {
    const Column* column = FindColumn(machine.columns, option.key->text);
    if (!column) {
      Error(option.key->where, TypeKeyword(machine.type) + " '" + machine.name + "' has no column '" +
                                   option.key->text + "'" + Suggestion(option.key->text, ColumnNames(machine.columns)));
      continue;
    }
    bool empty = false;
    uint8_t value = 0;
    if (!ParseCell(machine, *column, *option.value, &empty, &value)) continue;
    if (empty) {
      Error(option.value->where, "nothing to set: give " + column->name + " a value");
      continue;
    }
    const auto key = std::make_tuple(machineIndex, row, column->byteIndex);
    const auto it = model_.setAt.find(key);
    if (it != model_.setAt.end()) {
      Error(option.key->where, column->name + " of '" + machine.name + "' at tick " + std::to_string(row) +
                                   " is already set on line " + std::to_string(model_.sets[it->second].where.line));
      continue;
    }
    model_.setAt[key] = model_.sets.size();
    model_.sets.push_back(SetWrite{machineIndex, row, column->byteIndex, value, option.key->where});
  }
}

}  // namespace

void ReadStatements(const std::vector<Statement>& statements, SongModel* model, std::vector<Diagnostic>* problems) {
  StatementReader(*model, problems).Read(statements);
}

}  // namespace kzt::song
