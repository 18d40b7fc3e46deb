#include "machines/effects/distortion.h"

namespace kzt {

Distortion::Distortion(int, const uint8_t*) {}

}  // namespace kzt
