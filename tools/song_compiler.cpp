/*
 * Turns the text of a song into the bytes of a module, or into a list of diagnostics in source
 * order. Statements are handled in passes by kind (header, machines, patterns with sequences, then
 * routes, order, arrangements and sets), so a machine may be used above the line that declares it,
 * while a sequence sees just the patterns written before it. The handlers collect declarations and
 * carry on after an error, so one run reports many mistakes. Row counts, overlaps and the machine
 * order are settled once everything is read, and rows are filled and the module built only when no
 * problem was recorded.
 */
#include "tools/song_compiler.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "engine/module_builder.h"
#include "engine/module_format.h"
#include "engine/module_validate.h"
#include "tools/song_format.h"

namespace kzt::song {
namespace {

// The master counts as one of them, so the highest index is 254 and fits the one byte an order
// entry has.
constexpr int kMaxMachines = 255;
// Counted per hop: 'route a -> b -> c' uses two.
constexpr int kMaxConnections = 255;
// Also the upper bound for a pattern's length, its step and a repeat count, so that products of
// these stay small in 64 bits.
constexpr int64_t kMaxRows = 65535;
constexpr int64_t kMaxTick = 65535;  // windows and row positions are 16-bit

struct MachineDecl {
  std::string name;
  Location where;
  int type = kMaster;
  int tracks = 0;
  int startTick = 0;
  int endTick = 65535;
  std::optional<int64_t> rows;  // rows= as written
  std::vector<Column> columns;
  // Bytes in one row of this machine; the stride with which FillRows addresses rows and the limit
  // for a pattern's highest byte.
  int rowLength = 0;
  int64_t rowCount = 0;  // decided once everything is read
  // Machines without rows can still be routed and ordered, but patterns, sets and rows= are
  // refused for them.
  bool HasRows() const { return type == kMaster || HasMachineRecord(type); }
};

// One written byte of a pattern. The tick counts from the pattern's start, and byteIndex is the
// offset inside a row, not the number of the column in the source.
struct CellWrite {
  int tick;
  int byteIndex;
  uint8_t value;
};

// A pattern or a sequence: SequenceStatement flattens its parts into this same form, so placing,
// checking and filling treat both alike. Another machine of the same type may play it too.
struct PatternDecl {
  std::string name;
  Location where;
  int machine = 0;  // the machine it is written for
  // At least 1 for every stored pattern, which CheckSets needs when it takes a remainder by it.
  int64_t length = 0;
  // Stays -1 when no cell is written, so such a pattern fits a machine of any row length.
  int highestByte = -1;
  std::vector<CellWrite> cells;        // the cells that are not empty
  std::set<std::pair<int, int>> used;  // (tick, byte) of those cells
};

// A pattern put on a machine's timeline. It covers the ticks from start up to, but not including,
// End: start 36, length 18 and repeat 2 give End 72, so the last tick is 71.
struct Placement {
  int machine;
  int pattern;
  int64_t start;
  int64_t repeat;
  Location where;
  int64_t End(const std::vector<PatternDecl>& patterns) const { return start + patterns[pattern].length * repeat; }
};

// One byte written by a 'set' statement; the row is a tick of the song, not relative to a pattern.
struct SetWrite {
  int machine;
  int64_t row;
  int byteIndex;
  uint8_t value;
  Location where;
};

// One hop between two machines, as indexes into machines_. The location is that of the
// destination's name, so an error in a chain points at the hop concerned.
struct Route {
  int source;
  int destination;
  int amount;
  Location where;
};

// Points into the words of a statement and must not outlive them; Run keeps the statements until
// it returns.
struct Option {
  const Token* key;
  const Token* value;
};

// Parses a decimal integer with an optional leading '-'; false when the
// text is not one or has more than 12 digits.
bool ParseInteger(std::string_view text, int64_t* value) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  // Rejects a lone '-' as well. The digit limit rules out overflow here and in PositionText:
  // 999999999999 bars of 65535 ticks come to about 6.6e16, far below the 64-bit maximum.
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = negative ? -v : v;
  return true;
}

// Edit distance, for suggesting the name a typo was meant to be.
size_t Distance(std::string_view a, std::string_view b) {
  // One row of the edit table is enough: before pass i, row[j] is the distance between the first
  // i-1 characters of a and the first j of b, and the pass updates it in place. 'bas' against
  // 'bass' ends at 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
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
  // One more than the largest distance accepted. The strict comparison below keeps the first of
  // several equally close names, so the answer follows the order of the candidates.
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

// The names offered for a mistyped column. 'note' stands beside 'note1' so that 'nte' is answered
// with 'note', one edit away, instead of 'note1', two away.
std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) {
    names.push_back(column.name);
    if (column.name == "note1") names.push_back("note");
  }
  return names;
}

// True for a run of one mark of any length, such as '.', '...' or '--'. A mixture like '.-' is not
// empty, and '-5' goes on to be read as a number. Text without characters is not an empty cell
// either.
bool IsEmptyCell(std::string_view text) {
  if (text.empty()) return false;
  const char mark = text[0];
  if (mark != '.' && mark != '-') return false;
  return text.find_first_not_of(mark) == std::string_view::npos;
}

// Holds everything read from one song text. Run adds to the members without clearing them, so an
// object serves for a single run.
class Compiler {
 public:
  explicit Compiler(std::vector<Diagnostic>* errors) : errors_(errors) {}

  bool Run(std::string_view text, CompiledSong* song);

 private:
  void Error(Location where, std::string message) {
    problems_.push_back(Diagnostic{where, std::move(message)});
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
  // Checks that the name may be used but does not register it. The caller adds the pattern once it
  // is complete, so one given up halfway stays unknown to later references.
  bool DefinePattern(const Token& name);
  void RouteStatement(const Statement& statement);
  void OrderStatement(const Statement& statement);
  void ArrangeStatement(const Statement& statement);
  void SetStatement(const Statement& statement);

  void DecideRowCounts();
  void CheckPlacements();
  void CheckSets();
  std::vector<uint8_t> FillRows(int machine);
  void CheckMasterTempo(const std::vector<uint8_t>& rows);
  Location OriginOf(int machine, int64_t row, int byteIndex);
  bool DeriveOrder(std::vector<uint8_t>* order);
  bool CheckExplicitOrder(std::vector<uint8_t>* order);

  std::vector<Diagnostic>* errors_;
  // Kept apart from errors_ so that Run can test for problems of this text alone and sort them
  // before handing them over.
  std::vector<Diagnostic> problems_;

  // Header.
  const Statement* songStatement_ = nullptr;
  // Starting values that let the later checks go on after a faulty header; a song that leaves out
  // bpm or tpb is still rejected.
  int bpm_ = 130, tpb_ = 9;
  // Needed to convert any position given in bars, which is why Run reads the song statement before
  // all others.
  int64_t barTicks_ = 36;
  int64_t songLength_ = 0;

  // Index 0 is the master. Patterns, placements, sets, routes and the order refer to machines by
  // index, and the module gets them in this sequence, so entries must not be moved or removed.
  std::vector<MachineDecl> machines_;
  std::unordered_map<std::string, int> machineIndex_;
  std::vector<PatternDecl> patterns_;
  std::unordered_map<std::string, int> patternIndex_;
  std::vector<Placement> placements_;
  std::vector<SetWrite> sets_;
  // Finds two sets of the same byte and lets OriginOf trace a byte back to its line.
  std::map<std::tuple<int, int64_t, int>, size_t> setAt_;  // (machine, row, byte) -> index in sets_
  std::vector<Route> routes_;
  bool orderGiven_ = false;
  bool orderRaw_ = false;
  Location orderWhere_;
  // Machine index and place of each entry, collected across all order lines.
  std::vector<std::pair<int, Location>> order_;
};

// Reads the words three at a time. The first malformed pair ends the reading, since the words
// after it can no longer be split reliably; the pairs before it are still returned and handled.
std::vector<Option> Compiler::Options(const std::vector<Token>& words, size_t from) {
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

// The bounds are inclusive. On failure *value keeps what the caller put there, so a default
// survives: after a bad 'step=x' the step stays 1 and the rest of the pattern is still checked.
bool Compiler::Integer(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value) {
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

// Converts without checking a range. With 36 ticks per bar, '2' is tick 72, and both '2+6' and
// '@78' are tick 78. The part after '+' may exceed a bar: '1+40' is tick 76.
bool Compiler::PositionText(std::string_view text, const Location& where, int64_t* ticks) {
  int64_t value = 0;
  // The tick form lets a minus sign through, so a negative position reaches the range check in
  // Position; the bar form refuses it here.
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
  // Without a '+', plus is npos and this takes the whole text.
  const std::string_view barText = text.substr(0, plus);
  // ParseInteger accepts a leading '-', so both parts are tested for it first; otherwise '2+-3'
  // would count backwards from bar 2.
  if (barText.empty() || barText[0] == '-' || !ParseInteger(barText, &bars) ||
      (plus != std::string_view::npos &&
       (text.size() == plus + 1 || text[plus + 1] == '-' || !ParseInteger(text.substr(plus + 1), &extra)))) {
    Error(where, "'" + std::string(text) + "' is not a position (BAR, BAR+TICKS or @TICKS)");
    return false;
  }
  *ticks = bars * barTicks_ + extra;
  return true;
}

bool Compiler::Position(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* ticks) {
  int64_t value = 0;
  if (!PositionText(token.text, token.where, &value)) return false;
  // The range is checked in ticks after the conversion, and the message shows the resulting tick,
  // because '40+3' alone does not tell why it lies outside.
  if (value < min || value > max) {
    Error(token.where, what + " " + token.text + " is tick " + std::to_string(value) + ", outside " +
                           std::to_string(min) + ".." + std::to_string(max));
    return false;
  }
  *ticks = value;
  return true;
}

// Returns the index in machines_, or -1 after reporting. A machine whose declaration was given up
// is unknown here as well, so its uses are reported too.
int Compiler::FindMachine(const Token& token) {
  const auto it = machineIndex_.find(token.text);
  if (it == machineIndex_.end()) {
    std::vector<std::string> names;
    for (const MachineDecl& machine : machines_) names.push_back(machine.name);
    Error(token.where, "unknown machine '" + token.text + "'" + Suggestion(token.text, names));
    return -1;
  }
  return it->second;
}

// Returns false only after reporting. An empty cell is a success with *empty set, and the caller
// decides what that means: a pattern skips it, while 'set' refuses it.
bool Compiler::ParseCell(const MachineDecl& machine, const Column& column, const Token& token, bool* empty,
                         uint8_t* value) {
  const std::string& text = token.text;
  *empty = IsEmptyCell(text);
  if (*empty) {
    *value = EmptyValue(column.kind);
    return true;
  }
  int64_t number = 0;
  // Not being a number is no error yet, as the text may be a name that this kind of column
  // accepts.
  const bool isNumber = ParseInteger(text, &number);
  switch (column.kind) {
    case ColumnKind::kNote:
      if (text == "off") {
        *value = 255;
        return true;
      }
      if (ParseNoteName(text, value)) return true;
      // A plain 255 is refused because that byte is the note off, which has to be written 'off'.
      if (isNumber && number >= 0 && number <= 254) {
        *value = static_cast<uint8_t>(number);
        return true;
      }
      Error(token.where, "'" + text + "' is not a note (like C-4, F#5, Bb3, off, or a note byte 1..254)");
      return false;
    case ColumnKind::kTrigger:
      // 255 has a meaning of its own in a trigger column and is reached by this word alone, not as
      // a number.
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
      // Names go first, so a text that names a value of this column is never read as a number.
      if (ParseValueName(column.values, text, value)) return true;
      if (!isNumber) {
        std::string hint;
        if (column.values == ValueNames::kWave) hint = " or sine, square, saw, noise, triangle, silence";
        if (column.values == ValueNames::kFilterMode) hint = " or bypass, lp, hp, bp, notch";
        Error(token.where, column.name + " takes a value 0..254" + hint + ", found '" + text + "'");
        return false;
      }
      // 255 cannot be a value, since in the finished rows it marks a cell that changes nothing.
      if (number < 0 || number > 254) {
        Error(token.where, column.name + " value " + text + " is outside 0..254" +
                               (number == 255 ? " (255 means no change: leave the cell empty)" : ""));
        return false;
      }
      // The master's other two columns are tpb and bpm, and both divide the length of a tick; zero
      // is fine for the volume.
      if (machine.type == kMaster && column.name != "volume" && number == 0) {
        Error(token.where, "a master " + column.name + " of 0 would stop time; use 1..254");
        return false;
      }
      *value = static_cast<uint8_t>(number);
      return true;
  }
  return false;
}

void Compiler::SongStatement(const Statement& statement) {
  if (songStatement_) {
    Error(statement.where(), "a second 'song' statement (the first is on line " +
                                 std::to_string(songStatement_->where().line) + ")");
    return;
  }
  // Set before the settings are checked, so a faulty header is not reported as missing on top. The
  // pointer leads into Run's list of statements.
  songStatement_ = &statement;
  // Converted after the loop, because a length in bars depends on bar= or tpb=, which may follow
  // it on the same line.
  const Token* lengthToken = nullptr;
  bool barGiven = false, bpmGiven = false, tpbGiven = false;
  for (const Option& option : Options(statement.words, 1)) {
    const std::string& key = option.key->text;
    int64_t v = 0;
    if (key == "bpm") {
      // Noted even when the value turns out bad, so that one mistake does not also produce the
      // message about a missing bpm.
      bpmGiven = true;
      if (Integer(*option.value, 1, 255, "bpm", &v)) bpm_ = static_cast<int>(v);
    } else if (key == "tpb") {
      tpbGiven = true;
      if (Integer(*option.value, 1, 255, "tpb", &v)) tpb_ = static_cast<int>(v);
    } else if (key == "bar") {
      barGiven = true;
      if (Integer(*option.value, 1, kMaxTick, "bar (ticks per bar)", &v)) barTicks_ = v;
    } else if (key == "length") {
      lengthToken = option.value;
    } else {
      Error(option.key->where, "unknown song setting '" + key + "' (bpm, tpb, bar, length)");
    }
  }
  if (!bpmGiven) Error(statement.where(), "the song needs bpm=1..255");
  if (!tpbGiven) Error(statement.where(), "the song needs tpb=1..255");
  // Four beats to the bar: tpb=9 gives 36 ticks. It runs after the loop, so tpb= may stand
  // anywhere on the line.
  if (!barGiven) barTicks_ = 4 * static_cast<int64_t>(tpb_);
  // The product decides how long a tick lasts: 5 x 6 = 30 just passes, 1 x 29 does not.
  if (bpm_ * tpb_ < 30) {
    Error(statement.where(), "bpm x tpb is " + std::to_string(bpm_ * tpb_) +
                                 ": a tick would last more than 88200 frames (needs at least 30)");
  }
  if (!lengthToken) {
    Error(statement.where(), "the song needs length=BARS (or @TICKS)");
    return;
  }
  int64_t length = 0;
  // The bounds are those of the 32-bit length handed to ModuleBuilder. A negative @TICKS passes
  // here, and DecideRowCounts then counts it as 0.
  if (Position(*lengthToken, INT32_MIN, INT32_MAX, "length", &length)) songLength_ = length;
}

// Adds a machine, or replaces the master made by Run. A bad name or type gives it up, whereas a
// bad setting keeps its default and the machine is still added, so later references to it resolve.
void Compiler::MachineStatement(const Statement& statement) {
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
  // Name and type must agree, because other statements take the word 'master' to mean index 0
  // without looking at a type.
  if (isMaster != (name.text == "master")) {
    Error(name.where, isMaster ? "the master track is named 'master'"
                               : "'master' names the master track, which has type Master");
    return;
  }
  if (!IsIdentifier(name.text) || IsKeyword(name.text)) {
    Error(name.where, "'" + name.text + "' cannot name a machine (letters, digits and '_', not a keyword)");
    return;
  }
  // Run has already entered 'master' in the index, so finding it there is no proof of a second
  // declaration; a real line number on entry 0 is.
  if (machineIndex_.count(name.text) && (!isMaster || machines_[0].where.line != 0)) {
    Error(name.where, "machine '" + name.text + "' is declared twice (first on line " +
                          std::to_string(machines_[machineIndex_[name.text]].where.line) + ")");
    return;
  }
  if (!isMaster && static_cast<int>(machines_.size()) >= kMaxMachines) {
    Error(name.where, "a song holds at most 255 machines, the master included");
    return;
  }
  // Tracks: every record carries a track byte. The PolySynth has one note
  // column per track; any other type only stores the byte.
  machine.tracks = HasMachineRecord(machine.type) && ParamCountTable[machine.type].bytesPerTrack > 0 ? 1 : 0;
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
      const std::string& text = option.value->text;
      // The setting arrives as one token, so the window is split here.
      const size_t dots = text.find("..");
      if (dots == std::string::npos) {
        Error(option.value->where, "a window is FROM..TO, found '" + text + "'");
        continue;
      }
      // Each half becomes a token with its own place, so an error points at the right half: for
      // '4..8' in column 20, the end is reported in column 23.
      Token from{text.substr(0, dots), option.value->where};
      Token to{text.substr(dots + 2), Location{option.value->where.line, option.value->where.column + static_cast<int>(dots) + 2}};
      int64_t a = 0, b = 0;
      // Both ends must convert before either is stored, so a half-read window is never kept. The
      // upper bound makes the later casts to 16 bits lossless.
      if (Position(from, 0, kMaxTick, "window start", &a) && Position(to, 0, kMaxTick, "window end", &b)) {
        machine.startTick = static_cast<int>(a);
        machine.endTick = static_cast<int>(b);
      }
    } else if (key == "rows") {
      if (!machine.HasRows()) {
        Error(option.key->where, "a machine of type " + TypeKeyword(machine.type) + " has no rows");
      } else if (Integer(*option.value, 0, kMaxRows, "rows", &v)) {
        // rows=0 is a count of its own, distinct from a missing rows=, hence the optional.
        machine.rows = v;
      }
    } else {
      Error(option.key->where, "unknown machine setting '" + key + "' (tracks, window, rows)");
    }
  }
  // Must follow the settings: tracks= changes which columns exist and how long a row is.
  machine.columns = ColumnsFor(machine.type, machine.tracks);
  machine.rowLength = isMaster ? kMasterRowLength : RowLength(machine.type, machine.tracks);
  // Replaced in place, so index 0 and its entry in machineIndex_ stay valid.
  if (isMaster) {
    machines_[0] = std::move(machine);
    return;
  }
  machineIndex_[machine.name] = static_cast<int>(machines_.size());
  machines_.push_back(std::move(machine));
}

// The first grid line names the columns; each line after it is one step further on. Cells are
// stored sparsely, with their tick and byte, and FillRows spreads them over the song later.
void Compiler::PatternStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 4 || words[2].text != "for") {
    Error(statement.where(), "expected 'pattern NAME for MACHINE [step=TICKS] [length=BARS|@TICKS]'");
    return;
  }
  const Token& name = words[1];
  if (!DefinePattern(name)) return;
  const int machineIndex = FindMachine(words[3]);
  if (machineIndex < 0) return;
  const MachineDecl& machine = machines_[machineIndex];
  if (!machine.HasRows()) {
    Error(words[3].where, "machine '" + machine.name + "' has no rows to play a pattern on");
    return;
  }
  // -1 means no usable length was given, in which case the grid decides it.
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
  // Pointers into the machine's own columns; they hold because no machine is added during the
  // pattern pass.
  std::vector<const Column*> columns;
  for (const Token& columnName : statement.grid[0]) {
    const Column* column = FindColumn(machine.columns, columnName.text);
    if (!column) {
      Error(columnName.where, TypeKeyword(machine.type) + " '" + machine.name + "' has no column '" +
                                  columnName.text + "'" + Suggestion(columnName.text, ColumnNames(machine.columns)));
      return;
    }
    for (const Column* other : columns) {
      // Compared by byte and not by name, so two names for the same column count as a repetition.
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
    // A shorter line is fine: the columns it leaves out stay empty on that tick.
    if (cells.size() > columns.size()) {
      Error(cells[columns.size()].where, "this line has " + std::to_string(cells.size()) + " cells, the pattern " +
                                             std::to_string(columns.size()) + " columns");
      continue;
    }
    const int64_t tick = line * step;
    // Keeps the casts to int in range. Stopping here hides nothing, as a grid this long exceeds
    // 65535 ticks and is refused by one of the length checks below.
    if (tick >= kMaxRows) break;
    for (size_t c = 0; c < cells.size(); ++c) {
      bool empty = false;
      uint8_t value = 0;
      // Empty cells leave no trace in the pattern, which is what allows a 'set' to write a byte
      // that the pattern leaves open.
      if (!ParseCell(machine, *columns[c], cells[c], &empty, &value) || empty) continue;
      pattern.cells.push_back(CellWrite{static_cast<int>(tick), columns[c]->byteIndex, value});
      pattern.used.insert({static_cast<int>(tick), columns[c]->byteIndex});
      pattern.highestByte = std::max(pattern.highestByte, columns[c]->byteIndex);
    }
  }
  // The last line lasts a whole step too: 4 lines of 9 ticks make 36. A longer length= simply adds
  // ticks on which nothing is written.
  const int64_t gridLength = lines * step;
  if (length < 0) {
    if (lines == 0) {
      Error(statement.where(), "pattern '" + name.text + "' has no lines; write its steps or give length=");
      return;
    }
    // A length= has been held to the same limit by Position, so only the derived length needs this
    // test.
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
  // The index is taken before the pattern is appended and moved from; swapping these two lines
  // would point the name one entry too far and store it empty.
  patternIndex_[pattern.name] = static_cast<int>(patterns_.size());
  patterns_.push_back(std::move(pattern));
}

bool Compiler::DefinePattern(const Token& name) {
  if (!IsIdentifier(name.text) || IsKeyword(name.text)) {
    Error(name.where, "'" + name.text + "' cannot name a pattern (letters, digits and '_', not a keyword)");
    return false;
  }
  if (patternIndex_.count(name.text)) {
    Error(name.where, "pattern '" + name.text + "' is defined twice (first on line " +
                          std::to_string(patterns_[patternIndex_[name.text]].where.line) + ")");
    return false;
  }
  return true;
}

// 'riff*4' yields the pattern riff and repeat 4; without a '*' the repeat is 1. The count gets its
// own location, so a bad one is reported right after the star.
bool Compiler::PatternReference(const Token& token, int* pattern, int64_t* repeat) {
  std::string name = token.text;
  *repeat = 1;
  const size_t star = name.find('*');
  if (star != std::string::npos) {
    const Token count{name.substr(star + 1), Location{token.where.line, token.where.column + static_cast<int>(star) + 1}};
    if (!Integer(count, 1, kMaxRows, "repeat count", repeat)) return false;
    name.resize(star);
  }
  const auto it = patternIndex_.find(name);
  if (it == patternIndex_.end()) {
    std::vector<std::string> names;
    for (const PatternDecl& pattern : patterns_) names.push_back(pattern.name);
    Error(token.where, "unknown pattern '" + name + "'" + Suggestion(name, names));
    return false;
  }
  *pattern = it->second;
  return true;
}

// Copies the cells of its parts one after another, shifted to where each part begins. With a of 18
// ticks and b of 36, 'a*2 b' puts the cells of b at +36 and ends up 72 ticks long. The name is
// registered last, so a sequence cannot contain itself.
void Compiler::SequenceStatement(const Statement& statement) {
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
    const PatternDecl& pattern = patterns_[part];
    // The first part decides which machine the sequence is written for; the others need the same
    // type but may belong to another machine.
    if (i == 3) {
      sequence.machine = pattern.machine;
    } else if (machines_[pattern.machine].type != machines_[sequence.machine].type) {
      Error(words[i].where, "pattern '" + pattern.name + "' is written for " +
                                TypeKeyword(machines_[pattern.machine].type) + ", the sequence for " +
                                TypeKeyword(machines_[sequence.machine].type));
      return;
    }
    for (int64_t k = 0; k < repeat; ++k) {
      // Tested before each copy, so a huge repeat count stops at the limit instead of filling
      // memory first.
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
  patternIndex_[sequence.name] = static_cast<int>(patterns_.size());
  patterns_.push_back(std::move(sequence));
}

// A chain makes one route per arrow, with each destination feeding the next: 'route a -> b 128 ->
// master' gives a to b at 128 and b to the master at 255.
void Compiler::RouteStatement(const Statement& statement) {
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
    // An unknown machine gives -1 and then becomes the source of the next hop. Hops touching it
    // are dropped, but the rest of the chain is still read and checked.
    const int destination = FindMachine(to);
    i += 2;
    int64_t amount = 255;
    // Whatever follows a destination and is not an arrow is taken as its amount, so a forgotten
    // '->' is reported as a bad amount.
    if (i < words.size() && words[i].text != "->") {
      if (!Integer(words[i], 0, 255, "route amount", &amount)) amount = 255;
      ++i;
    }
    if (source >= 0 && destination >= 0) {
      if (static_cast<int>(routes_.size()) >= kMaxConnections) {
        Error(to.where, "a song holds at most 255 routes");
        return;
      }
      routes_.push_back(Route{source, destination, static_cast<int>(amount), to.where});
    }
    any = true;
    source = destination;
  }
  if (!any) Error(statement.where(), "a route needs '-> TO'");
}

// Several order lines add up to one list. 'raw' applies to the whole list, so it is accepted on
// the first line alone.
void Compiler::OrderStatement(const Statement& statement) {
  size_t i = 1;
  if (i < statement.words.size() && statement.words[i].text == "raw") {
    if (orderGiven_) {
      Error(statement.words[i].where, "'raw' belongs on the first order line");
    } else {
      orderRaw_ = true;
    }
    ++i;
  }
  // Errors about the list as a whole are reported at its first line.
  if (!orderGiven_) orderWhere_ = statement.where();
  orderGiven_ = true;
  for (; i < statement.words.size(); ++i) {
    const Token& token = statement.words[i];
    if (token.text == "master") {
      order_.push_back({0, token.where});
      continue;
    }
    const int machine = FindMachine(token);
    if (machine >= 0) order_.push_back({machine, token.where});
  }
}

// The heading names a machine for each column; every grid line starts with a position, followed by
// one cell per machine.
void Compiler::ArrangeStatement(const Statement& statement) {
  std::vector<int> columns;
  for (size_t i = 1; i < statement.words.size(); ++i) {
    const Token& token = statement.words[i];
    const int machine = token.text == "master" ? 0 : FindMachine(token);
    if (machine < 0) {
      // Holds the column's place, so the cells to its right still match their machines.
      columns.push_back(-1);
      continue;
    }
    if (!machines_[machine].HasRows()) {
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
  for (const std::vector<Token>& line : statement.grid) {
    int64_t start = 0;
    if (!Position(line[0], 0, kMaxRows, "position", &start)) continue;
    if (line.size() - 1 > columns.size()) {
      Error(line[columns.size() + 1].where, "this line has more cells than the arrangement has machines");
      continue;
    }
    for (size_t c = 1; c < line.size(); ++c) {
      const Token& cell = line[c];
      // Cells under a machine that was already reported are passed over, which avoids a follow-up
      // error on each line.
      if (IsEmptyCell(cell.text) || columns[c - 1] < 0) continue;
      const int machine = columns[c - 1];
      int index = 0;
      int64_t repeat = 1;
      if (!PatternReference(cell, &index, &repeat)) continue;
      const PatternDecl& pattern = patterns_[index];
      const std::string& name = pattern.name;
      const MachineDecl& target = machines_[machine];
      const MachineDecl& home = machines_[pattern.machine];
      if (target.type != home.type) {
        Error(cell.where, "pattern '" + name + "' is written for " + TypeKeyword(home.type) + " '" + home.name +
                              "' and cannot play on " + TypeKeyword(target.type) + " '" + target.name + "'");
        continue;
      }
      // Machines of one type can have different numbers of tracks, so a matching type is not
      // enough. A row of 10 bytes has bytes 0..9: highest byte 9 fits, 10 does not. What counts is
      // the cells written, not the columns named.
      if (pattern.highestByte >= target.rowLength) {
        Error(cell.where, "pattern '" + name + "' writes a note column that " + target.name + " (" +
                              std::to_string(target.tracks) + " tracks) does not have");
        continue;
      }
      placements_.push_back(Placement{machine, index, start, repeat, cell.where});
    }
  }
}

// Writes single bytes at one tick of a machine, at tick 0 when no position is given.
void Compiler::SetStatement(const Statement& statement) {
  const std::vector<Token>& words = statement.words;
  if (words.size() < 3) {
    Error(statement.where(), "expected 'set MACHINE [POSITION] NAME=VALUE...'");
    return;
  }
  const int machineIndex = words[1].text == "master" ? 0 : FindMachine(words[1]);
  if (machineIndex < 0) return;
  const MachineDecl& machine = machines_[machineIndex];
  if (!machine.HasRows()) {
    Error(words[1].where, "machine '" + machine.name + "' has no rows to set");
    return;
  }
  size_t from = 2;
  int64_t row = 0;
  const char first = words[2].text[0];
  // A digit or '@' in front marks a position; anything else is already the first NAME=VALUE.
  if (first == '@' || (first >= '0' && first <= '9')) {
    // A row index, not an end, so it stops one short of the row limit.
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
    // Keyed by byte, so setting one column under two names is found as well. The first write stays
    // and the later one is reported.
    const auto key = std::make_tuple(machineIndex, row, column->byteIndex);
    const auto it = setAt_.find(key);
    if (it != setAt_.end()) {
      Error(option.key->where, column->name + " of '" + machine.name + "' at tick " + std::to_string(row) +
                                   " is already set on line " + std::to_string(sets_[it->second].where.line));
      continue;
    }
    // The index of the entry appended on the next line.
    setAt_[key] = sets_.size();
    sets_.push_back(SetWrite{machineIndex, row, column->byteIndex, value, option.key->where});
  }
}

// Runs after all statements, because the number of rows can depend on every placement and set, and
// before the checks that compare against it.
void Compiler::DecideRowCounts() {
  // Per machine, the first row after the last one written: a placement ending at 72 and a set at
  // tick 80 give 81.
  std::vector<int64_t> lastEnd(machines_.size(), 0);
  for (const Placement& p : placements_) lastEnd[p.machine] = std::max(lastEnd[p.machine], p.End(patterns_));
  for (const SetWrite& s : sets_) lastEnd[s.machine] = std::max(lastEnd[s.machine], s.row + 1);
  for (size_t i = 0; i < machines_.size(); ++i) {
    MachineDecl& machine = machines_[i];
    if (!machine.HasRows()) continue;
    // A written rows= wins even when it is too small; CheckPlacements and CheckSets then report
    // what does not fit.
    if (machine.rows) {
      machine.rowCount = *machine.rows;
    } else if (IsGenerator(machine.type)) {
      // A generator gets one row per tick of the song.
      const int64_t length = std::max<int64_t>(songLength_, 0);
      if (length > kMaxRows) {
        Error(machine.where, "the song is " + std::to_string(length) + " ticks long but a machine holds at most " +
                                 "65535 rows; give '" + machine.name + "' rows=");
      }
      machine.rowCount = std::min(length, kMaxRows);
    } else {
      // Effects and the master track end with their last written row; an
      // effect keeps at least the one row of its settings.
      const int64_t minimum = machine.type == kMaster ? 0 : 1;
      machine.rowCount = std::max(lastEnd[i], minimum);
      if (machine.rowCount > kMaxRows) machine.rowCount = kMaxRows;  // reported by the placement checks
    }
  }
}

void Compiler::CheckPlacements() {
  for (const Placement& p : placements_) {
    const MachineDecl& machine = machines_[p.machine];
    const int64_t end = p.End(patterns_);
    if (end > machine.rowCount) {
      // Only chooses the wording: without rows=, a generator's last row is the end of the song.
      const bool songEnd = IsGenerator(machine.type) && !machine.rows;
      Error(p.where, "pattern '" + patterns_[p.pattern].name + "' at tick " + std::to_string(p.start) +
                         " runs to tick " + std::to_string(end) + ", past " +
                         (songEnd ? std::string("the song's end (") : "the last row of '" + machine.name + "' (") +
                         std::to_string(machine.rowCount) + " rows)");
    }
  }
  // Overlaps, per machine, reported at the placement written later.
  std::vector<size_t> sorted(placements_.size());
  // Sorts indexes instead of the placements, by machine and then by start. If two placements on a
  // machine overlap, at least one pair of neighbours in this order does too, so comparing
  // neighbours is enough to find it.
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    if (placements_[a].machine != placements_[b].machine) return placements_[a].machine < placements_[b].machine;
    return placements_[a].start < placements_[b].start;
  });
  for (size_t k = 1; k < sorted.size(); ++k) {
    const Placement& before = placements_[sorted[k - 1]];
    const Placement& after = placements_[sorted[k]];
    // End is exclusive, so a pattern starting at tick 36 may follow one that ends at 36.
    if (before.machine != after.machine || after.start >= before.End(patterns_)) continue;
    // Neighbours are ordered by time, but the message belongs to the one further down in the text,
    // which need not be the one that starts later.
    const bool beforeIsLater = before.where.line > after.where.line ||
                               (before.where.line == after.where.line && before.where.column > after.where.column);
    const Placement& later = beforeIsLater ? before : after;
    const Placement& earlier = beforeIsLater ? after : before;
    Error(later.where, "pattern '" + patterns_[later.pattern].name + "' on '" + machines_[later.machine].name +
                           "' (ticks " + std::to_string(later.start) + ".." + std::to_string(later.End(patterns_) - 1) +
                           ") overlaps '" + patterns_[earlier.pattern].name + "' (ticks " +
                           std::to_string(earlier.start) + ".." + std::to_string(earlier.End(patterns_) - 1) +
                           ", line " + std::to_string(earlier.where.line) + ")");
  }
}

// A set may fill a byte that a pattern leaves empty, but not one the pattern writes on that tick,
// so no byte has two sources.
void Compiler::CheckSets() {
  for (const SetWrite& s : sets_) {
    const MachineDecl& machine = machines_[s.machine];
    if (s.row >= machine.rowCount) {
      Error(s.where, "tick " + std::to_string(s.row) + " is past the last row of '" + machine.name + "' (" +
                         std::to_string(machine.rowCount) + " rows)");
      continue;
    }
    for (const Placement& p : placements_) {
      if (p.machine != s.machine || s.row < p.start || s.row >= p.End(patterns_)) continue;
      const PatternDecl& pattern = patterns_[p.pattern];
      // Folds the repeats back to a tick of the pattern: row 60 in a pattern of 18 ticks placed at
      // 36 is 24 ticks in, which is tick 6.
      const int tick = static_cast<int>((s.row - p.start) % pattern.length);
      if (pattern.used.count({tick, s.byteIndex})) {
        Error(s.where, "this byte of '" + machine.name + "' at tick " + std::to_string(s.row) +
                           " is already written by pattern '" + pattern.name + "' (line " +
                           std::to_string(p.where.line) + ")");
      }
    }
  }
}

// Builds the machine's rows as one block, row after row. Run calls it only without recorded
// problems, so the row count is within limits and no two statements write the same byte.
std::vector<uint8_t> Compiler::FillRows(int index) {
  const MachineDecl& machine = machines_[index];
  const int width = machine.rowLength;
  std::vector<uint8_t> rows(static_cast<size_t>(machine.rowCount) * width, kNoChange);
  std::vector<uint8_t> empty(width, kNoChange);
  // Different kinds of column have different empty values, so one blank row is made and copied to
  // every tick. Bytes that no column covers stay at kNoChange.
  for (const Column& column : machine.columns) {
    if (column.byteIndex < width) empty[column.byteIndex] = EmptyValue(column.kind);
  }
  for (int64_t r = 0; r < machine.rowCount; ++r) std::copy(empty.begin(), empty.end(), rows.begin() + r * width);
  for (const Placement& p : placements_) {
    if (p.machine != index) continue;
    const PatternDecl& pattern = patterns_[p.pattern];
    for (int64_t k = 0; k < p.repeat; ++k) {
      for (const CellWrite& cell : pattern.cells) {
        // With start 36, a length of 18 and tick 4, the second repeat (k = 1) writes row 58.
        const int64_t row = p.start + k * pattern.length + cell.tick;
        if (row < machine.rowCount) rows[static_cast<size_t>(row) * width + cell.byteIndex] = cell.value;
      }
    }
  }
  for (const SetWrite& s : sets_) {
    if (s.machine == index && s.row < machine.rowCount) rows[static_cast<size_t>(s.row) * width + s.byteIndex] = s.value;
  }
  return rows;
}

// Finds the line to blame for a byte: a set of exactly that byte, else the placement covering the
// row, else the song statement. The set comes first because it can lie inside a placement.
Location Compiler::OriginOf(int machine, int64_t row, int byteIndex) {
  const auto it = setAt_.find(std::make_tuple(machine, row, byteIndex));
  if (it != setAt_.end()) return sets_[it->second].where;
  for (const Placement& p : placements_) {
    if (p.machine == machine && row >= p.start && row < p.End(patterns_)) return p.where;
  }
  return songStatement_ ? songStatement_->where() : Location{1, 1};
}

// Follows the tempo through the master's rows, where byte 1 is tpb and byte 2 is bpm, and checks
// the tick length after each change. A value stays in force until it is replaced, so bpm and tpb
// are carried from row to row.
void Compiler::CheckMasterTempo(const std::vector<uint8_t>& rows) {
  const int headerFrames = SamplesPerTickFor(bpm_, tpb_);
  int bpm = bpm_, tpb = tpb_;
  for (int64_t k = 0; k < machines_[0].rowCount; ++k) {
    const uint8_t newTpb = rows[k * kMasterRowLength + 1];
    const uint8_t newBpm = rows[k * kMasterRowLength + 2];
    if (newTpb == kNoChange && newBpm == kNoChange) continue;
    if (newTpb != kNoChange) tpb = newTpb;
    if (newBpm != kNoChange) bpm = newBpm;
    const int frames = SamplesPerTickFor(bpm, tpb);
    // Besides the buffer size, a tick may last at most twice as long as the header's. From 130 x 9
    // = 1170, a change to bpm 60 gives 540 and ticks about 2.17 times as long, which is refused.
    if (frames > kMixBufferFrames || frames > 2 * headerFrames) {
      Error(OriginOf(0, k, newBpm != kNoChange ? 2 : 1),
            "at tick " + std::to_string(k) + " the tempo " + std::to_string(bpm) + " bpm x " + std::to_string(tpb) +
                " tpb gives ticks of " + std::to_string(frames) + " frames; the most is " +
                std::to_string(std::min(kMixBufferFrames, 2 * headerFrames)) + " (88200, and twice the song's)");
    }
  }
}

// Turns the routes into edges and has the free function of the same name sort them. What follows
// that call serves to name a route to blame when there is a cycle.
bool Compiler::DeriveOrder(std::vector<uint8_t>* order) {
  const int n = static_cast<int>(machines_.size());
  std::vector<std::pair<int, int>> edges;
  bool ok = true;
  for (const Route& route : routes_) {
    edges.push_back({route.source, route.destination});
    if (route.source == 0) {
      Error(route.where, "the master cannot feed another machine: its signal is the song's output");
      ok = false;
    }
  }
  if (!ok) return false;
  *order = kzt::song::DeriveOrder(n, edges);
  // An order contains at least the master, so an empty one means that none exists.
  if (!order->empty()) return true;
  // A cycle: find the machines that no order can place.
  std::vector<int> pending(n, 0);
  // Counts incoming routes, parallel ones separately; the loop below takes them off one by one in
  // the same way. Routes into the master are left out, as it is placed from the start.
  for (const Route& route : routes_) {
    if (route.destination != 0) ++pending[route.destination];
  }
  std::vector<bool> placed(n, false);
  placed[0] = true;
  // Places machines whose inputs are all placed until a pass changes nothing. What remains is on a
  // cycle or fed by one: with a -> b, b -> a and b -> c, the machine c stays too.
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = 1; i < n; ++i) {
      if (placed[i] || pending[i] != 0) continue;
      placed[i] = progress = true;
      for (const Route& route : routes_) {
        if (route.source == i && route.destination != 0) --pending[route.destination];
      }
    }
  }
  // Searches along the routes between unplaced machines. The target is tested before anything
  // else, so a machine routed to itself is found, and seen keeps the search from circling.
  const auto reaches = [&](int from, int to) {
    std::vector<bool> seen(n, false);
    std::vector<int> stack{from};
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      if (at == to) return true;
      if (seen[at]) continue;
      seen[at] = true;
      for (const Route& route : routes_) {
        if (route.source == at && !placed[route.destination]) stack.push_back(route.destination);
      }
    }
    return false;
  };
  // Report the last route, in source order, whose destination leads back to
  // its source: the one that closed the cycle.
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    const Route& route = *it;
    if (placed[route.source] || placed[route.destination]) continue;
    if (reaches(route.destination, route.source)) {
      Error(route.where, "route " + machines_[route.source].name + " -> " + machines_[route.destination].name +
                             " closes a cycle; remove a route of the cycle or give an explicit order");
      return false;
    }
  }
  Error(routes_.empty() ? Location{1, 1} : routes_.front().where, "the routes form a cycle");
  return false;
}

// 'raw' lifts just the rule that a machine appears once. The number of entries and the master at
// the end are checked either way.
bool Compiler::CheckExplicitOrder(std::vector<uint8_t>* order) {
  const int n = static_cast<int>(machines_.size());
  bool ok = true;
  if (static_cast<int>(order_.size()) != n) {
    Error(orderWhere_, "the order lists " + std::to_string(order_.size()) + " machines; the song has " +
                           std::to_string(n) + " (the master included)");
    ok = false;
  }
  if (!order_.empty() && order_.back().first != 0) {
    Error(order_.back().second, "the order ends with the master");
    ok = false;
  }
  if (!orderRaw_) {
    std::vector<int> seen(n, 0);
    bool twice = false;
    for (const auto& [machine, where] : order_) {
      if (seen[machine]++) {
        Error(where, "'" + machines_[machine].name + "' appears twice in the order (write 'order raw' to allow it)");
        ok = false;
        twice = true;
      }
    }
    for (int i = 0; i < n && !twice && static_cast<int>(order_.size()) == n; ++i) {
      if (!seen[i]) {
        Error(orderWhere_, "'" + machines_[i].name + "' is missing from the order");
        ok = false;
      }
    }
  }
  for (const auto& entry : order_) order->push_back(static_cast<uint8_t>(entry.first));
  return ok;
}

bool Compiler::Run(std::string_view text, CompiledSong* song) {
  // The list must live until Run returns, since songStatement_ and the options point into it.
  // Problems of the parser join the others, and reading goes on with the statements it returned.
  std::vector<Statement> statements = ParseSong(text, &problems_);
  MachineDecl master;
  master.name = "master";
  master.type = kMaster;
  master.columns = ColumnsFor(kMaster, 0);
  master.rowLength = kMasterRowLength;
  // Added before any statement is read, so the master has index 0 whether or not the source
  // declares it.
  machines_.push_back(master);
  machineIndex_["master"] = 0;

  for (const Statement& s : statements) {
    if (s.keyword() == "song") SongStatement(s);
  }
  if (!songStatement_) Error(Location{1, 1}, "the song needs a 'song bpm=... tpb=... length=...' statement");
  for (const Statement& s : statements) {
    if (s.keyword() == "machine") MachineStatement(s);
  }
  // One loop for both kinds, in source order, as a sequence may use only what was defined above
  // it.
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
  // Must come first: both checks compare against the row counts decided here.
  DecideRowCounts();
  CheckPlacements();
  CheckSets();
  std::vector<uint8_t> order;
  if (orderGiven_) {
    CheckExplicitOrder(&order);
  } else {
    DeriveOrder(&order);
  }
  std::vector<std::vector<uint8_t>> rows(machines_.size());
  if (problems_.empty()) {
    for (size_t i = 0; i < machines_.size(); ++i) {
      // Types without rows keep an empty vector, so the indexes of rows match those of machines_.
      if (machines_[i].HasRows()) rows[i] = FillRows(static_cast<int>(i));
    }
    CheckMasterTempo(rows[0]);
  }
  if (!problems_.empty()) {
    // The passes by kind find problems out of source order. The stable sort keeps those at the
    // same place in the order they were found.
    std::stable_sort(problems_.begin(), problems_.end(), [](const Diagnostic& a, const Diagnostic& b) {
      return a.where.line != b.where.line ? a.where.line < b.where.line : a.where.column < b.where.column;
    });
    errors_->insert(errors_->end(), problems_.begin(), problems_.end());
    return false;
  }

  ModuleBuilder builder(bpm_, tpb_, static_cast<int32_t>(songLength_));
  // Adds the machines in index order, including those without a record, because the routes and the
  // order bytes refer to them by that index.
  for (size_t i = 0; i < machines_.size(); ++i) {
    const MachineDecl& m = machines_[i];
    if (m.type == kMaster) {
      const size_t length = static_cast<size_t>(m.rowCount);
      std::vector<uint8_t> volume(length), tpb(length), bpm(length);
      // The rows hold volume, tpb and bpm side by side, while the builder takes three separate
      // lists.
      for (size_t k = 0; k < length; ++k) {
        volume[k] = rows[i][k * 3];
        tpb[k] = rows[i][k * 3 + 1];
        bpm[k] = rows[i][k * 3 + 2];
      }
      builder.AddMaster(std::move(volume), std::move(tpb), std::move(bpm));
    } else if (HasMachineRecord(m.type)) {
      const int index = builder.AddMachine(static_cast<uint8_t>(m.type), 0, static_cast<uint8_t>(m.tracks),
                                           static_cast<uint16_t>(m.startTick), static_cast<uint16_t>(m.endTick));
      builder.machine(index).rowCount = static_cast<int>(m.rowCount);
      // Moved, so rows[i] must not be read after this.
      builder.machine(index).rows = std::move(rows[i]);
    } else {
      builder.AddEmpty(static_cast<uint8_t>(m.type));
    }
  }
  builder.SetOrder(order);
  for (const Route& route : routes_) builder.Connect(route.source, route.destination, route.amount);
  std::vector<uint8_t> module = builder.Build();
  const std::vector<ModuleProblem> invalid = ValidateModule(module.data(), module.size());
  if (!invalid.empty()) {
    // Every rule is checked above against the source; this is a safety net.
    errors_->push_back(Diagnostic{songStatement_ ? songStatement_->where() : Location{1, 1},
                                  "the module breaks a rule of the format: " + invalid.front().message});
    return false;
  }
  // Written only on success; after a failure the caller's song is as it was.
  song->module = std::move(module);
  song->machineNames.clear();
  for (const MachineDecl& m : machines_) song->machineNames.push_back(m.name);
  return true;
}

}  // namespace

// Uses a fresh Compiler for each call. On false, the problems have been appended to errors behind
// whatever it already held.
bool CompileSong(std::string_view text, CompiledSong* song, std::vector<Diagnostic>* errors) {
  return Compiler(errors).Run(text, song);
}

}  // namespace kzt::song
