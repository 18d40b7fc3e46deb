#include "machines/effects/stereo_delay.h"

#include <algorithm>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Both channels' settings, left in lane 0 and right in lane 1.
struct StereoSettings {
  explicit StereoSettings(const ChannelSettings& l, const ChannelSettings& r)
      : dry(_mm_set_pd(r.dry, l.dry)), wet(_mm_set_pd(r.wet, l.wet)), feedback(_mm_set_pd(r.feedback, l.feedback)) {}
  __m128d dry, wet, feedback;
};

// One frame of both channels: each lane does the operations of the scalar
// step below, in the same order and precision.
inline void StepFrame(float* frame, const StereoSettings& s, float* leftSlot, float* rightSlot) {
  const __m128d inv255 = _mm_set1_pd(kInv255);
  const __m128d guard = _mm_set1_pd(kGuard);
  const __m128d input = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(frame))));
  const __m128d delayed = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(leftSlot), _mm_load_ss(rightSlot)));
  const __m128d out = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(input, s.dry), inv255),
                                            _mm_mul_pd(_mm_mul_pd(delayed, s.wet), inv255)),
                                 guard);
  const __m128 fed = _mm_cvtpd_ps(_mm_add_pd(input, _mm_mul_pd(_mm_mul_pd(delayed, s.feedback), inv255)));
  const __m128 stored = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(fed), guard));
  _mm_store_ss(leftSlot, stored);
  _mm_store_ss(rightSlot, _mm_shuffle_ps(stored, stored, 1));
  _mm_store_sd(reinterpret_cast<double*>(frame), _mm_castps_pd(_mm_cvtpd_ps(out)));
}
#else
// One frame of one channel: read the slot, write input plus feedback back
// into it (guard added to the stored float). The caller steps the position.
inline float StepChannel(float input, const ChannelSettings& s, float* slot) {
  const double delayed = *slot;
  const double out = (input * s.dry) * kInv255 + (delayed * s.wet) * kInv255 + kGuard;
  const float fed = static_cast<float>(input + (delayed * s.feedback) * kInv255);
  *slot = static_cast<float>(fed + kGuard);
  return static_cast<float>(out);
}
#endif

// Frames that a channel at `pos` can take before its position needs the
// wrap: up to the ring's end, or one frame when a shrunken ring has left the
// position beyond it.
inline size_t FramesBeforeWrap(int32_t pos, int32_t ringFrames) {
  return pos < ringFrames ? static_cast<size_t>(ringFrames - pos) : 1;
}

// The position after a run that ended at or past the ring's end: the
// remainder brings it back, as a per-frame wrap would have on the run's last
// frame (no earlier frame of the run reached the end).
inline int32_t Wrapped(int32_t pos, int32_t ringFrames) { return pos >= ringFrames ? pos % ringFrames : pos; }

}  // namespace

StereoDelay::StereoDelay(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength),
      lineLeft(kLineFrames),
      lineRight(kLineFrames) {}

void StereoDelay::Tick() {
  pattern.ApplyNextRow(params.data(), kRowLength);
}

int StereoDelay::Work(float* buf, int frames) {
  if (frames <= 0) return 1;
  const ChannelSettings left{static_cast<double>(dryLeft()), static_cast<double>(wetLeft()),
                             static_cast<double>(feedbackLeft()), RingFrames(lengthLeft())};
  const ChannelSettings right{static_cast<double>(dryRight()), static_cast<double>(wetRight()),
                              static_cast<double>(feedbackRight()), RingFrames(lengthRight())};
#if defined(__SSE2__)
  const StereoSettings both(left, right);
#endif
  float* leftLine = lineLeft.data();
  float* rightLine = lineRight.data();
  // Runs of frames in which neither position reaches its ring's end, so the
  // frame loop carries no wrap test.
  size_t i = 0;
  const size_t end = 2 * static_cast<size_t>(frames);
  while (i < end) {
    const size_t run = std::min({(end - i) / 2, FramesBeforeWrap(posLeft, left.ringFrames),
                                 FramesBeforeWrap(posRight, right.ringFrames)});
    float* leftSlot = leftLine + posLeft;
    float* rightSlot = rightLine + posRight;
    for (size_t k = 0; k < run; ++k, i += 2) {
#if defined(__SSE2__)
      StepFrame(buf + i, both, leftSlot + k, rightSlot + k);
#else
      buf[i] = StepChannel(buf[i], left, leftSlot + k);
      buf[i + 1] = StepChannel(buf[i + 1], right, rightSlot + k);
#endif
    }
    posLeft = Wrapped(posLeft + static_cast<int32_t>(run), left.ringFrames);
    posRight = Wrapped(posRight + static_cast<int32_t>(run), right.ringFrames);
  }
  return 1;
}

}  // namespace kzt
