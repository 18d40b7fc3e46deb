/*
 * Fills the falling curve tables and the noise draws during static initialisation; lookups
 * afterwards only read them.
 */
#include "dsp/envelope_curves.h"

#include <cmath>

#include "dsp/random.h"

namespace kzt {

// Initialisation order across files is unspecified, so other files' static initialisers must not
// read these tables.
const CurveSet SharedCurves;
const NoiseTable NoiseBuffer(0);

CurveSet::CurveSet() {
  for (int i = 0; i < kCurveLength; ++i) {
    const double x = i * (1.0 / 2048);
    // The cast truncates: i = 128 gives x = 1/16, root 0.5 and 32767.5, stored as 32767.
    fourthRoot[i] = static_cast<uint16_t>(static_cast<int>((1 - std::sqrt(std::sqrt(x))) * 65535));
    cubic[i] = static_cast<uint16_t>(static_cast<int>((1 - x * x * x) * 65535));
  }
}

NoiseTable::NoiseTable(uint32_t seed) {
  Random random(seed);
  for (uint16_t& draw : draws) draw = static_cast<uint16_t>(random.Next());
}

}  // namespace kzt
