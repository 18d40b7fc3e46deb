// libFuzzer entry point: see CheckSongCompile in fuzz_checks.h.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_checks.h"

// Prints any problem the check reports and aborts, because libFuzzer takes the crash as a failure
// and keeps the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = kzt::fuzz::CheckSongCompile(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "fuzz_song_compile: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
