/*
 * Decodes the header and the machine records into views that point into the module's bytes, so
 * those bytes must outlive the results. No record's position is stored: ReadRecords finds each one
 * by stepping over those before it.
 */
#include "engine/module_reader.h"

namespace kzt {

ModuleHeader ReadModuleHeader(const uint8_t* module, size_t size) {
  ModuleHeader header;
  header.bpm = module[4];
  header.tpb = module[5];
  header.songLength = ReadI32(module + 6);
  header.machineCount = module[10];
  // The offsets derive from machineCount, which must be set first. With 3 machines the types start
  // at 11, the order at 14, the connection count is at 17 and the connections start at 18.
  header.types = module + header.TypesOffset();
  header.order = module + header.OrderOffset();
  const size_t countAt = header.ConnectionCountOffset();
  header.connectionCount = countAt < size ? module[countAt] : 0;
  header.connections = module + header.ConnectionsOffset();
  header.recordsOffset = header.ConnectionsOffset() + 3 * static_cast<size_t>(header.connectionCount);
  return header;
}

MachineRecord ReadRecord(const uint8_t* module, size_t size, int index, int type, size_t offset) {
  MachineRecord record;
  record.index = index;
  record.type = type;
  record.offset = offset;
  if (type == kMaster) {
    record.headerBytes = 2;
    record.rowLength = kMasterRowLength;
  } else if (HasMachineRecord(type)) {
    record.headerBytes = kMachineRecordHeader;
  } else {
    // With no header and no rows, End() equals `offset`, so the next record starts at the same
    // place.
    return record;
  }
  // Subtracting after the first test keeps the sum from wrapping around.
  record.headerFits = offset <= size && record.headerBytes <= size - offset;
  if (!record.headerFits) return record;
  const uint8_t* at = module + offset;
  if (type == kMaster) {
    record.rowCount = ReadU16(at);
  } else {
    record.startTick = ReadU16(at);
    record.endTick = ReadU16(at + 2);
    record.rowCount = ReadU16(at + 4);
    record.trackCount = at[6];
    record.rowLength = RowLength(type, record.trackCount);
  }
  record.pattern = at + record.headerBytes;
  return record;
}

std::vector<MachineRecord> ReadRecords(const uint8_t* module, size_t size) {
  const ModuleHeader header = ReadModuleHeader(module, size);
  std::vector<MachineRecord> records;
  records.reserve(header.machineCount);
  size_t cursor = header.recordsOffset;
  for (int i = 0; i < header.machineCount; ++i) {
    records.push_back(ReadRecord(module, size, i, header.types[i], cursor));
    cursor = records.back().End();
  }
  return records;
}

}  // namespace kzt
