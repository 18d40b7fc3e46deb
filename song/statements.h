#pragma once
// The first compiler pass: the statements of a song into the song model.
#include <vector>

#include "song/lexer.h"
#include "song/model.h"

namespace kzt::song {

// Declares the master as machine 0, then reads the `song` statement, the
// machines, the patterns and sequences, and the routes, orders, arrangements
// and `set` lines into `model`. Every problem is appended to `problems`.
void ReadStatements(const std::vector<Statement>& statements, SongModel* model, std::vector<Diagnostic>* problems);

}  // namespace kzt::song
