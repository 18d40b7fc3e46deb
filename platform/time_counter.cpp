/*
 * Reads the system's monotonic counter and its rate; only the difference between two readings
 * means anything, and dividing it by the rate gives seconds.
 */
#include "platform/time_counter.h"

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <time.h>
#endif

namespace kzt {

#if defined(_WIN32)
int64_t MonotonicCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t MonotonicFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}
#else
int64_t MonotonicCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before the multiplication, which would overflow a 32-bit time_t after about two
  // seconds.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t MonotonicFrequency() { return 1000000000; }
#endif

}  // namespace kzt
