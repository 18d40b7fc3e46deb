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

PolyVoice::PolyVoice(PolySynth& synth, const PolyVoice& voice)
    : TwoOscillatorVoice(voice),
      owner(synth),
      bendFactor(voice.bendFactor),
      envLevel(voice.envLevel),
      attackCount(voice.attackCount),
      releaseCount(voice.releaseCount),
      active(voice.active),
      decayCount(voice.decayCount),
      holdCount(voice.holdCount) {}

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

// Flattened: every run loop is compiled inline, with its state in registers.
template <int Mode>
[[gnu::flatten]] void PolyVoice::RenderFrames(float* buf, int frames, double ampScale, const Envelope& envelope) {
  const uint8_t* p = owner.params;
  const int curveShape = p[PolySynth::kFilterEnvShape] * 255;
  const uint32_t attackFrames = envelope.attackFrames;
  const uint32_t decayFrames = envelope.decayFrames;
  const uint32_t holdFrames = envelope.holdFrames;
  const uint32_t releaseFrames = envelope.releaseFrames;
  const float sustain = envelope.sustain;
  // (mix x 0.5) x amp == mix x (0.5 x amp): both halvings are exact (the mix
  // of two products of floats is 0 or far above the smallest normal double),
  // so both round the same exact product once.
  const double halfAmp = 0.5 * ampScale;
  const double envStep = filterEnvStep;
  const float spare = filter.spare;

  // What changes from frame to frame; each run of frames works on a copy in
  // locals, so that stores to the buffer never force a value back to memory.
  struct LoopState {
    OscillatorPair oscillators;  // the same product is added to the phases every frame
    float envPos;
    float low, high, band;
    double coefficient, damping;  // the filter's, as last set up
    // The curve step the filter was last set up for in this block; the
    // cutoff (and so the coefficient) changes only when the step does.
    int setupStep;
    // Positions below this one still read setupStep (-infinity: unknown).
    float setupStepEnd;
  };
  LoopState state{OscillatorPair(WaveRow(p[PolySynth::kOsc1Wave]), WaveRow(p[PolySynth::kOsc2Wave]), osc1Phase,
                                 osc2Phase, static_cast<double>(osc1Step) * bendFactor,
                                 static_cast<double>(osc2Step) * bendFactor, osc1Level, osc2Level),
                  filterEnvPos,
                  filter.low,
                  filter.high,
                  filter.band,
                  filter.coefficient,
                  filter.damping,
                  -2,
                  -std::numeric_limits<float>::infinity()};
  // The position rises from frame to frame (the step is positive, or
  // infinite for a time byte of 0); were it to fall, every frame would read
  // its curve step.
  const bool envelopeRises = envStep >= 0.0;
  const auto setUpFilterFor = [&](LoopState& s, int curveStep) {
    s.setupStep = curveStep;
    s.setupStepEnd = envelopeRises ? CurveStepEnd(curveStep) : -std::numeric_limits<float>::infinity();
    SvfSetupCached(filter, filterSetup, EnvelopeCutoffHz(s.envPos, curveShape), resonance);
    s.coefficient = filter.coefficient;
    s.damping = filter.damping;
  };

  // Sets the filter up for the current envelope position when its curve step
  // differs from the one the filter was last set up for.
  const auto followEnvelope = [&](LoopState& s) {
    if constexpr (Mode != kSvfBypass) {
      if (s.envPos < s.setupStepEnd) return;
      const int curveStep = CurveStepAt(s.envPos);
      if (curveStep != s.setupStep) setUpFilterFor(s, curveStep);
    }
  };

  // The current frame's oscillators through the filter (set up with
  // `coefficient` and the state's damping), before the amplitude envelope.
  // `checkReduced` (std::bool_constant) is the oscillators' Mix argument.
  const auto filteredSample = [&](LoopState& s, double coefficient, auto checkReduced) -> double {
    const float x = static_cast<float>(s.oscillators.template Mix<decltype(checkReduced)::value>() * halfAmp);
    if constexpr (Mode == kSvfBypass || Mode == kSetupOnly) {
      return x;
    } else {
      return SvfStepIn<Mode>(coefficient, s.damping, s.low, s.high, s.band, spare, x);
    }
  };

  // Adds `count` frames from `out` on, all in one envelope stage, each sample
  // scaled by `stageGain` (that stage's per-frame arithmetic). A run whose
  // filter curve has run out (and so stays out) sets the filter up once.
  // Otherwise the envelope, which depends on nothing the filter computes,
  // first sets the filter up for a chunk of frames and keeps each frame's
  // coefficient; the set-ups then overlap one another instead of each one
  // holding up the filter step that needs it. Set-ups and steps happen in
  // the same order with the same values as frame by frame, and the damping
  // is fixed by the block's first set-up, which comes before every step.
  // Runs whose oscillators cannot reach a position that needs reducing leave
  // out that test.
  const auto addRun = [&](float* out, int count, auto stageGain) {
    const auto runFrames = [&](auto checkReduced) {
      LoopState s = state;
      if (Mode == kSvfBypass || CurveStaysRunOut(s.envPos, envStep)) {
        if (Mode != kSvfBypass && s.setupStep != -1) setUpFilterFor(s, -1);
        for (int i = 0; i < count; ++i) {
          AddToFrame(out + 2 * i, stageGain(filteredSample(s, s.coefficient, checkReduced)));
          s.envPos = static_cast<float>(static_cast<double>(s.envPos) + envStep);
          s.oscillators.Advance();
        }
      } else {
        constexpr int kChunkFrames = 256;
        double coefficients[kChunkFrames];
        for (int first = 0; first < count; first += kChunkFrames) {
          const int chunk = std::min(kChunkFrames, count - first);
          for (int i = 0; i < chunk; ++i) {
            followEnvelope(s);
            coefficients[i] = s.coefficient;
            s.envPos = static_cast<float>(static_cast<double>(s.envPos) + envStep);
          }
          float* chunkOut = out + 2 * first;
          for (int i = 0; i < chunk; ++i) {
            AddToFrame(chunkOut + 2 * i, stageGain(filteredSample(s, coefficients[i], checkReduced)));
            s.oscillators.Advance();
          }
        }
      }
      state = s;
    };
    if (state.oscillators.StaysUnreduced(count)) {
      runFrames(std::false_type{});
    } else {
      runFrames(std::true_type{});
    }
  };

  // The block in runs of one envelope stage each; the counters say how many
  // frames are left in the stage.
  float* out = buf;
  int left = frames;
  while (left > 0) {
    int count = 0;
    if (releaseCount != 0) {
      // The release adds frames while more than one is left; at the last
      // one the voice ends without adding it (its filter still steps). A
      // release time byte set to 0 during the release ends it at once
      // instead of dividing by zero.
      if (releaseFrames != 0) {
        count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), releaseCount - 1));
        const double releaseLevel = envLevel;
        uint32_t framesLeft = releaseCount;
        addRun(out, count, [&](double y) {
          return y * (static_cast<double>(framesLeft--) / releaseFrames) * releaseLevel;
        });
        releaseCount -= static_cast<uint32_t>(count);
        if (count == left) break;
      }
      followEnvelope(state);
      filteredSample(state, state.coefficient, std::true_type{});
      releaseCount = 0;
      active = 0;
      break;
    }
    if (attackCount < attackFrames) {
      count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), attackFrames - attackCount));
      uint32_t done = attackCount;
      float level = envLevel;
      addRun(out, count, [&](double y) {
        level = static_cast<float>(static_cast<double>(done++) / attackFrames);
        return y * level;
      });
      attackCount = done;
      envLevel = level;
    } else if (decayCount < decayFrames) {
      count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), decayFrames - decayCount));
      uint32_t done = decayCount;
      float level = envLevel;
      const double sustainDepth = 1.0 - sustain;
      addRun(out, count, [&](double y) {
        level = static_cast<float>(sustain + (1.0 - static_cast<double>(done++) / decayFrames) * sustainDepth);
        return y * level;
      });
      decayCount = done;
      envLevel = level;
    } else {
      if (holdCount <= holdFrames) {
        count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), holdFrames - holdCount + 1));
        holdCount += static_cast<uint32_t>(count);
      } else {
        // End of hold: one more frame at the sustain level arms the release
        // (an empty one for a release time of 0, which keeps the voice here).
        count = releaseFrames == 0 ? left : 1;
        releaseCount = releaseFrames;
      }
      envLevel = sustain;
      const double sustainLevel = sustain;
      addRun(out, count, [&](double y) { return y * sustainLevel; });
    }
    out += 2 * count;
    left -= count;
  }

  osc1Phase = state.oscillators.Phase1();
  osc2Phase = state.oscillators.Phase2();
  filterEnvPos = state.envPos;
  if constexpr (Mode >= kSvfLowPass && Mode <= kSvfSpare) {
    filter.low = state.low;
    filter.high = state.high;
    filter.band = state.band;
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

PolySynth::PolySynth(const PolySynth& other)
    : Machine(other), pattern(other.pattern), trackCount(other.trackCount) {
  std::memcpy(params, other.params, sizeof params);
  std::memcpy(pendingNotes, other.pendingNotes, sizeof pendingNotes);
  std::memcpy(voiceActive, other.voiceActive, sizeof voiceActive);
  std::memcpy(noteTable, other.noteTable, sizeof noteTable);
  voices.reserve(other.voices.size());
  for (const PolyVoice& voice : other.voices) voices.emplace_back(*this, voice);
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
