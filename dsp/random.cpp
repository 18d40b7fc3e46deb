/*
 * All callers share one generator state; from state 1 the first draw is 2745024 >> 16 = 41.
 */
#include "dsp/random.h"

namespace kzt {
namespace {
uint32_t randomState = 1;
}

void ResetRandom() { randomState = 1; }

void SeedRandom(uint32_t seed) { randomState = seed; }

int NextRandom() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

}  // namespace kzt
