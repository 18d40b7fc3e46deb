#pragma once
// Interleaved 16-bit stereo sound held in memory, and the frame ranges the
// measurements work on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/constants.h"

namespace kzt::analysis {

inline constexpr double kFullScale = 32768.0;

struct StereoPcm {
  int sampleRate = kSampleRate;
  std::vector<int16_t> samples;  // left, right, left, right, ...
  size_t frames() const { return samples.size() / 2; }
};

// Frames [begin, end) of a recording.
struct FrameSpan {
  size_t begin = 0;
  size_t end = 0;
  size_t frames() const { return end > begin ? end - begin : 0; }
};

// Reads a RIFF/WAVE file of 16-bit PCM with one or two channels; a mono file
// is heard on both sides. Returns false with a reason otherwise.
bool ReadWav(const std::vector<uint8_t>& bytes, StereoPcm* pcm, std::string* reason);

}  // namespace kzt::analysis
