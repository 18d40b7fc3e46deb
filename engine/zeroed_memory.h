#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/memory_pages.h"

namespace kzt {

// MapZeroedBytes (platform/memory_pages.h) hands out zeroed pages that become
// resident only when first touched, so a large buffer of which a song uses a
// part costs only that part. Used for the mix buffers and the delay lines,
// which keep their full capacities.

// Allocator for std::vector whose value-initialisation leaves the mapped
// zeros untouched instead of writing them.
template <typename T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  explicit ZeroedAllocator(bool resident_) noexcept : resident(resident_) {}
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>& other) noexcept : resident(other.resident) {}
  // A copy of a container (a snapshot of a delay line) writes every element.
  ZeroedAllocator select_on_container_copy_construction() const noexcept { return ZeroedAllocator(true); }
  T* allocate(size_t n) { return static_cast<T*>(MapZeroedBytes(n * sizeof(T), resident)); }
  void deallocate(T* p, size_t n) noexcept { UnmapBytes(p, n * sizeof(T)); }
  // Value-initialisation of an element: the memory already holds zero bytes,
  // which is the value of a value-initialised arithmetic type.
  template <typename U>
  void construct(U* p) noexcept {
    static_assert(std::is_arithmetic_v<U>);
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept { return true; }

  bool resident = false;  // map every page at once
};

// A float buffer of fixed capacity that reads as zeros and is resident only
// where it has been written or read.
using ZeroedFloats = std::vector<float, ZeroedAllocator<float>>;

}  // namespace kzt
