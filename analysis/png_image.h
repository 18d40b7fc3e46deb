#pragma once
// PNG encoding of an RGB image in memory, by libpng.
#include <cstdint>
#include <vector>

namespace kzt::analysis {

// `rgb` holds width * height pixels of three bytes, row by row from the top.
// Returns the PNG file's bytes, or nothing when encoding fails.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace kzt::analysis
