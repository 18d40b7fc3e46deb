#pragma once
// The second compiler pass: row counts, the checks on where patterns and set
// lines land, and the rows of each machine.
#include <cstdint>
#include <vector>

#include "song/lexer.h"
#include "song/model.h"

namespace kzt::song {

// Decides every machine's row count and checks that placements fit, do not
// overlap, and that no set line writes a byte a pattern writes. Problems are
// appended to `problems`.
void LayOutRows(SongModel* model, std::vector<Diagnostic>* problems);

// The row-major rows of machine `index`: empty cells, then the placed
// patterns, then the set lines. Call after a LayOutRows without problems.
std::vector<uint8_t> FillRows(const SongModel& model, int index);

// Checks that the master track's rows (volume, TPB, BPM each) never give a
// tick the engine or the renderer cannot hold.
void CheckMasterTempo(const SongModel& model, const std::vector<uint8_t>& masterRows,
                      std::vector<Diagnostic>* problems);

}  // namespace kzt::song
