#include "machines/generators/poly_synth.h"

namespace kzt {

PolySynth::PolySynth(int, const uint8_t*, int) {}

}  // namespace kzt
