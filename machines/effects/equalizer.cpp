#include "machines/effects/equalizer.h"

namespace kzt {

Equalizer::Equalizer(int, const uint8_t*) {}

}  // namespace kzt
