#pragma once
// The system's monotonic counter: the performance counter on Windows, the
// monotonic clock in nanoseconds elsewhere.
#include <cstdint>

namespace kzt {

int64_t MonotonicCounter();
// Counts per second.
int64_t MonotonicFrequency();

}  // namespace kzt
