#pragma once
// The last compiler pass: module bytes from the checked song model.
#include <cstdint>
#include <vector>

#include "song/model.h"

namespace kzt::song {

// Writes the module: header, the machines with `rows[i]` (row-major, as
// FillRows gives them) as their records, `order`, and the routes in stored
// order.
std::vector<uint8_t> EmitModule(const SongModel& model, std::vector<std::vector<uint8_t>> rows,
                                const std::vector<uint8_t>& order);

}  // namespace kzt::song
