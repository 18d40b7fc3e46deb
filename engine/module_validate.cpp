/*
 * Checks a module's bytes from front to back and gathers each problem with its offset. A wrong
 * value is noted and the check goes on, but where a length or count needed to find the later parts
 * is unusable, it stops and returns what it has. Each list or record is tested for fit before its
 * contents are read, and this order must be kept.
 */
#include "engine/module_validate.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/module_format.h"
#include "engine/module_reader.h"

namespace kzt {
namespace {

// Holds the module by pointer and collects problems across one Run; a second Run on the same
// object would add to the first one's list.
class Checker {
 public:
  Checker(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void Problem(size_t offset, std::string message) {
    problems_.push_back(ModuleProblem{offset, std::move(message)});
  }
  // True when `count` bytes from `offset` lie inside the module; otherwise
  // reports the truncation of `what`.
  bool Fits(size_t offset, size_t count, const char* what) {
    // The first test guards the subtraction, and comparing with the remainder avoids a sum that
    // could wrap around.
    if (offset <= size_ && count <= size_ - offset) return true;
    Problem(offset, std::string(what) + " runs past the end of the module (" + std::to_string(size_) +
                        " bytes; needs " + std::to_string(offset + count) + ")");
    return false;
  }

  // Reports at most one problem per tempo. The header's 130 BPM x 9 TPB gives 2261 frames, so a
  // later tempo may need up to 4522. The fixed limit is reached at BPM x TPB = 30, which gives
  // exactly 88200; 29 gives 91241 and is reported.
  void CheckTempo(size_t offset, int bpm, int tpb, int headerFrames) {
    if (bpm == 0 || tpb == 0) return;  // reported where the zero byte is
    const int frames = SamplesPerTickFor(bpm, tpb);
    if (frames > kMixBufferFrames) {
      Problem(offset, "tempo " + std::to_string(bpm) + " BPM x " + std::to_string(tpb) + " TPB needs " +
                          std::to_string(frames) + " frames per tick (at most 88200)");
    } else if (frames > 2 * headerFrames) {
      Problem(offset, "tempo " + std::to_string(bpm) + " BPM x " + std::to_string(tpb) + " TPB needs " +
                          std::to_string(frames) + " frames per tick, more than twice the header's " +
                          std::to_string(headerFrames));
    }
  }

  std::vector<ModuleProblem> Run();

 private:
  const uint8_t* data_;
  size_t size_;
  std::vector<ModuleProblem> problems_;
};

std::vector<ModuleProblem> Checker::Run() {
  if (!Fits(0, kHeaderSize, "header")) return problems_;
  if (std::memcmp(data_, kModuleSignature, sizeof kModuleSignature) != 0) {
    Problem(0, "signature is not \"KZD\" followed by a zero byte");
  }
  // A wrong signature does not stop the check, as no offset depends on it. The fit test above
  // provides the 11 bytes that this call requires.
  const ModuleHeader header = ReadModuleHeader(data_, size_);
  const int bpm = header.bpm;
  const int tpb = header.tpb;
  if (bpm == 0) Problem(4, "BPM is 0");
  if (tpb == 0) Problem(5, "TPB is 0");
  // Zero stands for a header without a usable tempo: it avoids dividing by zero here and turns off
  // the tempo checks of the master track below.
  const int headerFrames = (bpm && tpb) ? SamplesPerTickFor(bpm, tpb) : 0;
  CheckTempo(4, bpm, tpb, headerFrames);
  const int n = header.machineCount;
  if (n == 0) {
    Problem(10, "machine count is 0 (machine 0 must be the master)");
    // Going on would read the order entry at n - 1, before the start of the list.
    return problems_;
  }
  const size_t typesAt = header.TypesOffset();
  const size_t orderAt = header.OrderOffset();
  // Two lists of n bytes, plus the connection count byte that follows them.
  if (!Fits(typesAt, 2 * static_cast<size_t>(n) + 1, "machine type list and processing order")) return problems_;
  // A wrong type byte changes where every later record starts, so the record
  // walk below would only report follow-on problems: it is skipped.
  bool typesReadable = true;
  for (int i = 0; i < n; ++i) {
    const int type = header.types[i];
    if (i == 0 && type != kMaster) Problem(typesAt, "machine 0 has type " + std::to_string(type) + ", not 0 (master)");
    if (i != 0 && type == kMaster) Problem(typesAt + i, "machine " + std::to_string(i) + " has type 0; only machine 0 may be the master");
    // True for either mistake: a machine 0 that is not the master, or a master elsewhere. Types
    // without a record, such as 6, do not count as mistakes.
    if ((i == 0) != (type == kMaster)) typesReadable = false;
  }
  for (int k = 0; k < n; ++k) {
    const int index = header.order[k];
    if (index >= n) {
      Problem(orderAt + k, "processing order entry " + std::to_string(k) + " names machine " +
                               std::to_string(index) + " (only " + std::to_string(n) + " machines)");
    }
  }
  if (header.order[n - 1] != 0) Problem(orderAt + n - 1, "processing order does not end with machine 0");
  const int c = header.connectionCount;
  const size_t connectionsAt = header.ConnectionsOffset();
  if (!Fits(connectionsAt, 3 * static_cast<size_t>(c), "connection list")) return problems_;
  for (int k = 0; k < c; ++k) {
    const size_t at = connectionsAt + 3 * static_cast<size_t>(k);
    if (data_[at] >= n) Problem(at, "connection " + std::to_string(k) + " has source " + std::to_string(data_[at]) + " (only " + std::to_string(n) + " machines)");
    if (data_[at + 1] >= n) Problem(at + 1, "connection " + std::to_string(k) + " has destination " + std::to_string(data_[at + 1]) + " (only " + std::to_string(n) + " machines)");
  }
  if (!typesReadable) return problems_;
  size_t cursor = header.recordsOffset;
  for (int i = 0; i < n; ++i) {
    // A header that does not fit comes back with zero counts and a null pattern, so the header's
    // fit test must come before any use of the pattern.
    const MachineRecord record = ReadRecord(data_, size_, i, header.types[i], cursor);
    if (!record.HasRecord()) continue;
    const std::string name = "machine " + std::to_string(i);
    if (record.type == kMaster) {
      if (!Fits(cursor, record.headerBytes, (name + " (master) record").c_str())) return problems_;
      if (!Fits(record.PatternOffset(), record.PatternBytes(), (name + " (master) track").c_str())) return problems_;
      const size_t length = static_cast<size_t>(record.rowCount);
      const size_t tpbAt = record.PatternOffset() + length, bpmAt = tpbAt + length;
      // Carried from entry to entry, so that each check sees the tempo built up so far, starting
      // from the header's.
      Tempo tempo{bpm, tpb, headerFrames};
      for (size_t k = 0; k < length; ++k) {
        const uint8_t tpbEntry = data_[tpbAt + k], bpmEntry = data_[bpmAt + k];
        if (tpbEntry == 0) Problem(tpbAt + k, "master track TPB entry " + std::to_string(k) + " is 0");
        if (bpmEntry == 0) Problem(bpmAt + k, "master track BPM entry " + std::to_string(k) + " is 0");
        // Without a header tempo there is nothing to compare with, and an entry of two NoChange
        // bytes brings no new tempo to check.
        if (!headerFrames || (tpbEntry == kNoChange && bpmEntry == kNoChange)) continue;
        // A zero entry is reported above; the walk goes on without it.
        tempo = ApplyMasterEntry(tempo, tpbEntry == 0 ? kNoChange : tpbEntry, bpmEntry == 0 ? kNoChange : bpmEntry);
        // The problem is placed at the BPM byte if the entry sets one, otherwise at the TPB byte.
        CheckTempo(bpmEntry != kNoChange ? bpmAt + k : tpbAt + k, tempo.bpm, tempo.tpb, headerFrames);
      }
    } else {
      if (!Fits(cursor, record.headerBytes, (name + " record header").c_str())) return problems_;
      // Only the PolySynth reads its track byte; every other type stores any
      // value and ignores it.
      if (record.type == kPolySynth && record.trackCount > kMaxTrackCount) {
        Problem(cursor + 6, name + " has track count " + std::to_string(record.trackCount) + " (at most 10)");
        // The row length is computed from the track count, so the end of this record and the start
        // of later ones cannot be relied on.
        return problems_;
      }
      if (!Fits(record.PatternOffset(), record.PatternBytes(), (name + " pattern").c_str())) return problems_;
    }
    cursor = record.End();
  }
  // Every step of the cursor has passed a fit test, so it cannot exceed the size and the
  // subtraction below does not wrap.
  if (cursor != size_) {
    Problem(cursor, std::to_string(size_ - cursor) + " bytes after the last machine record");
  }
  return problems_;
}

}  // namespace

// An empty result means that no problem was found.
std::vector<ModuleProblem> ValidateModule(const uint8_t* data, size_t size) {
  return Checker(data, size).Run();
}

}  // namespace kzt
