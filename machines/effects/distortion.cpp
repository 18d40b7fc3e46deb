#include "machines/effects/distortion.h"

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzt {
namespace {
constexpr double kDriveToGain = 0.0392156862745098;  // 10 / 255
// 1 / 255 rounded to single precision: the threshold scale is a float constant.
constexpr double kClipLevelToThreshold = 0.003921568859368563;

#if defined(__SSE2__)
// Gains and clips samples [0, count & ~3) in pairs of doubles: min/max select
// exactly as the comparisons of the scalar loop do (a NaN passes through
// both).
size_t ClipPairs(float* buf, size_t count, double gain, double threshold, double negThreshold) {
  const __m128d gainV = _mm_set1_pd(gain);
  const __m128d high = _mm_set1_pd(threshold);
  const __m128d low = _mm_set1_pd(negThreshold);
  // min(high, v) is high < v ? high : v, and max(low, v) is low > v ? low : v.
  const auto clip = [&](__m128d v) { return _mm_max_pd(low, _mm_min_pd(high, _mm_mul_pd(v, gainV))); };
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(buf + i);
    const __m128 first = _mm_cvtpd_ps(clip(_mm_cvtps_pd(x)));
    const __m128 second = _mm_cvtpd_ps(clip(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
    _mm_storeu_ps(buf + i, _mm_movelh_ps(first, second));
  }
  return i;
}
#endif
}  // namespace

Distortion::Distortion(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void Distortion::Tick() {
  pattern.ApplyNextRow(params.data(), kRowLength);
}

int Distortion::Work(float* buf, int frames) {
  const float gain = static_cast<float>(1.0 + drive() * kDriveToGain);
  const float threshold = static_cast<float>(clipLevel() * kClipLevelToThreshold);
  const float negThreshold = -threshold;
  if (frames <= 0) return 1;

  const size_t samples = 2 * static_cast<size_t>(frames);
  size_t i = 0;
#if defined(__SSE2__)
  i = ClipPairs(buf, samples, gain, threshold, negThreshold);
#endif
  for (; i < samples; ++i) {
    double v = buf[i] * static_cast<double>(gain);
    if (v > threshold) v = threshold;
    if (v < negThreshold) v = negThreshold;
    buf[i] = static_cast<float>(v);
  }
  return 1;
}

}  // namespace kzt
