#pragma once
// Text of the HTML page and of its drawings: escaping, numbers, embedded
// images, level colours and clock times.
#include <cstdint>
#include <string>
#include <vector>

namespace kzt::analysis {

// `s` with < > & and " written as entities, for text and quoted attributes.
std::string EscapeHtml(const std::string& s);

// `value` with `decimals` digits after the point; "-" for NaN, "inf" or
// "-inf" for the infinities.
std::string Number(double value, int decimals);

// `bytes` in base64 with padding, for a data: URL.
std::string Base64(const uint8_t* bytes, size_t size);
inline std::string Base64(const std::vector<uint8_t>& bytes) { return Base64(bytes.data(), bytes.size()); }

// `text` as a JSON string that is also safe inside a <script> element: no
// '<', '>' or '&' (so no "</script>" can end it early), control characters
// as \u escapes.
std::string JsonString(const std::string& text);

// A colour for a level from -60 dB (dark blue) to 0 dB (yellow), as three
// bytes R, G, B, or as a CSS "#rrggbb".
void LevelColour(double db, uint8_t* rgb);
std::string LevelCss(double db);

// Seconds as M:SS.mmm.
std::string TimeText(double seconds);

}  // namespace kzt::analysis
