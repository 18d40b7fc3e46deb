// The statements that declare the song and its machines and connect and set
// them: song, machine (with its tracks, window and rows), route, order and set.
#include <string>

#include "engine/module_format.h"
#include "song/statement_reader.h"
#include "song/vocabulary.h"

namespace kzt::song::reader {

// Reads the one song header. The first statement claims the slot before its settings are checked,
// so a later 'song' is refused and changes nothing even when the first had mistakes. Settings that
// are missing or refused keep the SongModel defaults.
void StatementReader::SongStatement(const Statement& statement) {
  if (model_.songGiven) {
    Error(statement.where(), "a second 'song' statement (the first is on line " +
                                 std::to_string(model_.songWhere.line) + ")");
    return;
  }
  model_.songGiven = true;
  model_.songWhere = statement.where();
  // The length is only remembered in the loop and converted at the end, because a length in bars
  // depends on the bar size, which a later bar= or tpb= on the same line can still change.
  const Token* lengthToken = nullptr;
  bool barGiven = false, bpmGiven = false, tpbGiven = false;
  for (const Option& option : Options(statement.words, 1)) {
    const std::string& key = option.key->text;
    int64_t v = 0;
    if (key == "bpm") {
      // Set before the value is checked, so a bad bpm= does not also get the message that bpm is
      // missing. The flags for tpb and bar work the same way.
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
  // Without bar=, a bar is four times tpb: tpb=9 gives 36 ticks, which matches the default in
  // SongModel. This has to follow the loop so that tpb is final.
  if (!barGiven) model_.barTicks = 4 * static_cast<int64_t>(model_.tpb);
  // A tick lasts 44100 * 60 / (bpm * tpb) frames. A product of 30 gives 2646000 / 30 = 88200, the
  // longest allowed; 29 would give about 91241.
  if (model_.bpm * model_.tpb < 30) {
    Error(statement.where(), "bpm x tpb is " + std::to_string(model_.bpm * model_.tpb) +
                                 ": a tick would last more than 88200 frames (needs at least 30)");
  }
  if (!lengthToken) {
    Error(statement.where(), "the song needs length=BARS (or @TICKS)");
    return;
  }
  int64_t length = 0;
  // This range only keeps the length within 32 bits, so it does not itself rule out zero or a
  // negative length. On failure songLength keeps its old value.
  if (Position(*lengthToken, INT32_MIN, INT32_MAX, "length", &length)) model_.songLength = length;
}

// Builds the machine in a local MachineDecl and stores it last. A bad type or name returns early
// and leaves the model untouched, while a bad setting only keeps its default, so the machine still
// exists for the statements that name it.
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
  // The name 'master' and the type Master must come together; either one without the other is
  // refused.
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
  // The master already takes one of the 255 places, which leaves 254 for other machines. Declaring
  // the master is exempt because it replaces slot 0 instead of adding an entry.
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
      // The length of the prefix is kept so that errors in FROM or TO still point at the right
      // column after the prefix is cut off. With 'never:@96..@48' at column 20, FROM is at 26 and
      // TO at 26 + 3 + 2 = 31.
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
        // The two checks are exact opposites: a plain window needs b >= a, a 'never' window needs
        // b < a. A window with equal ends is therefore a plain one. A refused window leaves the
        // default 0..65535.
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
      // rows stays unset unless it is written, so rows=0 can be told apart from no rows= at all
      // when the layout pass decides the row count.
      if (!machine.HasRows()) {
        Error(option.key->where, "a machine of type " + TypeKeyword(machine.type) + " has no rows");
      } else if (Integer(*option.value, 0, kMaxRows, "rows", &v)) {
        machine.rows = v;
      }
    } else {
      Error(option.key->where, "unknown machine setting '" + key + "' (tracks, window, rows)");
    }
  }
  // Both values depend on the track count, so they are worked out only after all settings are
  // read; tracks= may stand anywhere among them.
  machine.columns = ColumnsFor(machine.type, machine.tracks);
  machine.rowLength = isMaster ? kMasterRowLength : RowLength(machine.type, machine.tracks);
  // The master is written over slot 0, which keeps index 0 valid for the statements that use it
  // directly for 'master'.
  if (isMaster) {
    model_.machines[0] = std::move(machine);
    return;
  }
  // The size before the push is the index the new machine will get, and the name must be read
  // before the machine is moved away.
  model_.machineIndex[machine.name] = static_cast<int>(model_.machines.size());
  model_.machines.push_back(std::move(machine));
}

// Reads a chain in which each destination becomes the source of the next link. 'route a -> b 100
// -> c' stores a to b with amount 100 and b to c with the default 255. Links stored before an
// error stay in the model.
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
    // Whatever follows the destination and is not '->' is taken as its amount. A bad amount falls
    // back to 255, so the link is still made and the rest of the chain is still checked.
    if (i < words.size() && words[i].text != "->") {
      if (!Integer(words[i], 0, 255, "route amount", &amount)) amount = 255;
      ++i;
    }
    // An unknown machine drops the links on both sides of it, but the walk goes on so that later
    // names are checked too.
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

// Several order lines add up to one list, in the order written. 'raw' counts only as the first
// word of the first line; on a later line it is an error, yet the names after it are still added.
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
  // orderGiven must be read here, and in the 'raw' check above, before it is set below; otherwise
  // the location of the first order line would never be stored.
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

// Records single bytes to write over the rows, one SetWrite for each NAME=VALUE. Whether the row
// lies inside the machine and whether a pattern writes the same byte is left to the layout pass,
// since row counts are not known yet.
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
  // The position is optional and defaults to row 0. A leading '@' or digit marks it, so a column
  // name starting with either would be read as a position. Tokens are never empty, so the first
  // character exists.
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
    // An empty cell is normal in a pattern grid, but here it would make the statement do nothing,
    // so it is an error.
    if (empty) {
      Error(option.value->where, "nothing to set: give " + column->name + " a value");
      continue;
    }
    // The key holds the byte and not the column name, so two names for the same byte would also
    // count as a duplicate. The first value stays and the later one is refused.
    const auto key = std::make_tuple(machineIndex, row, column->byteIndex);
    const auto it = model_.setAt.find(key);
    if (it != model_.setAt.end()) {
      Error(option.key->where, column->name + " of '" + machine.name + "' at tick " + std::to_string(row) +
                                   " is already set on line " + std::to_string(model_.sets[it->second].where.line));
      continue;
    }
    // The size before the push is the index of the new entry, so these two lines must stay in this
    // order.
    model_.setAt[key] = model_.sets.size();
    model_.sets.push_back(SetWrite{machineIndex, row, column->byteIndex, value, option.key->where});
  }
}

}  // namespace kzt::song::reader
