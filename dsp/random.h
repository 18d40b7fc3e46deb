#pragma once
#include <cstdint>

// The engine's own pseudo-random generator. It reproduces the classic linear
// congruential generator of the reference runtime bit for bit, so that the
// noise wave row and the noise buffer are identical on every platform (the C
// library's rand() differs between platforms in range and sequence).
namespace kzt {

// Back to the unseeded state (x = 1), as at process start.
void ResetRandom();
// srand(seed): x = seed exactly.
void SeedRandom(uint32_t seed);
// rand(): x = x * 214013 + 2531011 (mod 2^32), returns (x >> 16) & 0x7FFF.
int NextRandom();

}  // namespace kzt
