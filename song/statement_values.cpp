// The values of statements: NAME=VALUE options, numbers, positions on the
// timeline and pattern cells, and machine names with a suggestion for a
// misspelt one.
#include <algorithm>
#include <string>

#include "song/statement_reader.h"
#include "song/vocabulary.h"

namespace kzt::song::reader {
namespace {

// Edit distance between two words, counting insertions, deletions and substitutions: "kik" and
// "kick" are 1 apart. Only one row of the table is kept; before row i is worked out, row[j] holds
// the cost of turning the first i-1 characters of `a` into the first j of `b`.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is overwritten next but is the diagonal neighbour of the following column,
      // so it has to be saved first.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string Suggestion(std::string_view wrong, const std::vector<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted. Because the comparison is strict, the earlier
  // name wins a tie.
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
    // FindColumn takes "note" for "note1", so both spellings belong among the names offered.
    if (column.name == "note1") names.push_back("note");
  }
  return names;
}

// The whole text must repeat one mark: "..." and "--" are empty cells, while ".-", "-5" and a text
// of no characters are not.
bool IsEmptyCell(std::string_view text) {
  if (text.empty()) return false;
  const char mark = text[0];
  if (mark != '.' && mark != '-') return false;
  return text.find_first_not_of(mark) == std::string_view::npos;
}

// Walks the words in steps of three: name, '=', value. The first malformed group ends the reading,
// since the words after it can't be grouped reliably, but the options found before it are still
// returned.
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
    // These pointers refer into `words`, so the options may be used only while that vector lives
    // and stays unchanged.
    options.push_back(Option{&key, &words[i + 2]});
  }
  return options;
}

// Both bounds are inclusive, and `*value` is written only on success.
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

// Converts to ticks without a range check, which Position adds. With barTicks at 96, "2+10" gives
// 2 * 96 + 10 = 202, while "@202" names the same tick directly and does not use barTicks, which
// must be set before the bar form is read.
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
  // Without a plus sign `plus` is npos, and substr then yields the whole text.
  const std::string_view barText = text.substr(0, plus);
  // The signs are tested by hand so that neither "-1" nor "4+-3" counts as a position; a plus with
  // nothing after it is refused too.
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

// Returns -1 after reporting an unknown name, so a caller has to test the result before using it
// as an index.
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

// Tries the empty marks first, then the words the column knows, then plain numbers. On failure the
// problem has been reported and `*value` is left as it was, though `*empty` has been set.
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
      // Numbers stop at 254 because 255 is the byte that "off" stores.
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
      // Names go before numbers, so a column with a value set takes either the name or its byte.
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
      // The master's volume may be 0, but its other columns may not, as the message explains.
      if (machine.type == kMaster && column.name != "volume" && number == 0) {
        Error(token.where, "a master " + column.name + " of 0 would stop time; use 1..254");
        return false;
      }
      *value = static_cast<uint8_t>(number);
      return true;
  }
  return false;
}

}  // namespace kzt::song::reader
