#include "machines/generators/drum_synth.h"

#include <limits>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/wave_tables.h"

namespace kzt {
namespace {

constexpr double kHzPerPitchByte = 21.5;
// The frequency curves are re-read every this many frames, counted from the
// first frame of each Work call.
constexpr int kFrequencyRefreshFrames = 8;

float LevelFromByte(uint8_t level) { return static_cast<float>(level * static_cast<double>(kInv255f)); }

// Position step per frame of an envelope lasting timeByte / 256 seconds. A
// time of 0 gives +infinity: the position is 0 for the first frame after the
// trigger and infinite (run out) from the second on.
float EnvelopeStep(uint8_t timeByte) {
  const double runsPerSecond =
      timeByte == 0 ? std::numeric_limits<double>::infinity() : 256.0 / timeByte;
  return static_cast<float>(runsPerSecond * kInv44100f);
}

int ShapeFromByte(uint8_t shape) { return shape * 256; }

// The next noise value of the shared sequence after `index`, centred into
// -1..1; advances `index` as NextNoise advances NoiseIndex.
double CentredNoise(uint32_t& index) {
  index = (index + 1) & (kNoiseBufferLength - 1);
  return (NoiseBuffer[index] - 0.5) * 2;
}

// Frames of a block of `frames` frames in which a decay position that starts
// at `position` and moves by `step` after every frame is at most 1, the
// frames in which its component is evaluated. The position moves exactly as
// in Work.
int FramesEvaluated(float position, float step, int frames) {
  int evaluated = 0;
  for (int i = 0; i < frames; ++i) {
    if (position <= 1.0f) {
      ++evaluated;
    } else if (step >= 0.0f) {
      break;  // a position that never falls stays past 1
    }
    position = static_cast<float>(position + static_cast<double>(step));
  }
  return evaluated;
}

// Reads one curve of a fixed shape, forming the value only when the
// position has moved onto another step of the staircase.
class SteppedCurve {
 public:
  explicit SteppedCurve(int shape_) : shape(shape_) {}
  float At(float position) {
    const int step = CurveStepAt(position);
    if (step != lastStep) {
      lastStep = step;
      lastValue = CurveAt(position, shape);
    }
    return lastValue;
  }

 private:
  int shape;
  int lastStep = -2;  // no step read yet
  float lastValue = 0.0f;
};

}  // namespace

DrumSynth::DrumSynth(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {}

void DrumSynth::Tick() {
  const uint8_t* row = pattern.NextRow();
  if (row == nullptr) return;
  ApplyRowBytes(row, params, kRowLength);
}

int DrumSynth::NoiseDrawsInWork(int frames) const {
  // The positions and steps after the pending triggers, as Work sets them.
  float noisePos = noiseDecayPos, noiseStep = noiseDecayStep;
  if (params[kNoiseTrigger] != 0) {
    noisePos = 0.0f;
    noiseStep = EnvelopeStep(params[kNoiseDecayTime]);
  }
  float bodyPos = bodyDecayPos, bodyStep = bodyDecayStep;
  if (params[kBodyTrigger] != 0) {
    bodyPos = 0.0f;
    bodyStep = EnvelopeStep(params[kBodyDecayTime]);
  }
  if (noiseStep == 0.0f && bodyStep == 0.0f && noisePos <= 1.0f && bodyPos <= 1.0f) return 2 * frames;
  return FramesEvaluated(noisePos, noiseStep, frames) + FramesEvaluated(bodyPos, bodyStep, frames);
}

int DrumSynth::Work(float* buf, int frames, float amp) {
  // Triggers restart their component from position 0 with the new level; the
  // time and mix bytes are read only here.
  if (params[kToneTrigger] != 0) {
    toneLevel = LevelFromByte(params[kToneTrigger]);
    tonePhase = 0.0f;
    tonePitchPos = 0.0f;
    toneDecayPos = 0.0f;
    tonePitchStep = EnvelopeStep(params[kToneSweepTime]);
    toneDecayStep = EnvelopeStep(params[kToneDecayTime]);
    params[kToneTrigger] = 0;
  }
  if (params[kBodyTrigger] != 0) {
    bodyLevel = LevelFromByte(params[kBodyTrigger]);
    bodyMix = static_cast<float>(params[kBodyMix] / 256.0);
    bodyPhase = 0.0f;
    bodyPitchPos = 0.0f;
    bodyDecayPos = 0.0f;
    bodyPitchStep = EnvelopeStep(params[kBodyPitchTime]);
    bodyDecayStep = EnvelopeStep(params[kBodyDecayTime]);
    params[kBodyTrigger] = 0;
  }
  if (params[kNoiseTrigger] != 0) {
    noiseLevel = LevelFromByte(params[kNoiseTrigger]);
    noiseDecayPos = 0.0f;
    noiseDecayStep = EnvelopeStep(params[kNoiseDecayTime]);
    params[kNoiseTrigger] = 0;
  }

  // Block constants. The tone sweeps from toneEndHz + toneSpanHz (curve 1) to
  // toneEndHz (curve 0); the span is end minus sweep pitch, so a sweep pitch
  // above twice the end pitch starts at a negative frequency.
  const float toneEndHz = static_cast<float>(params[kToneEndPitch] * kHzPerPitchByte);
  const float toneSpanHz = static_cast<float>(toneEndHz - params[kToneSweepPitch] * kHzPerPitchByte);
  const float bodyStartHz = static_cast<float>(params[kBodyStartPitch] * kHzPerPitchByte);
  const int toneSweepShape = ShapeFromByte(params[kToneSweepShape]);
  SteppedCurve toneDecayCurve(ShapeFromByte(params[kToneDecayShape]));
  const int bodyPitchShape = ShapeFromByte(params[kBodyPitchShape]);
  SteppedCurve bodyDecayCurve(ShapeFromByte(params[kBodyDecayShape]));
  SteppedCurve noiseDecayCurve(ShapeFromByte(params[kNoiseDecayShape]));
  const double cyclesPerHzFrame = kInv88200f;

  uint32_t noiseAt = *noiseCursor;
  bool active = false;
  float toneHz = 0.0f;
  float bodyHz = 0.0f;
  for (int i = 0; i < frames; ++i) {
    if (i % kFrequencyRefreshFrames == 0) {
      toneHz = static_cast<float>(toneEndHz +
                                  toneSpanHz * static_cast<double>(CurveAt(tonePitchPos, toneSweepShape)));
      bodyHz = static_cast<float>(bodyStartHz * static_cast<double>(CurveAt(bodyPitchPos, bodyPitchShape)));
    }

    double tone = 0.0;
    if (toneDecayPos <= 1.0f) {
      tone = static_cast<double>(toneDecayCurve.At(toneDecayPos)) * WaveAt(tonePhase, kWaveSine) *
             toneLevel;
      active = true;
    }
    // The noise component draws its value before the body draws its own; a
    // component that has run out draws nothing.
    double noise = 0.0;
    if (noiseDecayPos <= 1.0f) {
      const double s = CentredNoise(noiseAt);
      noise = static_cast<double>(noiseDecayCurve.At(noiseDecayPos)) * s * noiseLevel;
      active = true;
    }
    double body = 0.0;
    if (bodyDecayPos <= 1.0f) {
      const double s = CentredNoise(noiseAt);
      const double w = WaveAt(bodyPhase, kWaveSine);
      const double v = (1.0 - bodyMix) * s + static_cast<double>(bodyMix) * w;
      body = static_cast<double>(bodyDecayCurve.At(bodyDecayPos)) * v * bodyLevel;
      active = true;
    }

    const float out = static_cast<float>((body + noise + tone) * amp);
    buf[2 * i] = out;
    buf[2 * i + 1] = out;

    // Every position and phase moves on each frame, sounding or not. Steps
    // may be +infinity (time byte 0); positions then become +infinity too.
    tonePitchPos = static_cast<float>(tonePitchPos + static_cast<double>(tonePitchStep));
    toneDecayPos = static_cast<float>(toneDecayPos + static_cast<double>(toneDecayStep));
    tonePhase = static_cast<float>(tonePhase + toneHz * cyclesPerHzFrame);
    bodyPitchPos = static_cast<float>(bodyPitchPos + static_cast<double>(bodyPitchStep));
    bodyDecayPos = static_cast<float>(bodyDecayPos + static_cast<double>(bodyDecayStep));
    bodyPhase = static_cast<float>(bodyPhase + bodyHz * cyclesPerHzFrame);
    noiseDecayPos = static_cast<float>(noiseDecayPos + static_cast<double>(noiseDecayStep));
  }
  *noiseCursor = noiseAt;
  return active ? 1 : 0;
}

}  // namespace kzt
