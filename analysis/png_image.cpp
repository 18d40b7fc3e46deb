/*
 * Encodes pixels through libpng straight into a byte vector. EncodePng registers Append as the
 * output function with the vector as its context, so the result grows as rows are written.
 */
#include "analysis/png_image.h"

#include <png.h>

namespace kzt::analysis {
namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered here, but libpng given no flush function would use its default one, which
// treats the context as a stdio file.
void Flush(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this setjmp, so a failure in any later call lands
  // here; the partial output is discarded.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Append, Flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Rows are packed without padding: at width 4, row 1 starts at byte 12.
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace kzt::analysis
