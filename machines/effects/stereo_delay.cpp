#include "machines/effects/stereo_delay.h"

#include <cstddef>

#include "dsp/constants.h"

namespace kzt {
namespace {

constexpr double kGuard = kDenormalGuard;

// The per-block settings of one channel, bytes held as doubles so that each
// product is formed as (value * byte) / 255.
struct ChannelSettings {
  double dry;
  double wet;
  double feedback;
  int32_t ringFrames;
};

// One frame of one channel: read the slot, write input plus feedback back
// into it (guard added to the stored float) and step the position.
inline float StepChannel(float input, const ChannelSettings& s, float* line, int32_t& pos) {
  const double delayed = line[pos];
  const double out = (input * s.dry) * kInv255 + (delayed * s.wet) * kInv255 + kGuard;
  const float fed = static_cast<float>(input + (delayed * s.feedback) * kInv255);
  line[pos] = static_cast<float>(fed + kGuard);
  // The position stays below the ring length, except after the length byte
  // has shrunk the ring: then the remainder brings it back.
  if (++pos >= s.ringFrames) pos %= s.ringFrames;
  return static_cast<float>(out);
}

}  // namespace

StereoDelay::StereoDelay(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength),
      lineLeft(kLineFrames),
      lineRight(kLineFrames) {}

void StereoDelay::Tick() {
  if (const uint8_t* row = pattern.NextRow()) ApplyRowBytes(row, params.data(), kRowLength);
}

int StereoDelay::Work(float* buf, int frames, float /*amp*/) {
  if (frames <= 0) return 1;
  const ChannelSettings left{static_cast<double>(dryLeft()), static_cast<double>(wetLeft()),
                             static_cast<double>(feedbackLeft()), RingFrames(lengthLeft())};
  const ChannelSettings right{static_cast<double>(dryRight()), static_cast<double>(wetRight()),
                              static_cast<double>(feedbackRight()), RingFrames(lengthRight())};
  float* leftLine = lineLeft.data();
  float* rightLine = lineRight.data();
  for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
    buf[i] = StepChannel(buf[i], left, leftLine, posLeft);
    buf[i + 1] = StepChannel(buf[i + 1], right, rightLine, posRight);
  }
  return 1;
}

}  // namespace kzt
