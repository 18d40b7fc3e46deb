#include "machines/effects/stereo_delay.h"

namespace kzt {

StereoDelay::StereoDelay(int, const uint8_t*) {}

}  // namespace kzt
