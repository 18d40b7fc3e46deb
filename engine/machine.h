#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/build_options.h"
#include "engine/module_format.h"

namespace kzt {

struct Pattern;

// What the engine needs to know of a machine to plan its walk. A machine
// class declares its traits once (see the registry of machine classes).
struct MachineTraits {
  // Sounds by itself: worked in the blocks of its active window, and
  // otherwise only when something was routed into it.
  bool generator = false;
  // Worked in every block, with or without input (a delay line rings on).
  bool worksWithoutInput = false;
  // Keeps no signal state from one block to the next, so a block whose
  // output nobody hears may leave it out.
  bool keepsNoBlockState = false;
  // Writes every sample of its block whatever the buffer held: the mixer
  // then need not clear the buffer first, nor sum inputs into it.
  bool overwritesBuffer = false;
  // Draws values from its engine's noise (see NoiseDraws and UseNoise).
  bool drawsNoise = false;
};

// Abstract base of every machine type. The mixer calls Tick once per tick and
// Work for the blocks in which the machine is processed.
class Machine {
 public:
  virtual ~Machine() = default;
  // Applies the next pattern row.
  virtual void Tick() = 0;
  // Processes `frames` interleaved stereo frames of `buf` in place; nonzero
  // means the buffer holds output to be routed on.
  virtual int Work(float* buf, int frames) = 0;
  virtual MachineTraits Traits() const { return {}; }
  // How many noise values the next Work of `frames` frames will draw, from
  // the current state and the pending row: 0 for a machine without noise.
  virtual int NoiseDraws(int /*frames*/) const { return 0; }
  // Where the machine's noise draws advance: the engine's noise index, or a
  // cursor of the threaded walk placed where the machine's draws begin.
  virtual void UseNoise(uint32_t* /*noiseIndex*/) {}
  // A copy with all its state (pattern position, voices, filters, lines),
  // for snapshots of the engine; nullptr for a machine that cannot be copied.
  virtual std::unique_ptr<Machine> Copy() const { return nullptr; }
  // The machine's pattern, or nullptr for one without rows.
  virtual Pattern* RowPattern() { return nullptr; }
};

// What a machine class's Copy returns: a copy of `machine` with all its
// state, or nothing in a build without machine copies (kMachineCopies), where
// the class's copy constructor is then never instantiated.
template <typename MachineClass>
std::unique_ptr<Machine> CopyOf(const MachineClass& machine) {
  if constexpr (kMachineCopies) {
    return std::make_unique<MachineClass>(machine);
  } else {
    return nullptr;
  }
}

// Works two machines in lockstep, each exactly as its own Work would, and
// gives what each Work returned; false (nothing worked) when either machine
// is not of the kernel's class (a test may have put another machine in a
// slot).
using PairKernel = bool (*)(Machine& first, float* firstBuffer, Machine& second, float* secondBuffer, int frames,
                            int& firstProduced, int& secondProduced);

// Two machine types that a kernel works in lockstep: `first` at the earlier
// slot of the processing order, `second` worked early beside it.
struct PairKind {
  uint8_t first;
  uint8_t second;
  PairKernel kernel;
};

// The machine classes as engine set-up sees them, provided by the machines'
// side and handed to SetupEngine by each program.
struct MachineRegistry {
  // The machine for a type byte, or nothing for types without a machine (0,
  // 6, above 9). `pattern` points at the record's first pattern byte; the
  // module stays its owner. The track count reaches the PolySynth alone.
  std::unique_ptr<Machine> (*create)(uint8_t type, int rowCount, const uint8_t* pattern, uint8_t trackCount);
  // The kinds of pair with a lockstep kernel, in the order the walk plan
  // takes them: those that spare the most time first.
  std::span<const PairKind> pairKinds;
};

// Converts `rowCount` rows of `rowLength` bytes from the module's column-major
// layout (byte j of row i at columnMajor[i + j * rowCount]) to row-major rows
// of `stride` bytes each; bytes past rowLength in a slot are 0.
std::vector<uint8_t> RowMajorRows(const uint8_t* columnMajor, int rowCount, int rowLength, int stride);

// A machine's pattern, converted from the module's column-major layout to
// row-major rows of `stride` bytes (stride >= rowLength; the PolySynth uses a
// fixed 27-byte slot).
struct Pattern {
  Pattern(int rowCount, const uint8_t* columnMajor, int rowLength, int stride);

  // The row that the next Tick applies, advancing rowIndex; nullptr once the
  // rows are used up.
  const uint8_t* NextRow() {
    if (rowIndex >= rowCount) return nullptr;
    return rows->data() + static_cast<size_t>(rowIndex++) * stride;
  }

  // A Tick's first step: takes the next row and copies each of its first
  // `count` bytes that is not NoChange into `params`. Returns the row, or
  // nullptr (and nothing changed) once the rows are used up.
  const uint8_t* ApplyNextRow(uint8_t* params, int count);

  int32_t rowCount;
  int32_t rowIndex = 0;
  int stride;
  // Never changed after construction, so copies of a machine (snapshots of
  // the engine) share them.
  std::shared_ptr<const std::vector<uint8_t>> rows;
};


}  // namespace kzt
