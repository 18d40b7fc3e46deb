#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/module_format.h"

namespace kzt {

// Abstract base of every machine type. The mixer calls Tick once per tick and
// Work for the blocks in which the machine is processed.
class Machine {
 public:
  virtual ~Machine() = default;
  // Applies the next pattern row.
  virtual void Tick() = 0;
  // Processes `frames` interleaved stereo frames of `buf` in place; nonzero
  // means the buffer holds output to be routed on. The mixer passes amp 1.0.
  virtual int Work(float* buf, int frames, float amp) = 0;
  // True when Work writes every sample of its block whatever the buffer
  // held: the mixer then need not clear the buffer first.
  virtual bool OverwritesBuffer() const { return false; }
};

// Converts `rowCount` rows of `rowLength` bytes from the module's column-major
// layout (byte j of row i at columnMajor[i + j * rowCount]) to row-major rows
// of `stride` bytes each; bytes past rowLength in a slot are 0.
std::vector<uint8_t> RowMajorRows(const uint8_t* columnMajor, int rowCount, int rowLength, int stride);

// A machine's pattern, converted from the module's column-major layout to
// row-major rows of `stride` bytes (stride >= rowLength; the PolySynth uses a
// fixed 27-byte slot).
class Pattern {
 public:
  Pattern(int rowCount, const uint8_t* columnMajor, int rowLength, int stride);

  // The row that the next Tick applies, advancing rowIndex; nullptr once the
  // rows are used up.
  const uint8_t* NextRow() {
    if (rowIndex >= rowCount) return nullptr;
    return rows->data() + static_cast<size_t>(rowIndex++) * stride;
  }

  int32_t rowCount;
  int32_t rowIndex = 0;
  int stride;
  // Never changed after construction, so copies of a machine (snapshots of
  // the engine) share them.
  std::shared_ptr<const std::vector<uint8_t>> rows;
};

// Copies every byte of `row` that is not NoChange into `params`.
inline void ApplyRowBytes(const uint8_t* row, uint8_t* params, int count) {
  for (int k = 0; k < count; ++k) {
    if (row[k] != kNoChange) params[k] = row[k];
  }
}

}  // namespace kzt
