#include "machines/generators/drum_synth.h"

namespace kzt {

DrumSynth::DrumSynth(int, const uint8_t*) {}

}  // namespace kzt
