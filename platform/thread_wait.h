#pragma once
// A thread sleeping until a 32-bit word changes, and waking the sleepers.
// On Linux the C++ library's atomic wait is a futex. On Windows the
// library's fallback (a table of condition variables behind winpthreads)
// was seen to miss wake-ups under Wine with three and four threads, so the
// system's own address wait serves there.
#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#include "platform/windows_api.h"
#include <synchapi.h>
#endif

namespace kzt {

// Returns once `word` no longer holds `seen` (or spuriously; callers check
// their own condition again).
inline void WaitWhileEqual(std::atomic<uint32_t>& word, uint32_t seen) {
#if defined(_WIN32)
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &seen, sizeof seen, INFINITE);
#else
  word.wait(seen);
#endif
}

// Wakes every thread waiting on `word`.
inline void WakeAllWaiting(std::atomic<uint32_t>& word) {
#if defined(_WIN32)
  WakeByAddressAll(reinterpret_cast<PVOID>(&word));
#else
  word.notify_all();
#endif
}

}  // namespace kzt
