#pragma once
// The statement reader that the files of the first compiler pass share:
// statements.cpp reads the statements in order, statement_values.cpp parses
// options, numbers, positions and cells and looks up machine names,
// machine_statements.cpp reads the song, machine, route, order and set
// statements, pattern_statements.cpp the pattern, sequence and arrange ones.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "song/lexer.h"
#include "song/model.h"

namespace kzt::song::reader {

struct Option {
  const Token* key;
  const Token* value;
};

// " (did you mean 'x'?)" for the closest of `names` within two edits, or "".
std::string Suggestion(std::string_view wrong, const std::vector<std::string>& names);
// The column names of a machine, with "note" for a "note1" column.
std::vector<std::string> ColumnNames(const std::vector<Column>& columns);
// A cell of dots or of dashes only.
bool IsEmptyCell(std::string_view text);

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

}  // namespace kzt::song::reader
