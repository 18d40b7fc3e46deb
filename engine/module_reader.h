#pragma once
// The one reader of the module format: a view of the header and the machine
// records in index order. Set-up, validation, kzt info and the decompiler all
// read modules through it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/module_format.h"

namespace kzt {

// The four bytes every module starts with.
inline constexpr uint8_t kModuleSignature[4] = {'K', 'Z', 'D', '\0'};

// The header fields and the lists that follow them, pointing into the module.
struct ModuleHeader {
  int bpm = 0;
  int tpb = 0;
  int32_t songLength = 0;
  int machineCount = 0;                    // N
  const uint8_t* types = nullptr;          // N type bytes, offset 11
  const uint8_t* order = nullptr;          // N processing-order bytes
  int connectionCount = 0;                 // C
  const uint8_t* connections = nullptr;    // C records of source, destination, amount
  size_t recordsOffset = 0;                // where machine 0's record starts

  size_t TypesOffset() const { return kHeaderSize; }
  size_t OrderOffset() const { return kHeaderSize + static_cast<size_t>(machineCount); }
  size_t ConnectionCountOffset() const { return kHeaderSize + 2 * static_cast<size_t>(machineCount); }
  size_t ConnectionsOffset() const { return ConnectionCountOffset() + 1; }
};

// Reads the header. The first kHeaderSize bytes must exist; the lists are
// read only as far as `size` allows (connectionCount is 0 when its byte lies
// beyond it).
ModuleHeader ReadModuleHeader(const uint8_t* module, size_t size);

// One machine's record. The master's is laid out like a machine record with
// a 2-byte header: R = L entries of W = 3 bytes (volume, TPB, BPM), stored
// column by column.
struct MachineRecord {
  int index = 0;
  int type = 0;
  size_t offset = 0;       // where the record starts in the module
  size_t headerBytes = 0;  // 2 (master), 7 (machine record) or 0 (no record)
  bool headerFits = true;  // false when the header runs past the module; the fields below are then 0
  int startTick = 0;
  int endTick = 0;
  int rowCount = 0;    // R, or the master's L
  int trackCount = 0;  // T as stored
  int rowLength = 0;   // W
  const uint8_t* pattern = nullptr;  // the first pattern byte (the master's first volume entry)

  bool HasRecord() const { return headerBytes != 0; }
  size_t PatternOffset() const { return offset + headerBytes; }
  size_t PatternBytes() const { return static_cast<size_t>(rowCount) * static_cast<size_t>(rowLength); }
  size_t End() const { return PatternOffset() + PatternBytes(); }
  // Byte j of row i.
  uint8_t At(int row, int byteIndex) const { return pattern[row + static_cast<size_t>(byteIndex) * rowCount]; }
};

// The record of machine `index` (of `type`) starting at `offset`.
MachineRecord ReadRecord(const uint8_t* module, size_t size, int index, int type, size_t offset);

// Every machine's record in index order, for a module that has passed
// ValidateModule (or is trusted, like the embedded one).
std::vector<MachineRecord> ReadRecords(const uint8_t* module, size_t size = SIZE_MAX);

}  // namespace kzt
