#include "machines/generators/mono_synth.h"

namespace kzt {

MonoSynth::MonoSynth(int, const uint8_t*) {}

}  // namespace kzt
