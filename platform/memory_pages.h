#pragma once
// Zero-filled memory straight from the operating system, whole pages at a
// time: a page becomes resident only when it is first touched.
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include "platform/windows_api.h"
#else
#include <sys/mman.h>
#endif

namespace kzt {

// std::bad_alloc, or the end of the program where exceptions are compiled
// out (the compact build).
[[noreturn]] inline void OutOfMemory() {
#if defined(__cpp_exceptions)
  throw std::bad_alloc();
#else
  std::abort();
#endif
}

// `bytes` zero bytes, or std::bad_alloc. With `resident`, every page is
// mapped at once where the system can (for memory about to be written in
// full, where one call is much cheaper than a fault per page).
inline void* MapZeroedBytes(size_t bytes, bool resident = false) {
  if (bytes == 0) return nullptr;
#if defined(_WIN32)
  (void)resident;  // committed pages are zero and become resident on first touch
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) OutOfMemory();
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (resident ? MAP_POPULATE : 0),
                 -1, 0);
  if (p == MAP_FAILED) OutOfMemory();
#endif
  return p;
}

inline void UnmapBytes(void* p, size_t bytes) {
  if (p == nullptr) return;
#if defined(_WIN32)
  (void)bytes;
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

}  // namespace kzt
