#include "song/lexer.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cstdint>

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

namespace {

// The longest run of characters without a blank that a message shows whole.
constexpr size_t kLongestWord = 60;
constexpr size_t kCutWordTo = 56;

// Characters that print as nothing or move the text around: soft hyphen,
// zero-width and direction marks, separators, invisible operators, the
// byte-order mark, interlinear annotation marks and non-characters.
bool IsInvisible(uint32_t c) {
  return c == 0xAD || (c >= 0x80 && c <= 0x9F) || c == 0x34F || c == 0x61C || (c >= 0x115F && c <= 0x1160) ||
         c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF || (c >= 0xFFF0 && c <= 0xFFFB) ||
         (c & 0xFFFE) == 0xFFFE || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Whether the system's Unicode tables call `c` printable; characters not
// yet assigned are not. Without those tables, every character beyond the
// supplementary planes in use counts as unassigned.
bool IsPrintable(uint32_t c) {
#if defined(_WIN32)
  // The runtime's wide characters are 16 bits: its tables cover the basic
  // plane only.
  if (c >= 0x10000) return c < 0x30000;
  return iswprint(static_cast<wint_t>(c)) != 0;
#else
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return c < 0x30000;
  return iswprint_l(static_cast<wint_t>(c), utf8) != 0;
#endif
}

// Decodes one UTF-8 character at text[i]; 0 when the bytes there are not
// well-formed UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* c) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t value = 0, minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string result;
  // The characters of the current word as shown, the first kLongestWord + 1
  // of them; of a longer word only its last character is kept besides.
  std::vector<std::string> word;
  std::string last;
  const auto endWord = [&] {
    if (word.size() <= kLongestWord) {
      for (const std::string& piece : word) result += piece;
    } else {
      for (size_t k = 0; k < kCutWordTo; ++k) result += word[k];
      result += "...";
      if (last == "'") result += "'";  // keep a quoted token's closing quote
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == ' ') {
      endWord();
      result += ' ';
      ++i;
      continue;
    }
    std::string piece;
    size_t length = 1;
    uint32_t c = 0;
    if (b >= 0x20 && b < 0x7F) {
      piece.assign(1, static_cast<char>(b));
    } else if (b >= 0x80 && (length = DecodeUtf8(text, i, &c)) > 0) {
      if (IsInvisible(c) || !IsPrintable(c)) {
        static constexpr char kUpperHex[] = "0123456789ABCDEF";
        piece = "<U+";
        for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) piece += kUpperHex[(c >> shift) & 15];
        piece += ">";
      } else {
        piece.assign(text.substr(i, length));
      }
    } else {
      // A control byte, or a byte that does not start well-formed UTF-8.
      piece = std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
      length = 1;
    }
    if (word.size() <= kLongestWord) word.push_back(piece);
    last = std::move(piece);
    i += length;
  }
  endWord();
  return result;
}

std::string FormatDiagnostic(const std::string& file, const Diagnostic& diagnostic) {
  return file + ":" + std::to_string(diagnostic.where.line) + ":" + std::to_string(diagnostic.where.column) + ": " +
         PrintableText(diagnostic.message);
}

std::vector<Statement> ParseSong(std::string_view text, std::vector<Diagnostic>* errors) {
  std::vector<Statement> statements;
  bool inGrid = false;  // the last statement takes grid lines
  int lineNumber = 0;
  size_t start = 0;
  // Editors may save UTF-8 with a byte-order mark; it is no part of the song.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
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
