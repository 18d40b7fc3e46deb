#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/module_format.h"

namespace kzt {

// Writes module bytes from a structured description: used by the song
// compiler, the fuzz seed corpus and the tests' hand-built modules.
class ModuleBuilder {
 public:
  struct MachineEntry {
    uint8_t type = 0;
    uint8_t trackCount = 0;
    uint16_t startTick = 0;
    uint16_t endTick = 65535;
    int rowCount = 0;
    int rowLength = 0;
    std::vector<uint8_t> rows;  // row-major, rowCount x rowLength
    // Master record (type 0): L entries each.
    std::vector<uint8_t> volume, tpb, bpm;
  };

  explicit ModuleBuilder(int bpm = 130, int tpb = 9, int32_t songLength = 0)
      : bpm_(bpm), tpb_(tpb), songLength_(songLength) {}

  // The master record (type 0) with L = volume.size(); the three arrays must
  // have equal length. Returns the machine index.
  int AddMaster(std::vector<uint8_t> volume = {}, std::vector<uint8_t> tpb = {},
                std::vector<uint8_t> bpm = {});
  // A machine record of `type` with `rowCount` rows, every byte `fill`.
  int AddMachine(uint8_t type, int rowCount, uint8_t trackCount = 0, uint16_t startTick = 0,
                 uint16_t endTick = 65535, uint8_t fill = kNoChange);
  // A type without a record (6 or above 9).
  int AddEmpty(uint8_t type);

  void SetByte(int machine, int row, int byteIndex, uint8_t value);
  // Sets bytes 0.. of a row from `bytes`.
  void SetRow(int machine, int row, const std::vector<uint8_t>& bytes);
  void Connect(int source, int destination, int amount);
  // The processing order; by default every index from 1 to N-1, then 0.
  void SetOrder(std::vector<uint8_t> order) { order_ = std::move(order); hasOrder_ = true; }
  void SetSignature(const std::string& fourBytes) { signature_ = fourBytes; }

  MachineEntry& machine(int index) { return machines_[index]; }
  int machineCount() const { return static_cast<int>(machines_.size()); }

  std::vector<uint8_t> Build() const;

 private:
  int bpm_, tpb_;
  int32_t songLength_;
  std::string signature_ = std::string("KZD\0", 4);
  std::vector<MachineEntry> machines_;
  std::vector<uint8_t> connections_;
  std::vector<uint8_t> order_;
  bool hasOrder_ = false;
};

}  // namespace kzt
