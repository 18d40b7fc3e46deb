#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/portable_math.h"
#include "dsp/svf.h"
#include "dsp/wave_tables.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzt {

// The two oscillators of a voice stepped together through a run of frames,
// one per lane of a pair of doubles. Each lane performs exactly the
// operations of WaveAtRow and of the phase update, in the same order and
// precision, so both oscillators read bit for bit what they read alone.
class OscillatorPair {
 public:
  OscillatorPair(const float* table1, const float* table2, double phase1, double phase2, double step1,
                 double step2, double level1, double level2)
      : table1_(table1), table2_(table2), wide1_(WideRowOf(table1)), wide2_(WideRowOf(table2)) {
#if defined(__SSE2__)
    phases_ = _mm_set_pd(phase2, phase1);
    steps_ = _mm_set_pd(step2, step1);
    levels_ = _mm_set_pd(level2, level1);
#else
    phases_[0] = phase1, phases_[1] = phase2;
    steps_[0] = step1, steps_[1] = step2;
    levels_[0] = level1, levels_[1] = level2;
#endif
  }

  // True when no position that WaveAtRow would reduce is read within the
  // next `frames` frames. With both phases and steps at least 0 the phases
  // never fall; each sum's rounding adds at most 2^-33 below 2^20 cycles, so
  // a phase stays below its exact end + 1 and, with that below 2^20 - 1, its
  // float times 2048 stays below 2^31. Then Mix<false> reads as Mix<true>.
  bool StaysUnreduced(int frames) const {
    const auto fits = [frames](double phase, double step) {
      return phase >= 0.0 && step >= 0.0 && phase + frames * step + 1.0 < 1048575.0;
    };
    return fits(Phase1(), Step1()) && fits(Phase2(), Step2());
  }

  // osc1 x level1 + osc2 x level2 at the current phases. `CheckReduced`
  // false leaves out the test for positions that WaveAtRow would reduce, for
  // runs that StaysUnreduced clears.
  template <bool CheckReduced = true>
  double Mix() const {
#if defined(__SSE2__)
    if constexpr (!kWideWaveRows) return ReducedMix();
    if constexpr (CheckReduced) {
      if (NeedsReducing()) [[unlikely]] return ReducedMix();
    }
    const __m128d weighted = Weighted();
    return _mm_cvtsd_f64(_mm_add_sd(weighted, _mm_unpackhi_pd(weighted, weighted)));
#else
    return ReducedMix();
#endif
  }

  // Mix by way of WaveMixAt, which reduces any position first.
  double ReducedMix() const { return WaveMixAt(table1_, table2_, Phase1(), Phase2(), Level1(), Level2()); }

#if defined(__SSE2__)
  // True when a position is one that WaveAtRow would reduce first (or NaN).
  bool NeedsReducing() const {
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), Positions());
    return (_mm_movemask_ps(_mm_cmpnlt_ps(magnitude, _mm_set1_ps(2147483648.0f))) & 3) != 0;
  }

  // The two oscillators' reads times their levels (lane 0 the first), for
  // positions that need no reducing; Mix is the sum of the lanes.
  __m128d Weighted() const {
    const __m128 position = Positions();
    const __m128i index = _mm_cvttps_epi32(position);
    const uint64_t entries =
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_and_si128(index, _mm_set1_epi32(kWaveTableLength - 1))));
    // Entries i & 2047 and (i + 1) & 2047 of each row in one load, widened
    // already: the row's copy of entry 0 follows entry 2047.
    const __m128d pair1 = _mm_loadu_pd(wide1_ + static_cast<uint32_t>(entries));
    const __m128d pair2 = _mm_loadu_pd(wide2_ + (entries >> 32));
    const __m128d a = _mm_unpacklo_pd(pair1, pair2);
    const __m128d b = _mm_unpackhi_pd(pair1, pair2);
    // The fraction p - i is exact in float as well (for p of 2^24 or more,
    // p is whole and i equals it), so it is formed there and widened once.
    const __m128d t = _mm_cvtps_pd(_mm_sub_ps(position, _mm_cvtepi32_ps(index)));
    const __m128 v = _mm_cvtpd_ps(_mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(b, a), t)));
    const __m128d waves = _mm_cvtps_pd(_mm_add_ps(v, _mm_set1_ps(kDenormalGuard)));
    return _mm_mul_pd(waves, levels_);
  }
#endif

  void Advance() {
#if defined(__SSE2__)
    phases_ = _mm_add_pd(phases_, steps_);
#else
    phases_[0] += steps_[0];
    phases_[1] += steps_[1];
#endif
  }

#if defined(__SSE2__)
  double Phase1() const { return Lane0(phases_); }
  double Phase2() const { return Lane1(phases_); }
  double Step1() const { return Lane0(steps_); }
  double Step2() const { return Lane1(steps_); }
  double Level1() const { return Lane0(levels_); }
  double Level2() const { return Lane1(levels_); }

 private:
  // Both phases as floats times the table length.
  __m128 Positions() const { return _mm_mul_ps(_mm_cvtpd_ps(phases_), _mm_set1_ps(2048.0f)); }
  static double Lane0(__m128d v) { return _mm_cvtsd_f64(v); }
  static double Lane1(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  __m128d phases_, steps_, levels_;
#else
  double Phase1() const { return phases_[0]; }
  double Phase2() const { return phases_[1]; }
  double Step1() const { return steps_[0]; }
  double Step2() const { return steps_[1]; }
  double Level1() const { return levels_[0]; }
  double Level2() const { return levels_[1]; }

 private:
  double phases_[2], steps_[2], levels_[2];
#endif
  const float* table1_;
  const float* table2_;
  const double* wide1_;
  const double* wide2_;
};

// Adds `y` to both channels of the stereo frame at `frame`, each sum rounded
// to a float.
inline void AddToFrame(float* frame, double y) {
#if defined(__SSE2__)
  // Both channels in one pair of lanes: the same additions and roundings.
  const __m128d channels = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(frame))));
  const __m128d sums = _mm_add_pd(channels, _mm_set1_pd(y));
  _mm_store_sd(reinterpret_cast<double*>(frame), _mm_castps_pd(_mm_cvtpd_ps(sums)));
#else
  frame[0] = static_cast<float>(frame[0] + y);
  frame[1] = static_cast<float>(frame[1] + y);
#endif
}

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
    const float detunedHz = static_cast<float>(noteHz * DetuneRatioOf(detuneByte));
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

  // The frequency ratio of every detune byte, formed once.
  static double DetuneRatioOf(uint8_t detuneByte) {
    static const std::array<double, 256> ratios = [] {
      std::array<double, 256> out{};
      for (int b = 0; b < 256; ++b) out[b] = PortablePow(kSemitone, (b - 128) * kDetuneSemitonesPerStep);
      return out;
    }();
    return ratios[detuneByte];
  }
};

}  // namespace kzt
