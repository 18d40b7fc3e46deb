#include "machines/generators/drum_synth.h"

#include <algorithm>
#include <cmath>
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

// The noise value at `index`, centred into -1..1.
double CentredNoise(uint32_t index) { return (NoiseBuffer[index] - 0.5) * 2; }

// Each component's term of a frame's sum, from its decay curve value.
double ToneShare(float decay, float phase, float level) {
  return static_cast<double>(decay) * WaveAt(phase, kWaveSine) * level;
}
double NoiseShare(float decay, double noise, float level) { return static_cast<double>(decay) * noise * level; }
double BodyShare(float decay, double noise, float phase, float mix, float level) {
  const double sine = WaveAt(phase, kWaveSine);
  const double blend = (1.0 - mix) * noise + static_cast<double>(mix) * sine;
  return static_cast<double>(decay) * blend * level;
}

// Frames of a block of `frames` frames in which a decay position that starts
// at `position` and moves by `step` after every frame is at most 1, the
// frames in which its component is evaluated. The position moves exactly as
// in Work.
int FramesEvaluated(float position, float step, int frames) {
  // A position that moves by a step of 0 or more never falls, and each move
  // rounds it to float by less than 2^-23 while it stays below 2. So when
  // even the last frame's position, bounded that way, is at most 1, every
  // frame is evaluated: the loop below would count them all.
  if (frames > 0 && step >= 0.0f && position <= 1.0f &&
      position + (frames - 1) * (static_cast<double>(step) + 0x1p-23) <= 1.0) {
    return frames;
  }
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
  const uint8_t* row = pattern.ApplyNextRow(params, kRowLength);
  if (row == nullptr) return;
}

int DrumSynth::NoiseDraws(int frames) const {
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

int DrumSynth::Work(float* buf, int frames) {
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
  SteppedCurve toneSweepCurve(ShapeFromByte(params[kToneSweepShape]));
  SteppedCurve toneDecayCurve(ShapeFromByte(params[kToneDecayShape]));
  SteppedCurve bodyPitchCurve(ShapeFromByte(params[kBodyPitchShape]));
  SteppedCurve bodyDecayCurve(ShapeFromByte(params[kBodyDecayShape]));
  SteppedCurve noiseDecayCurve(ShapeFromByte(params[kNoiseDecayShape]));
  const double cyclesPerHzFrame = kInv88200f;

  // A component of level 0 (never triggered) adds a zero to every frame it is
  // evaluated in. Its sign can only show when every other term is -0 too, so
  // the frame sums it as -0, which leaves any sum unchanged, and forms the
  // exact sum only when that gives -0.
  const bool toneSilent = toneLevel == 0.0f;
  const bool noiseSilent = noiseLevel == 0.0f;
  const bool bodySilent = bodyLevel == 0.0f;

  // The state lives in locals through the frame loop: stores to the float
  // output buffer would otherwise make the compiler reload every member.
  float tonePitchAt = tonePitchPos, toneDecayAt = toneDecayPos, tonePhaseAt = tonePhase;
  float bodyPitchAt = bodyPitchPos, bodyDecayAt = bodyDecayPos, bodyPhaseAt = bodyPhase;
  float noiseDecayAt = noiseDecayPos;
  const float tonePitchBy = tonePitchStep, toneDecayBy = toneDecayStep, toneGain = toneLevel;
  const float bodyPitchBy = bodyPitchStep, bodyDecayBy = bodyDecayStep, bodyGain = bodyLevel;
  const float bodySineShare = bodyMix, noiseDecayBy = noiseDecayStep, noiseGain = noiseLevel;
  uint32_t& noiseIndex = noiseCursor_ != nullptr ? *noiseCursor_ : ownNoiseIndex_;
  uint32_t noiseAt = noiseIndex;
  bool active = false;
  for (int runStart = 0; runStart < frames; runStart += kFrequencyRefreshFrames) {
    const int runEnd = std::min(frames, runStart + kFrequencyRefreshFrames);
    const float toneHz =
        static_cast<float>(toneEndHz + toneSpanHz * static_cast<double>(toneSweepCurve.At(tonePitchAt)));
    const float bodyHz = static_cast<float>(bodyStartHz * static_cast<double>(bodyPitchCurve.At(bodyPitchAt)));
    const double toneCyclesPerFrame = toneHz * cyclesPerHzFrame;
    const double bodyCyclesPerFrame = bodyHz * cyclesPerHzFrame;
    // Every position and phase moves on each frame, sounding or not. Steps
    // may be +infinity (time byte 0); positions then become +infinity too.
    // A position and its step are both floats: their sum formed in double
    // and rounded to float is their float sum (the double holds more than
    // 2 x 24 + 2 bits, so the double rounding is innocuous), one add. The
    // phases move by a double and keep the double sum.
    const auto advance = [&] {
      tonePitchAt = tonePitchAt + tonePitchBy;
      toneDecayAt = toneDecayAt + toneDecayBy;
      tonePhaseAt = static_cast<float>(tonePhaseAt + toneCyclesPerFrame);
      bodyPitchAt = bodyPitchAt + bodyPitchBy;
      bodyDecayAt = bodyDecayAt + bodyDecayBy;
      bodyPhaseAt = static_cast<float>(bodyPhaseAt + bodyCyclesPerFrame);
      noiseDecayAt = noiseDecayAt + noiseDecayBy;
    };

    // A quiet run: every component has run out for good (a position past 1
    // never falls again with a step that is not negative) or is silent and
    // held in place by a step of 0, and one has run out. Each frame then sums
    // to the +0 of that one, the silent ones draw their noise values in a
    // fixed number per frame, and only the positions and phases move.
    const bool toneOut = !(toneDecayAt <= 1.0f) && !(toneDecayBy < 0.0f);
    const bool noiseOut = !(noiseDecayAt <= 1.0f) && !(noiseDecayBy < 0.0f);
    const bool bodyOut = !(bodyDecayAt <= 1.0f) && !(bodyDecayBy < 0.0f);
    const bool toneHeld = toneSilent && toneDecayAt <= 1.0f && toneDecayBy == 0.0f;
    const bool noiseHeld = noiseSilent && noiseDecayAt <= 1.0f && noiseDecayBy == 0.0f;
    const bool bodyHeld = bodySilent && bodyDecayAt <= 1.0f && bodyDecayBy == 0.0f;
    if ((toneOut || toneHeld) && (noiseOut || noiseHeld) && (bodyOut || bodyHeld) && (toneOut || noiseOut || bodyOut)) {
      const float out = 0.0f;
      for (int i = runStart; i < runEnd; ++i) {
        buf[2 * i] = out;
        buf[2 * i + 1] = out;
        advance();
      }
      const uint32_t drawsPerFrame = (noiseHeld ? 1 : 0) + (bodyHeld ? 1 : 0);
      noiseAt = (noiseAt + drawsPerFrame * static_cast<uint32_t>(runEnd - runStart)) & (kNoiseBufferLength - 1);
      active |= toneHeld | noiseHeld | bodyHeld;
      continue;
    }

    for (int i = runStart; i < runEnd; ++i) {
      const bool toneOn = toneDecayAt <= 1.0f;
      const bool noiseOn = noiseDecayAt <= 1.0f;
      const bool bodyOn = bodyDecayAt <= 1.0f;
      // The noise component draws its value before the body draws its own; a
      // component that has run out draws nothing.
      const uint32_t noiseDraw = noiseOn ? NextNoiseIndex(noiseAt) : noiseAt;
      const uint32_t bodyDraw = bodyOn ? NextNoiseIndex(noiseDraw) : noiseDraw;
      noiseAt = bodyDraw;
      active |= toneOn | noiseOn | bodyOn;

      const auto toneTerm = [&] { return ToneShare(toneDecayCurve.At(toneDecayAt), tonePhaseAt, toneGain); };
      const auto noiseTerm = [&] {
        return NoiseShare(noiseDecayCurve.At(noiseDecayAt), CentredNoise(noiseDraw), noiseGain);
      };
      const auto bodyTerm = [&] {
        return BodyShare(bodyDecayCurve.At(bodyDecayAt), CentredNoise(bodyDraw), bodyPhaseAt, bodySineShare, bodyGain);
      };
      // A component that has run out adds +0.
      const double tone = !toneOn ? 0.0 : toneSilent ? -0.0 : toneTerm();
      const double noise = !noiseOn ? 0.0 : noiseSilent ? -0.0 : noiseTerm();
      const double body = !bodyOn ? 0.0 : bodySilent ? -0.0 : bodyTerm();
      double sum = body + noise + tone;
      if (sum == 0.0 && std::signbit(sum)) [[unlikely]] {
        sum = (bodyOn ? bodyTerm() : 0.0) + (noiseOn ? noiseTerm() : 0.0) + (toneOn ? toneTerm() : 0.0);
      }

      const float out = static_cast<float>(sum);
      buf[2 * i] = out;
      buf[2 * i + 1] = out;
      advance();
    }
  }
  tonePitchPos = tonePitchAt;
  toneDecayPos = toneDecayAt;
  tonePhase = tonePhaseAt;
  bodyPitchPos = bodyPitchAt;
  bodyDecayPos = bodyDecayAt;
  bodyPhase = bodyPhaseAt;
  noiseDecayPos = noiseDecayAt;
  noiseIndex = noiseAt;
  return active ? 1 : 0;
}

}  // namespace kzt
