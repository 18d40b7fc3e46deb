/*
 * Stateless converters that turn text, bytes, levels and times into pieces of markup. The escapers
 * and the base64 encoder make one pass over their input and append to a growing string; they keep
 * no state between calls. LevelCss prints the bytes LevelColour computes, so both give the same
 * colour for a level.
 */
#include "analysis/html_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kzt::analysis {

std::string EscapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string Number(double value, int decimals) {
  if (std::isnan(value)) return "-";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Base64(const uint8_t* bytes, size_t size) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes; bytes past the end count as zero and
    // '=' replaces their characters. The single byte 0x4D gives indexes 19 and 16, so "TQ==".
    const uint32_t v = (uint32_t{bytes[i]} << 16) | ((i + 1 < size ? uint32_t{bytes[i + 1]} : 0) << 8) |
                       (i + 2 < size ? uint32_t{bytes[i + 2]} : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < size ? table[(v >> 6) & 63] : '=';
    out += i + 2 < size ? table[v & 63] : '=';
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a negative char would pass the test below 0x20 and break up UTF-8 sequences.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void LevelColour(double db, uint8_t* rgb) {
  // Anything not finite, such as the minus infinity of silence, takes the lowest colour. For -30
  // dB t is 0.5 and the bytes are 127, 121, 127.
  const double t = std::isfinite(db) ? std::clamp((db + 60) / 60, 0.0, 1.0) : 0.0;
  rgb[0] = static_cast<uint8_t>(255 * std::clamp(1.8 * t - 0.4, 0.0, 1.0));
  rgb[1] = static_cast<uint8_t>(255 * std::clamp(1.4 * t - 0.2, 0.0, 1.0) * 0.95);
  rgb[2] = static_cast<uint8_t>(255 * std::clamp(0.45 + 0.8 * t - 1.4 * t * t, 0.0, 1.0));
}

std::string LevelCss(double db) {
  uint8_t c[3];
  LevelColour(db, c);
  char t[16];
  std::snprintf(t, sizeof t, "#%02x%02x%02x", c[0], c[1], c[2]);
  return t;
}

std::string TimeText(double seconds) {
  char t[32];
  // The seconds are padded to six characters: 65.25 gives "1:05.250".
  std::snprintf(t, sizeof t, "%d:%06.3f", static_cast<int>(seconds / 60), std::fmod(seconds, 60.0));
  return t;
}

}  // namespace kzt::analysis
