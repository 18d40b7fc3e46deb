#include "engine/machine.h"

namespace kzt {

std::vector<uint8_t> RowMajorRows(const uint8_t* columnMajor, int rowCount, int rowLength, int stride) {
  if (rowCount < 0) rowCount = 0;
  std::vector<uint8_t> rows(static_cast<size_t>(rowCount) * stride);  // zeros
  for (int i = 0; i < rowCount; ++i) {
    for (int j = 0; j < rowLength; ++j) {
      rows[static_cast<size_t>(i) * stride + j] = columnMajor[i + static_cast<size_t>(j) * rowCount];
    }
  }
  return rows;
}

Pattern::Pattern(int rowCount_, const uint8_t* columnMajor, int rowLength, int stride_)
    : rowCount(rowCount_ > 0 ? rowCount_ : 0), stride(stride_),
      // Not make_shared: its control block asks the type of its deleter,
      // which in a build without RTTI (the compact one) imports a libstdc++
      // function.
      rows(new std::vector<uint8_t>(RowMajorRows(columnMajor, rowCount, rowLength, stride_))) {}

const uint8_t* Pattern::ApplyNextRow(uint8_t* params, int count) {
  const uint8_t* row = NextRow();
  if (row == nullptr) return nullptr;
  for (int k = 0; k < count; ++k) {
    if (row[k] != kNoChange) params[k] = row[k];
  }
  return row;
}

}  // namespace kzt
