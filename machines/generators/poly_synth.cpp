#include "machines/generators/poly_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"

namespace kzt {
namespace {

constexpr double kBendSemitonesPerStep = 0.1f;  // 0.100000001
constexpr double kFractionPerByte = TwoOscillatorVoice::kFractionPerByte;
constexpr uint32_t kFramesPer10Ms = 441;
constexpr uint32_t kFramesPer100Ms = 4410;
// Filter types above 5: the filter is set up every frame but the signal
// passes unchanged.
constexpr int kSetupOnly = kSvfSpare + 1;

}  // namespace

// The amplitude envelope's lengths for one Render call.
struct PolyVoice::Envelope {
  uint32_t attackFrames;
  uint32_t decayFrames;
  uint32_t holdFrames;
  uint32_t releaseFrames;
  float sustain;
};

void PolyVoice::Trigger(int note) {
  if (note == PolySynth::kNoteOff) {
    if (releaseCount != 0) return;  // already releasing
    releaseCount = owner.params[PolySynth::kReleaseTime] * kFramesPer10Ms;
    return;
  }
  StartOscillators(owner.noteTable[note], owner.params[PolySynth::kOsc2Detune]);
  envLevel = 0.0f;
  attackCount = 0;
  decayCount = 0;
  holdCount = 0;
  releaseCount = 0;
  active = 1;
}

int PolyVoice::Render(float* buf, int frames, float amp) {
  const uint8_t* p = owner.params;
  ConvertBytes(p[PolySynth::kOsc1Level], p[PolySynth::kOsc2Level], p[PolySynth::kFilterEnvTime],
               p[PolySynth::kCutoffBase], p[PolySynth::kResonance], p[PolySynth::kFilterEnvDepth]);
  bendFactor = static_cast<float>(std::pow(kSemitone, (p[PolySynth::kPitchBend] - 128) * kBendSemitonesPerStep));

  const Envelope envelope{p[PolySynth::kAttackTime] * kFramesPer10Ms, p[PolySynth::kDecayTime] * kFramesPer10Ms,
                          p[PolySynth::kHoldTime] * kFramesPer100Ms, p[PolySynth::kReleaseTime] * kFramesPer10Ms,
                          static_cast<float>(p[PolySynth::kSustainLevel] * kFractionPerByte)};
  const int filterType = p[PolySynth::kFilterType];
  const double ampScale = amp;
  if (!WithSvfMode(filterType, [&](auto m) { RenderFrames<decltype(m)::value>(buf, frames, ampScale, envelope); })) {
    if (filterType == 0) {
      RenderFrames<kSvfBypass>(buf, frames, ampScale, envelope);
    } else {
      RenderFrames<kSetupOnly>(buf, frames, ampScale, envelope);
    }
  }
  return 1;
}

template <int Mode>
void PolyVoice::RenderFrames(float* buf, int frames, double ampScale, const Envelope& envelope) {
  const uint8_t* p = owner.params;
  const float* table1 = WaveRow(p[PolySynth::kOsc1Wave]);
  const float* table2 = WaveRow(p[PolySynth::kOsc2Wave]);
  const int curveShape = p[PolySynth::kFilterEnvShape] * 255;
  const uint32_t attackFrames = envelope.attackFrames;
  const uint32_t decayFrames = envelope.decayFrames;
  const uint32_t holdFrames = envelope.holdFrames;
  const uint32_t releaseFrames = envelope.releaseFrames;
  const float sustain = envelope.sustain;
  const double level1 = osc1Level;
  const double level2 = osc2Level;
  const double envStep = filterEnvStep;
  // The same product is added every frame.
  const double step1 = static_cast<double>(osc1Step) * bendFactor;
  const double step2 = static_cast<double>(osc2Step) * bendFactor;
  double phase1 = osc1Phase;
  double phase2 = osc2Phase;
  float envPos = filterEnvPos;
  float low = filter.low, high = filter.high, band = filter.band;
  // The curve step the filter was last set up for in this block; the cutoff
  // (and so the coefficient) changes only when the step does.
  int setupStep = -2;

  for (int i = 0; i < frames; ++i) {
    const double osc1 = WaveAtRow(table1, static_cast<float>(phase1));
    const double osc2 = WaveAtRow(table2, static_cast<float>(phase2));
    const float x = static_cast<float>((osc1 * level1 + osc2 * level2) * 0.5 * ampScale);

    float filtered = x;
    if constexpr (Mode != kSvfBypass) {
      const int curveStep = CurveStepAt(envPos);
      if (curveStep != setupStep) {
        setupStep = curveStep;
        SvfSetupCached(filter, filterSetup, EnvelopeCutoffHz(envPos, curveShape), resonance);
      }
      if constexpr (Mode != kSetupOnly) {
        filtered = SvfStepIn<Mode>(filter.coefficient, filter.damping, low, high, band, filter.spare, x);
      }
    }
    double y = filtered;

    if (releaseCount != 0) {
      // A release time byte set to 0 during the release ends it at once
      // instead of dividing by zero.
      if (releaseCount == 1 || releaseFrames == 0) {
        releaseCount = 0;
        active = 0;
        break;
      }
      const uint32_t left = releaseCount;
      releaseCount = left - 1;
      y = y * (static_cast<double>(left) / releaseFrames) * envLevel;
    } else {
      if (attackCount < attackFrames) {
        envLevel = static_cast<float>(static_cast<double>(attackCount) / attackFrames);
        ++attackCount;
      } else if (decayCount < decayFrames) {
        envLevel = static_cast<float>(
            sustain + (1.0 - static_cast<double>(decayCount) / decayFrames) * (1.0 - sustain));
        ++decayCount;
      } else if (holdCount <= holdFrames) {
        envLevel = sustain;
        ++holdCount;
      } else {
        // End of hold: one more frame at the sustain level arms the release
        // (an empty one for a release time of 0, which keeps the voice here).
        envLevel = sustain;
        releaseCount = releaseFrames;
      }
      y = y * envLevel;
    }

    buf[2 * i] = static_cast<float>(buf[2 * i] + y);
    buf[2 * i + 1] = static_cast<float>(buf[2 * i + 1] + y);

    envPos = static_cast<float>(static_cast<double>(envPos) + envStep);
    phase1 += step1;
    phase2 += step2;
  }

  osc1Phase = phase1;
  osc2Phase = phase2;
  filterEnvPos = envPos;
  if constexpr (Mode >= kSvfLowPass && Mode <= kSvfSpare) {
    filter.low = low;
    filter.high = high;
    filter.band = band;
    if (frames > 0) filter.notch = SvfNotchOf(filter);
  }
}

PolySynth::PolySynth(int rowCount_, const uint8_t* patternBytes, int trackCount_)
    : pattern(rowCount_, patternBytes, kParamCount + std::clamp(trackCount_, 0, kMaxTracks), kRowSlot),
      trackCount(std::clamp(trackCount_, 0, kMaxTracks)) {
  FillNoteFrequencyTable(noteTable);
  voices.reserve(static_cast<size_t>(2 * trackCount));
  for (int i = 0; i < 2 * trackCount; ++i) voices.emplace_back(*this);
}

void PolySynth::Tick() {
  const uint8_t* row = pattern.NextRow();
  if (row == nullptr) return;
  ApplyRowBytes(row, params, kParamCount);
  for (int t = 0; t < trackCount; ++t) {
    const uint8_t note = row[kParamCount + t];
    if (note != 0) pendingNotes[t] = note;
  }
  AssignNotes();
}

void PolySynth::AssignNotes() {
  for (int t = 0; t < trackCount; ++t) {
    const int note = pendingNotes[t];
    if (note == 0) continue;
    const int a = 2 * t;
    const int b = 2 * t + 1;
    if (note == kNoteOff) {
      // Stays pending: applied again at every later tick.
      if (voiceActive[a]) voices[a].Trigger(kNoteOff);
      if (voiceActive[b]) voices[b].Trigger(kNoteOff);
      continue;
    }
    // Voice A is tested first: while it is flagged, the note goes to B.
    if (voiceActive[a]) {
      voices[a].Trigger(kNoteOff);
      voices[b].Trigger(note);
      voiceActive[b] = 1;
    } else if (voiceActive[b]) {
      voices[a].Trigger(note);
      voices[b].Trigger(kNoteOff);
      voiceActive[a] = 1;
    } else {
      voices[a].Trigger(note);
      voiceActive[a] = 1;
    }
    pendingNotes[t] = 0;
  }
}

int PolySynth::Work(float* buf, int frames, float amp) {
  if (frames > 0) std::memset(buf, 0, 2 * static_cast<size_t>(frames) * sizeof(float));
  int produced = 0;
  for (int i = 0; i < 2 * trackCount; ++i) {
    if (voiceActive[i]) {
      voices[i].Render(buf, frames, amp);
      produced = 1;
    }
    voiceActive[i] = voices[i].active;
  }
  return produced;
}

}  // namespace kzt
