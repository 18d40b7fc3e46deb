#pragma once
#include <cstdint>

// The engine's own pseudo-random generator. It reproduces the classic linear
// congruential generator of the reference runtime bit for bit, so that the
// noise wave row and the noise buffer are identical on every platform (the C
// library's rand() differs between platforms in range and sequence). Each
// table builder keeps a generator of its own, so nothing of it is shared.
namespace kzt {

class Random {
 public:
  // The unseeded state (x = 1), as at process start.
  Random() = default;
  // srand(seed): x = seed exactly.
  explicit Random(uint32_t seed) : state_(seed) {}

  // rand(): x = x * 214013 + 2531011 (mod 2^32), returns (x >> 16) & 0x7FFF.
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace kzt
