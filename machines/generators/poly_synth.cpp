#include "machines/generators/poly_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"

namespace kzt {
namespace {

// 32-bit float constants of the parameter conversions, widened so that every
// product below is formed in double precision.
constexpr double kLevelScale = kInv255f;                // 0.00392156886
constexpr double kCutoffScaleHz = kSynthCutoffScaleHz;  // 86.4705887
constexpr double kFractionScale = kInv256f;             // 1 / 256
constexpr double kDepthScaleHz = 100.0f;
constexpr double kEnvelopeRate = 256.0f;                // positions per second x time byte
constexpr double kSecondsPerFrame = kInv44100f;         // 2.26757365e-05
constexpr double kCyclesPerHzFrame = kInv88200f;        // 1.13378683e-05
constexpr double kBendSemitonesPerStep = 0.1f;          // 0.100000001
constexpr double kDetuneSemitonesPerStep = 0.0078125f;  // 1 / 128

constexpr uint32_t kFramesPer10Ms = 441;
constexpr uint32_t kFramesPer100Ms = 4410;

}  // namespace

void PolyVoice::Trigger(int note) {
  if (note == PolySynth::kNoteOff) {
    if (releaseCount != 0) return;  // already releasing
    releaseCount = owner.params[PolySynth::kReleaseTime] * kFramesPer10Ms;
    return;
  }
  const double frequencyHz = owner.noteTable[note];
  const double detune =
      std::pow(kSemitone, (owner.params[PolySynth::kOsc2Detune] - 128) * kDetuneSemitonesPerStep);
  const float detunedHz = static_cast<float>(frequencyHz * detune);
  osc1Step = static_cast<float>(frequencyHz * kCyclesPerHzFrame);
  osc2Step = static_cast<float>(detunedHz * kCyclesPerHzFrame);
  osc1Phase = 0.0;
  osc2Phase = 0.0;
  filterEnvPos = 0.0f;
  envLevel = 0.0f;
  attackCount = 0;
  decayCount = 0;
  holdCount = 0;
  releaseCount = 0;
  active = 1;
  SvfReset(filter);
}

int PolyVoice::Render(float* buf, int frames, float amp) {
  const uint8_t* p = owner.params;
  osc1Level = static_cast<float>(p[PolySynth::kOsc1Level] * kLevelScale);
  osc2Level = static_cast<float>(p[PolySynth::kOsc2Level] * kLevelScale);
  // A time byte of 0 gives +infinity: position 0 is read on the first frame
  // and the envelope has run out from the second.
  const int envelopeTime = p[PolySynth::kFilterEnvTime];
  filterEnvStep = envelopeTime == 0 ? std::numeric_limits<float>::infinity()
                                    : static_cast<float>((kEnvelopeRate / envelopeTime) * kSecondsPerFrame);
  cutoffBaseHz = static_cast<float>(p[PolySynth::kCutoffBase] * kCutoffScaleHz);
  resonance = static_cast<float>(p[PolySynth::kResonance] * kFractionScale);
  filterEnvDepthHz = static_cast<float>(p[PolySynth::kFilterEnvDepth] * kDepthScaleHz);
  bendFactor = static_cast<float>(
      std::pow(kSemitone, (p[PolySynth::kPitchBend] - 128) * kBendSemitonesPerStep));

  const uint32_t attackFrames = p[PolySynth::kAttackTime] * kFramesPer10Ms;
  const uint32_t decayFrames = p[PolySynth::kDecayTime] * kFramesPer10Ms;
  const uint32_t holdFrames = p[PolySynth::kHoldTime] * kFramesPer100Ms;
  const uint32_t releaseFrames = p[PolySynth::kReleaseTime] * kFramesPer10Ms;
  const float sustain = static_cast<float>(p[PolySynth::kSustainLevel] * kFractionScale);

  const int wave1 = p[PolySynth::kOsc1Wave];
  const int wave2 = p[PolySynth::kOsc2Wave];
  const int filterType = p[PolySynth::kFilterType];
  const int curveShape = p[PolySynth::kFilterEnvShape] * 255;
  const double ampScale = amp;

  for (int i = 0; i < frames; ++i) {
    const double osc1 = WaveAt(static_cast<float>(osc1Phase), wave1);
    const double osc2 = WaveAt(static_cast<float>(osc2Phase), wave2);
    const float x = static_cast<float>((osc1 * osc1Level + osc2 * osc2Level) * 0.5 * ampScale);

    if (filterType != 0) {
      const double envelopeHz =
          filterEnvPos > 1.0f ? 0.0
                              : static_cast<double>(CurveAt(filterEnvPos, curveShape)) * filterEnvDepthHz;
      SvfSetup(filter, static_cast<float>(envelopeHz + cutoffBaseHz), resonance);
    }
    double y = SvfStep(filter, x, filterType);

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

    filterEnvPos = static_cast<float>(static_cast<double>(filterEnvPos) + filterEnvStep);
    osc1Phase += static_cast<double>(osc1Step) * bendFactor;
    osc2Phase += static_cast<double>(osc2Step) * bendFactor;
  }
  return 1;
}

PolySynth::PolySynth(int rowCount_, const uint8_t* pattern, int trackCount_)
    : rowCount(std::max(rowCount_, 0)), trackCount(std::clamp(trackCount_, 0, kMaxTracks)) {
  rows = RowMajorRows(pattern, rowCount, kParamCount + trackCount, kRowSlot);
  FillNoteFrequencyTable(noteTable);
  voices.reserve(static_cast<size_t>(2 * trackCount));
  for (int i = 0; i < 2 * trackCount; ++i) voices.emplace_back(*this);
}

void PolySynth::Tick() {
  if (rowIndex >= rowCount) return;
  const uint8_t* row = &rows[static_cast<size_t>(rowIndex) * kRowSlot];
  ++rowIndex;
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
