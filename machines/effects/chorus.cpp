#include "machines/effects/chorus.h"

#include <cmath>
#include <cstddef>

#include "dsp/constants.h"

namespace kzt {
namespace {
constexpr double kRateToRadiansPerSecond = 0.2463992156862745;
constexpr double kSecondsPerFrame = 0.000022675736961451248;  // 1 / 44100
constexpr double kGuard = kDenormalGuard;
}  // namespace

Chorus::Chorus(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength), delayLine(kLineFrames) {}

void Chorus::Tick() {
  if (const uint8_t* row = pattern.NextRow()) ApplyRowBytes(row, params.data(), kRowLength);
}

int Chorus::Work(float* buf, int frames, float amp) {
  const float lfoStep = static_cast<float>(rate() * kRateToRadiansPerSecond * kSecondsPerFrame);
  if (frames <= 0) return 1;
  switch (mixMode()) {
    case kWetOnly: Run<kWetOnly>(buf, frames, lfoStep, amp); break;
    case kAddWet: Run<kAddWet>(buf, frames, lfoStep, amp); break;
    case kSubtractWet: Run<kSubtractWet>(buf, frames, lfoStep, amp); break;
    case kWetMinusInput: Run<kWetMinusInput>(buf, frames, lfoStep, amp); break;
    case kMultiplyWet: Run<kMultiplyWet>(buf, frames, lfoStep, amp); break;
    default: Run<kMultiplyWet + 1>(buf, frames, lfoStep, amp); break;
  }
  return 1;
}

template <int Mode>
void Chorus::Run(float* buf, int frames, float lfoStep, float amp) {
  const double lfoStepD = lfoStep;
  const double depthFrames = depth();
  const double ampD = amp;
  float* line = delayLine.data();
  int32_t write = writePos;
  int32_t counter = lfoCounter;
  for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
    // The sine is taken afresh from the counter each frame, not accumulated.
    const double delayFrames = (std::sin(counter * lfoStepD) + 1.0) * depthFrames;
    // Lies in 87692..176399 before the remainder; truncation toward zero.
    const int32_t readPos = static_cast<int32_t>(write - delayFrames + 88200.0) % kLineFrames;
    // Read before the write: a delay of exactly 0 yields the signal of a
    // whole line length ago.
    const float delayed = line[readPos];
    line[write] = buf[i];
    if (++write == kLineFrames) write = 0;
    const double wet = delayed + kGuard;

    const double left = buf[i];
    const double right = buf[i + 1];
    if constexpr (Mode == kWetOnly) {
      buf[i] = static_cast<float>(wet);
      buf[i + 1] = static_cast<float>(wet);
    } else if constexpr (Mode == kAddWet) {
      buf[i] = static_cast<float>(left + wet);
      buf[i + 1] = static_cast<float>(right + wet);
    } else if constexpr (Mode == kSubtractWet) {
      buf[i] = static_cast<float>(left - wet);
      buf[i + 1] = static_cast<float>(right - wet);
    } else if constexpr (Mode == kWetMinusInput) {
      buf[i] = static_cast<float>(wet - left);
      buf[i + 1] = static_cast<float>(wet - right);
    } else if constexpr (Mode == kMultiplyWet) {
      buf[i] = static_cast<float>(ampD * ((left / ampD) * (wet / ampD)));
      buf[i + 1] = static_cast<float>(ampD * ((right / ampD) * (wet / ampD)));
    }
    // Two's-complement wrap without signed overflow.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
  }
  writePos = write;
  lfoCounter = counter;
}

}  // namespace kzt
