#include "machines/effects/chorus.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/portable_math.h"

namespace kzt {
namespace {
constexpr double kRateToRadiansPerSecond = 0.2463992156862745;
constexpr double kGuard = kDenormalGuard;

// The LFO step of a rate byte in radians per frame (a float widened to
// double), with its sine and cosine.
struct LfoStep {
  double step;
  SinCos sinCos;
};

// The steps of all 256 rate bytes, formed once.
const LfoStep& LfoStepOf(uint8_t rate) {
  static const std::array<LfoStep, 256> steps = [] {
    std::array<LfoStep, 256> out{};
    for (int r = 0; r < 256; ++r) {
      const double step = static_cast<float>(r * kRateToRadiansPerSecond * kInv44100);
      out[r] = {step, PortableSinCos(step)};
    }
    return out;
  }();
  return steps[rate];
}

// The line's read slot for each frame: the write slot minus
// (sin(counter x step) + 1) x depth frames, truncated, modulo the line.
//
// Only the whole-frame part of the delay matters, so the sine need not be
// exact: it is carried from frame to frame by rotating (sin, cos) by the
// step, and re-taken from PortableSin every kAnchorFrames frames. The
// rotated value differs from PortableSin's by far less than 1e-7 in the
// delay (rotation error over kAnchorFrames steps, plus the rounding of the
// argument counter x step, below 1e-9 in the sine for every 32-bit
// counter). Where the delay lies within kMargin of a whole frame, the
// truncation could go either way, so that frame takes PortableSin.
class ReadSlots {
 public:
  ReadSlots(int32_t counter, const LfoStep& lfo, double depthFrames)
      : step_(lfo.step), depth_(depthFrames), constant_(step_ == 0.0 || depthFrames == 0.0) {
    // A step of 0 gives sin(+-0) + 1 = 1 exactly, a depth of 0 a delay of
    // exactly 0: the delay is then the same for every frame.
    constantDelay_ = step_ == 0.0 ? depthFrames : 0.0;
    if (!constant_) {
      stepSin_ = lfo.sinCos.sin;
      stepCos_ = lfo.sinCos.cos;
      Anchor(counter);
    }
  }

  // The read slot for the frame at `counter` (consecutive calls take
  // consecutive counters) with the write slot `write`.
  int32_t Next(int32_t write, int32_t counter) {
    if (constant_) return SlotFor(write, constantDelay_);
    if (framesLeft_ == 0 || counter == INT32_MIN) Anchor(counter);
    const double approx = (sin_ + 1.0) * depth_;
    const double fraction = approx - static_cast<double>(static_cast<int64_t>(approx));
    const int32_t slot = fraction > kMargin && fraction < 1.0 - kMargin
                             ? SlotFor(write, approx)
                             : SlotFor(write, (PortableSin(counter * step_) + 1.0) * depth_);
    const double nextSin = sin_ * stepCos_ + cos_ * stepSin_;
    cos_ = cos_ * stepCos_ - sin_ * stepSin_;
    sin_ = nextSin;
    --framesLeft_;
    return slot;
  }

 private:
  static constexpr int kAnchorFrames = 512;
  static constexpr double kMargin = 1e-5;

  // Lies in 87692..176399 before the remainder; truncation toward zero. Below
  // twice the line length, the remainder is one subtraction at most.
  static int32_t SlotFor(int32_t write, double delayFrames) {
    const int32_t slot = static_cast<int32_t>(write - delayFrames + 88200.0);
    return slot >= Chorus::kLineFrames ? slot - Chorus::kLineFrames : slot;
  }

  void Anchor(int32_t counter) {
    const double angle = counter * step_;
    const SinCos sinCos = PortableSinCos(angle);
    sin_ = sinCos.sin;
    cos_ = sinCos.cos;
    framesLeft_ = kAnchorFrames;
  }

  double step_;
  double depth_;
  bool constant_;
  double constantDelay_ = 0.0;
  double stepSin_ = 0.0, stepCos_ = 1.0;
  double sin_ = 0.0, cos_ = 1.0;
  int framesLeft_ = 0;
};
}  // namespace

Chorus::Chorus(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength), delayLine(kLineFrames) {}

void Chorus::Tick() {
  pattern.ApplyNextRow(params.data(), kRowLength);
}

int Chorus::Work(float* buf, int frames) {
  if (frames <= 0) return 1;
  if constexpr (!kLoopPerMixMode) {
    Run<kMixModeEachFrame>(buf, frames);
    return 1;
  }
  switch (mixMode()) {
    case kWetOnly: Run<kWetOnly>(buf, frames); break;
    case kAddWet: Run<kAddWet>(buf, frames); break;
    case kSubtractWet: Run<kSubtractWet>(buf, frames); break;
    case kWetMinusInput: Run<kWetMinusInput>(buf, frames); break;
    case kMultiplyWet: Run<kMultiplyWet>(buf, frames); break;
    default: Run<kMultiplyWet + 1>(buf, frames); break;
  }
  return 1;
}

template <int Mode>
void Chorus::Run(float* buf, int frames) {
  const int mode = Mode == kMixModeEachFrame ? mixMode() : Mode;
  const double depthFrames = depth();
  float* line = delayLine.data();
  int32_t write = writePos;
  int32_t counter = lfoCounter;
  ReadSlots slots(counter, LfoStepOf(rate()), depthFrames);
  for (size_t i = 0, end = 2 * static_cast<size_t>(frames); i < end; i += 2) {
    const int32_t readPos = slots.Next(write, counter);
    // Read before the write: a delay of exactly 0 yields the signal of a
    // whole line length ago.
    const float delayed = line[readPos];
    line[write] = buf[i];
    if (++write == kLineFrames) write = 0;
    const double wet = delayed + kGuard;

    const double left = buf[i];
    const double right = buf[i + 1];
    if (mode == kWetOnly) {
      buf[i] = static_cast<float>(wet);
      buf[i + 1] = static_cast<float>(wet);
    } else if (mode == kAddWet) {
      buf[i] = static_cast<float>(left + wet);
      buf[i + 1] = static_cast<float>(right + wet);
    } else if (mode == kSubtractWet) {
      buf[i] = static_cast<float>(left - wet);
      buf[i + 1] = static_cast<float>(right - wet);
    } else if (mode == kWetMinusInput) {
      buf[i] = static_cast<float>(wet - left);
      buf[i + 1] = static_cast<float>(wet - right);
    } else if (mode == kMultiplyWet) {
      buf[i] = static_cast<float>(left * wet);
      buf[i + 1] = static_cast<float>(right * wet);
    }
    // Two's-complement wrap without signed overflow.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
  }
  writePos = write;
  lfoCounter = counter;
}

}  // namespace kzt
