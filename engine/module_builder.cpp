/*
 * Collects a module as machine entries and connection triples, then writes them out in one pass as
 * module bytes. The adding methods return the new entry's index, which the setters and Connect
 * take. Rows stay row-major while they are edited and turn column-major only in Build, which
 * changes nothing and can be called again after further edits.
 */
#include "engine/module_builder.h"

namespace kzt {

int ModuleBuilder::AddMaster(std::vector<uint8_t> volume, std::vector<uint8_t> tpb,
                             std::vector<uint8_t> bpm) {
  MachineEntry entry;
  entry.type = kMaster;
  entry.volume = std::move(volume);
  entry.tpb = std::move(tpb);
  entry.bpm = std::move(bpm);
  // Both columns are brought to the volume's length, since the record stores a single L for all
  // three. With 4 volumes and no TPB entries, TPB becomes four NoChange bytes.
  entry.tpb.resize(entry.volume.size(), kNoChange);
  entry.bpm.resize(entry.volume.size(), kNoChange);
  machines_.push_back(std::move(entry));
  return machineCount() - 1;
}

int ModuleBuilder::AddMachine(uint8_t type, int rowCount, uint8_t trackCount, uint16_t startTick,
                              uint16_t endTick, uint8_t fill) {
  MachineEntry entry;
  entry.type = type;
  entry.trackCount = trackCount;
  entry.startTick = startTick;
  entry.endTick = endTick;
  entry.rowCount = rowCount;
  // This is 0 for a type without a machine record, which leaves `rows` empty.
  entry.rowLength = RowLength(type, trackCount);
  entry.rows.assign(static_cast<size_t>(rowCount) * entry.rowLength, fill);
  machines_.push_back(std::move(entry));
  return machineCount() - 1;
}

int ModuleBuilder::AddEmpty(uint8_t type) {
  MachineEntry entry;
  entry.type = type;
  machines_.push_back(std::move(entry));
  return machineCount() - 1;
}

void ModuleBuilder::SetByte(int machine, int row, int byteIndex, uint8_t value) {
  MachineEntry& entry = machines_.at(machine);
  // `byteIndex` must stay below rowLength: in rows of 2 bytes, index 2 of row 0 is byte 0 of row
  // 1, and at() throws only past the last row.
  entry.rows.at(static_cast<size_t>(row) * entry.rowLength + byteIndex) = value;
}

void ModuleBuilder::SetRow(int machine, int row, const std::vector<uint8_t>& bytes) {
  for (size_t j = 0; j < bytes.size(); ++j) SetByte(machine, row, static_cast<int>(j), bytes[j]);
}

void ModuleBuilder::Connect(int source, int destination, int amount) {
  connections_.push_back(static_cast<uint8_t>(source));
  connections_.push_back(static_cast<uint8_t>(destination));
  connections_.push_back(static_cast<uint8_t>(amount));
}

std::vector<uint8_t> ModuleBuilder::Build() const {
  std::vector<uint8_t> out(signature_.begin(), signature_.end());
  // Pads or cuts the signature to four bytes, so that the BPM stays at offset 4.
  out.resize(4, 0);
  const auto put16 = [&out](unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  out.push_back(static_cast<uint8_t>(bpm_));
  out.push_back(static_cast<uint8_t>(tpb_));
  const uint32_t length = static_cast<uint32_t>(songLength_);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
  const int n = machineCount();
  out.push_back(static_cast<uint8_t>(n));
  for (const MachineEntry& m : machines_) out.push_back(m.type);
  if (hasOrder_) {
    out.insert(out.end(), order_.begin(), order_.end());
  } else {
    // Three machines give 1, 2, 0: the master comes last, as ValidateModule demands.
    for (int i = 1; i < n; ++i) out.push_back(static_cast<uint8_t>(i));
    if (n > 0) out.push_back(0);
  }
  out.push_back(static_cast<uint8_t>(connections_.size() / 3));
  out.insert(out.end(), connections_.begin(), connections_.end());
  // Records follow in index order with no offsets stored, so each one's length must agree with
  // what ReadRecord derives from its header.
  for (const MachineEntry& m : machines_) {
    if (m.type == kMaster) {
      put16(static_cast<unsigned>(m.volume.size()));
      out.insert(out.end(), m.volume.begin(), m.volume.end());
      out.insert(out.end(), m.tpb.begin(), m.tpb.end());
      out.insert(out.end(), m.bpm.begin(), m.bpm.end());
    } else if (HasMachineRecord(m.type)) {
      put16(m.startTick);
      put16(m.endTick);
      put16(static_cast<unsigned>(m.rowCount));
      out.push_back(m.trackCount);
      // Column-major: byte j of row i at offset i + j * R.
      for (int j = 0; j < m.rowLength; ++j) {
        // Rows {1, 2} and {3, 4} leave as 1, 3, 2, 4.
        for (int i = 0; i < m.rowCount; ++i) out.push_back(m.rows[static_cast<size_t>(i) * m.rowLength + j]);
      }
    }
  }
  return out;
}

}  // namespace kzt
