#include "machines/effects/filter.h"

namespace kzt {

Filter::Filter(int, const uint8_t*) {}

}  // namespace kzt
