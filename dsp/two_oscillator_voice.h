#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/svf.h"

namespace kzt {

// The state shared by the voices of both melodic synths: two wave-table
// oscillators (the second detuned at note-on) and a state-variable filter
// whose cutoff follows a decaying envelope, with the per-block conversions of
// their parameter bytes. The synths' per-frame loops stay their own.
struct TwoOscillatorVoice {
  float osc1Step = 0.0f;          // cycles per frame (note frequency / 88 200)
  double osc1Phase = 0.0;         // cycles, never wrapped
  float osc2Step = 0.0f;          // cycles per frame, detuned at note-on
  double osc2Phase = 0.0;         // cycles, never wrapped
  float filterEnvPos = 0.0f;      // position on the filter envelope, 0 at note-on
  float filterEnvStep = 0.0f;     // per frame; +infinity for a time byte of 0
  float osc1Level = 0.0f;         // level byte 1 / 255
  float osc2Level = 0.0f;         // level byte 2 / 255
  float cutoffBaseHz = 0.0f;      // cutoff byte x 86.4705887 Hz
  float resonance = 0.0f;         // resonance byte / 256
  float filterEnvDepthHz = 0.0f;  // depth byte x 100 Hz
  Svf filter;
  SvfSetupCache filterSetup;      // the cutoff and resonance `filter` was set up with

  // Note-on: both oscillators restart at phase 0 on `noteHz`, the second
  // detuned by (detuneByte - 128) / 128 semitone; the filter envelope
  // restarts and the filter integrators are cleared.
  void StartOscillators(float noteHz, uint8_t detuneByte) {
    const double detuneRatio = std::pow(kSemitone, (detuneByte - 128) * kDetuneSemitonesPerStep);
    const float detunedHz = static_cast<float>(noteHz * detuneRatio);
    osc1Step = static_cast<float>(static_cast<double>(noteHz) * kCyclesPerHzFrame);
    osc2Step = static_cast<float>(static_cast<double>(detunedHz) * kCyclesPerHzFrame);
    osc1Phase = 0.0;
    osc2Phase = 0.0;
    filterEnvPos = 0.0f;
    SvfReset(filter);
  }

  // The per-block conversions of the level, filter and envelope bytes. A time
  // byte of 0 gives an infinite step: position 0 is read on the first frame
  // and the envelope has run out from the second.
  void ConvertBytes(uint8_t level1, uint8_t level2, uint8_t envTime, uint8_t cutoff, uint8_t resonanceByte,
                    uint8_t depth) {
    osc1Level = static_cast<float>(level1 * kLevelPerByte);
    osc2Level = static_cast<float>(level2 * kLevelPerByte);
    filterEnvStep = envTime == 0 ? std::numeric_limits<float>::infinity()
                                 : static_cast<float>((kEnvelopeRate / envTime) * static_cast<double>(kInv44100f));
    cutoffBaseHz = static_cast<float>(cutoff * kCutoffHzPerByte);
    resonance = static_cast<float>(resonanceByte * kFractionPerByte);
    filterEnvDepthHz = static_cast<float>(depth * kDepthHzPerByte);
  }

  // The filter cutoff of the current frame: the envelope curve of `shape`
  // (0 once the position has passed 1) times the depth, plus the base. With
  // shape, depth and base fixed it depends on envPos only through
  // CurveStepAt(envPos) (a run-out curve and a position past 1 both add 0).
  float EnvelopeCutoffHz(float envPos, int shape) const {
    const double envelopeHz =
        envPos > 1.0f ? 0.0 : static_cast<double>(CurveAt(envPos, shape)) * filterEnvDepthHz;
    return static_cast<float>(envelopeHz + cutoffBaseHz);
  }

  // Conversion constants: 32-bit float values widened so that each product
  // is formed in double precision.
  static constexpr double kLevelPerByte = kInv255f;               // 0.00392156886
  static constexpr double kCutoffHzPerByte = kSynthCutoffScaleHz;  // 86.4705887
  static constexpr double kFractionPerByte = kInv256f;            // 1 / 256
  static constexpr double kDepthHzPerByte = 100.0f;
  static constexpr double kEnvelopeRate = 256.0f;                 // positions per second x time byte
  static constexpr double kCyclesPerHzFrame = kInv88200f;         // 1.13378683e-05
  static constexpr double kDetuneSemitonesPerStep = 0.0078125f;   // 1 / 128, exact
};

}  // namespace kzt
