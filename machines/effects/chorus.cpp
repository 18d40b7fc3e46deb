#include "machines/effects/chorus.h"

namespace kzt {

Chorus::Chorus(int, const uint8_t*) {}

}  // namespace kzt
