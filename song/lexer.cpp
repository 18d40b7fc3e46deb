#include "song/lexer.h"

#include <charconv>

#include "song/vocabulary.h"

namespace kzt::song {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '|'; }

std::vector<Token> SplitLine(std::string_view line, int lineNumber) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;  // a comment starts where a word would
    const size_t start = i;
    std::string text;
    if (line[i] == '=') {
      text = "=";
      ++i;
    } else if (line.compare(i, 2, "->") == 0) {
      text = "->";
      i += 2;
    } else {
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '=' && line.compare(i, 2, "->") != 0) {
        text.push_back(line[i]);
        ++i;
      }
    }
    tokens.push_back(Token{std::move(text), Location{lineNumber, static_cast<int>(start) + 1}});
  }
  return tokens;
}

}  // namespace

bool ParseInteger(std::string_view text, int64_t* value) {
  const size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
  if (digits == 0 || digits > 12) return false;
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

std::string FormatDiagnostic(const std::string& file, const Diagnostic& diagnostic) {
  return file + ":" + std::to_string(diagnostic.where.line) + ":" + std::to_string(diagnostic.where.column) + ": " +
         diagnostic.message;
}

std::vector<Statement> ParseSong(std::string_view text, std::vector<Diagnostic>* errors) {
  std::vector<Statement> statements;
  bool inGrid = false;  // the last statement takes grid lines
  int lineNumber = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    std::vector<Token> tokens = SplitLine(text.substr(start, end - start), lineNumber);
    start = end + 1;
    if (tokens.empty()) continue;
    if (IsKeyword(tokens.front().text)) {
      Statement statement;
      statement.words = std::move(tokens);
      inGrid = statement.keyword() == "pattern" || statement.keyword() == "arrange";
      statements.push_back(std::move(statement));
    } else if (inGrid) {
      statements.back().grid.push_back(std::move(tokens));
    } else {
      errors->push_back(Diagnostic{tokens.front().where,
                                   "expected a statement (song, machine, route, order, pattern, sequence, arrange or set), "
                                   "found '" + tokens.front().text + "'"});
    }
  }
  return statements;
}

}  // namespace kzt::song
