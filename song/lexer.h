#pragma once
// Splits a song source into statements and the grid lines that belong to
// them. The parser knows the shape of the text only; what the words mean is
// the compiler's business.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzt::song {

struct Location {
  int line = 0;    // 1-based
  int column = 0;  // 1-based, in bytes
};

struct Diagnostic {
  Location where;
  std::string message;
};

// Parses a whole decimal integer with an optional leading '-' and at most
// 12 digits; false for anything else (blanks, '+', other characters).
bool ParseInteger(std::string_view text, int64_t* value);

// "FILE:LINE:COL: message", with the message made safe to print: bytes
// that are not printable text are shown escaped (a control byte or a byte
// that is not UTF-8 as \x00, an invisible, formatting or unassigned
// character as <U+FEFF>), and a word of more than 60 characters (a quoted token) is cut
// with "...".
std::string FormatDiagnostic(const std::string& file, const Diagnostic& diagnostic);

// The escaping and cutting of FormatDiagnostic on any text.
std::string PrintableText(std::string_view text);

struct Token {
  std::string text;
  Location where;
};

// One statement: its words (the keyword first) and, for `pattern` and
// `arrange`, the lines of its grid. A pattern's first grid line names its
// columns.
struct Statement {
  std::vector<Token> words;
  std::vector<std::vector<Token>> grid;
  const std::string& keyword() const { return words.front().text; }
  Location where() const { return words.front().where; }
};

// Breaks `text` into tokens (a UTF-8 byte-order mark at its start is
// skipped): words are separated by blanks and '|'; '=' and
// '->' are tokens of their own; '#' at the start of a word begins a comment
// that runs to the end of the line. A line whose first word is a keyword
// starts a statement; other non-blank lines are grid lines of the statement
// above them, which must be a `pattern` or `arrange`. Problems are appended
// to `errors`.
std::vector<Statement> ParseSong(std::string_view text, std::vector<Diagnostic>* errors);

}  // namespace kzt::song
