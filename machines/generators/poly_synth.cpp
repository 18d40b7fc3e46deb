#include "machines/generators/poly_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/portable_math.h"
#include "dsp/svf_lanes.h"

namespace kzt {
namespace {

constexpr double kBendSemitonesPerStep = 0.1f;  // 0.100000001
[[maybe_unused]] constexpr double kFractionPerByte = TwoOscillatorVoice::kFractionPerByte;
constexpr uint32_t kFramesPer10Ms = 441;
constexpr uint32_t kFramesPer100Ms = 4410;
// Filter types above 5: the filter is set up every frame but the signal
// passes unchanged.
constexpr int kSetupOnly = kSvfSpare + 1;

// What a frame of an envelope stage makes of the filtered sample y:
// y x level x scale, left to right. Outside the release the scale is 1,
// which leaves the product exact (and the compiler leaves it out).
struct StageGain {
  double level;
  double scale;
  double Apply(double y) const { return y * level * scale; }
};
constexpr double kUnscaled = 1.0;
// A stage's gain function behind one type: where the build does not compile
// the run loops once per envelope stage (kLoopPerEnvelopeStage), every stage
// runs the same loops, which call its function through a pointer.
struct AnyStageGain {
  StageGain (*gainOf)(void* stage);
  void* stage;
  StageGain operator()() const { return gainOf(stage); }
};
// A voice's oscillator mix is halved before its filter.
constexpr double kMixScale = 0.5;

// The pitch multiplier of every bend byte, (byte - 128) tenths of a
// semitone, formed once.
float BendFactorOf(uint8_t bendByte) {
  static const std::array<float, 256> factors = [] {
    std::array<float, 256> out{};
    for (int b = 0; b < 256; ++b) {
      out[b] = static_cast<float>(PortablePow(kSemitone, (b - 128) * kBendSemitonesPerStep));
    }
    return out;
  }();
  return factors[bendByte];
}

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

PolyVoice::Envelope PolyVoice::ConvertParams() {
  const uint8_t* p = owner.params;
  ConvertBytes(p[PolySynth::kOsc1Level], p[PolySynth::kOsc2Level], p[PolySynth::kFilterEnvTime],
               p[PolySynth::kCutoffBase], p[PolySynth::kResonance], p[PolySynth::kFilterEnvDepth]);
  bendFactor = BendFactorOf(p[PolySynth::kPitchBend]);
  return Envelope{p[PolySynth::kAttackTime] * kFramesPer10Ms, p[PolySynth::kDecayTime] * kFramesPer10Ms,
                  p[PolySynth::kHoldTime] * kFramesPer100Ms, p[PolySynth::kReleaseTime] * kFramesPer10Ms,
                  static_cast<float>(p[PolySynth::kSustainLevel] * kFractionPerByte)};
}

int PolyVoice::Render(float* buf, int frames) {
  const Envelope envelope = ConvertParams();
  const int filterType = owner.params[PolySynth::kFilterType];
  if (!WithSvfLoopMode(filterType, [&](auto m) { RenderFrames<decltype(m)::value>(buf, frames, envelope); })) {
    if (filterType == 0) {
      RenderFrames<kSvfBypass>(buf, frames, envelope);
    } else {
      RenderFrames<kSetupOnly>(buf, frames, envelope);
    }
  }
  return 1;
}

// Flattened: every run loop is compiled inline, with its state in registers.
template <int Mode, bool Planning>
KZT_FLATTEN bool PolyVoice::RenderFrames(float* buf, int frames, const Envelope& envelope, PairPlan* plan,
                                         int lane) {
  static_assert(!Planning || (Mode >= kSvfLowPass && Mode <= kSvfSpare), "a plan is for a voice whose filter steps");
  const uint8_t* p = owner.params;
  // The filter mode: the template's, or for kSvfRuntimeMode the type byte's
  // (types above 5 set the filter up without stepping it).
  const int mode = Mode != kSvfRuntimeMode                ? Mode
                   : p[PolySynth::kFilterType] <= kSvfSpare ? p[PolySynth::kFilterType]
                                                            : kSetupOnly;
  const int curveShape = p[PolySynth::kFilterEnvShape] * 255;
  const uint32_t attackFrames = envelope.attackFrames;
  const uint32_t decayFrames = envelope.decayFrames;
  const uint32_t holdFrames = envelope.holdFrames;
  const uint32_t releaseFrames = envelope.releaseFrames;
  const float sustain = envelope.sustain;
  const double envStep = filterEnvStep;
  // The envelope position moves on by (float)(position + step), the sum
  // formed in double. Both terms are floats, and a double carries more than
  // 2 x 24 + 2 bits, so rounding the double sum to a float gives the
  // correctly rounded float sum (double rounding is innocuous for one
  // addition at these two precisions): a float addition, which holds up the
  // next frame's position for one add instead of two conversions and an add.
  const float envStepFloat = filterEnvStep;
  const auto nextEnvPos = [envStepFloat](float envPos) { return envPos + envStepFloat; };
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
    SvfSetupCached(filter, filterSetup, EnvelopeCutoffHz(s.envPos, curveShape), resonance, &owner.coefficientMemo,
                   curveStep + 1);
    s.coefficient = filter.coefficient;
    s.damping = filter.damping;
  };

  // Sets the filter up for the current envelope position when its curve step
  // differs from the one the filter was last set up for.
  const auto followEnvelope = [&](LoopState& s) {
    if (mode != kSvfBypass) {
      if (s.envPos < s.setupStepEnd) return;
      const int curveStep = CurveStepAt(s.envPos);
      if (curveStep != s.setupStep) setUpFilterFor(s, curveStep);
    }
  };

  // The current frame's oscillators through the filter (set up with
  // `coefficient` and the state's damping), before the amplitude envelope.
  // `checkReduced` (std::bool_constant) is the oscillators' Mix argument.
  const auto filteredSample = [&](LoopState& s, double coefficient, auto checkReduced) -> double {
    const float x = static_cast<float>(s.oscillators.template Mix<decltype(checkReduced)::value>() * kMixScale);
    if constexpr (Mode == kSvfRuntimeMode) {
      if (mode == kSvfBypass || mode == kSetupOnly) return x;
      return SvfStepInMode(mode, coefficient, s.damping, s.low, s.high, s.band, spare, x);
    } else if constexpr (Mode == kSvfBypass || Mode == kSetupOnly) {
      return x;
    } else {
      return SvfStepIn<Mode>(coefficient, s.damping, s.low, s.high, s.band, spare, x);
    }
  };

  // Adds `count` frames from frame `first` on, all in one envelope stage;
  // `stageGain` gives each frame's StageGain in turn (that stage's per-frame
  // arithmetic). A run whose filter curve has run out (and so stays out)
  // sets the filter up once. Otherwise the envelope, which depends on nothing
  // the filter computes, first sets the filter up for a chunk of frames and
  // keeps each frame's coefficient; the set-ups then overlap one another
  // instead of each one holding up the filter step that needs it. Set-ups and
  // steps happen in the same order with the same values as frame by frame,
  // and the damping is fixed by the block's first set-up, which comes before
  // every step. Runs whose oscillators cannot reach a position that needs
  // reducing leave out that test.
  const auto renderRun = [&](int first, int count, auto stageGain) {
    float* out = buf + 2 * first;
    const auto runFrames = [&](auto checkReduced) {
      LoopState s = state;
      if (mode == kSvfBypass || CurveStaysRunOut(s.envPos, envStep)) {
        if (mode != kSvfBypass && s.setupStep != -1) setUpFilterFor(s, -1);
        for (int i = 0; i < count; ++i) {
          AddToFrame(out + 2 * i, stageGain().Apply(filteredSample(s, s.coefficient, checkReduced)));
          s.envPos = nextEnvPos(s.envPos);
          s.oscillators.Advance();
        }
      } else if constexpr (!kChunkedFilterSetups) {
        for (int i = 0; i < count; ++i) {
          followEnvelope(s);
          AddToFrame(out + 2 * i, stageGain().Apply(filteredSample(s, s.coefficient, checkReduced)));
          s.envPos = nextEnvPos(s.envPos);
          s.oscillators.Advance();
        }
      } else {
        constexpr int kChunkFrames = 256;
        double coefficients[kChunkFrames];
        for (int chunkFirst = 0; chunkFirst < count; chunkFirst += kChunkFrames) {
          const int chunk = std::min(kChunkFrames, count - chunkFirst);
          for (int i = 0; i < chunk; ++i) {
            followEnvelope(s);
            coefficients[i] = s.coefficient;
            s.envPos = nextEnvPos(s.envPos);
          }
          float* chunkOut = out + 2 * chunkFirst;
          for (int i = 0; i < chunk; ++i) {
            AddToFrame(chunkOut + 2 * i, stageGain().Apply(filteredSample(s, coefficients[i], checkReduced)));
            s.oscillators.Advance();
          }
        }
      }
      state = s;
    };
    // Only the reads of the widened rows leave out the test.
    if (kWideWaveRows && state.oscillators.StaysUnreduced(count)) {
      runFrames(std::false_type{});
    } else {
      runFrames(std::true_type{});
    }
  };

  // The same run written into the plan: each frame's coefficient and gain.
  // Only the envelopes move on; the oscillators and the filter wait for
  // PlayVoicePair.
  const auto planRun = [&](int first, int count, auto stageGain) {
    LoopState s = state;
    const bool runOut = CurveStaysRunOut(s.envPos, envStep);
    if (runOut && s.setupStep != -1) setUpFilterFor(s, -1);
    for (int i = first; i < first + count; ++i) {
      if (!runOut) followEnvelope(s);
      plan->coefficient[2 * i + lane] = s.coefficient;
      s.envPos = nextEnvPos(s.envPos);
      const StageGain gain = stageGain();
      plan->level[2 * i + lane] = gain.level;
      plan->scale[2 * i + lane] = gain.scale;
    }
    state = s;
  };

  const auto addRun = [&](int first, int count, auto stageGain) {
    // Plans are made only for voices whose filter steps.
    if constexpr (Planning) {
      planRun(first, count, stageGain);
    } else if constexpr (!kLoopPerEnvelopeStage) {
      using Stage = decltype(stageGain);
      renderRun(first, count, AnyStageGain{[](void* stage) { return (*static_cast<Stage*>(stage))(); }, &stageGain});
    } else {
      renderRun(first, count, stageGain);
    }
  };

  // The block in runs of one envelope stage each; the counters say how many
  // frames are left in the stage.
  if constexpr (Planning) {
    plan->addFrames[lane] = frames;
    plan->endStep[lane] = false;
    plan->releasing[lane] = false;
  }
  int first = 0;
  bool ended = false;
  while (first < frames) {
    const int left = frames - first;
    int count = 0;
    if (releaseCount != 0) {
      // The release adds frames while more than one is left; at the last
      // one the voice ends without adding it (its filter still steps). A
      // release time byte set to 0 during the release ends it at once
      // instead of dividing by zero.
      if (releaseFrames != 0) {
        count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), releaseCount - 1));
        if constexpr (Planning) plan->releasing[lane] = plan->releasing[lane] || count > 0;
        const double releaseLevel = envLevel;
        uint32_t framesLeft = releaseCount;
        addRun(first, count, [&] {
          return StageGain{static_cast<double>(framesLeft--) / releaseFrames, releaseLevel};
        });
        releaseCount -= static_cast<uint32_t>(count);
        if (count == left) break;
        first += count;
      }
      followEnvelope(state);
      if constexpr (Planning) {
        plan->coefficient[2 * first + lane] = state.coefficient;
        plan->addFrames[lane] = first;
        plan->endStep[lane] = true;
      } else {
        filteredSample(state, state.coefficient, std::true_type{});
      }
      releaseCount = 0;
      active = 0;
      ended = true;
      break;
    }
    if (attackCount < attackFrames) {
      count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), attackFrames - attackCount));
      uint32_t done = attackCount;
      float level = envLevel;
      addRun(first, count, [&] {
        level = static_cast<float>(static_cast<double>(done++) / attackFrames);
        return StageGain{level, kUnscaled};
      });
      attackCount = done;
      envLevel = level;
    } else if (decayCount < decayFrames) {
      count = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(left), decayFrames - decayCount));
      uint32_t done = decayCount;
      float level = envLevel;
      const double sustainDepth = 1.0 - sustain;
      addRun(first, count, [&] {
        level = static_cast<float>(sustain + (1.0 - static_cast<double>(done++) / decayFrames) * sustainDepth);
        return StageGain{level, kUnscaled};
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
      addRun(first, count, [&] { return StageGain{sustainLevel, kUnscaled}; });
    }
    first += count;
  }

  filterEnvPos = state.envPos;
  if constexpr (Planning) return ended;
  osc1Phase = state.oscillators.Phase1();
  osc2Phase = state.oscillators.Phase2();
  if (SvfModeSteps(mode)) {
    filter.low = state.low;
    filter.high = state.high;
    filter.band = state.band;
    if (frames > 0) filter.notch = SvfNotchOf(filter);
  }
  return ended;
}

}  // namespace kzt

// The voices' lockstep pairs, compiled here with the voice loop they plan with.
#include "machines/generators/poly_voice_pairs.inc.h"

namespace kzt {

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
  const uint8_t* row = pattern.ApplyNextRow(params, kParamCount);
  if (row == nullptr) return;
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

int PolySynth::FlaggedVoices(float* buf, int frames, int* order) const {
  if (frames > 0) std::memset(buf, 0, 2 * static_cast<size_t>(frames) * sizeof(float));
  int count = 0;
  for (int i = 0; i < 2 * trackCount; ++i) {
    if (voiceActive[i]) order[count++] = i;
  }
  return count;
}

int PolySynth::FinishWork(int count) {
  for (int i = 0; i < 2 * trackCount; ++i) voiceActive[i] = voices[i].active;
  return count > 0 ? 1 : 0;
}

void PolySynth::RenderFlagged(float* buf, int frames, const int* order, int count) {
  // With a filter that steps, two or more voices run in lockstep pairs;
  // otherwise (and for a lone voice) each voice renders the block in turn.
  const bool paired = kLockstepVoices && count >= 2 && frames > 0 && WithSvfMode(params[kFilterType], [&](auto m) {
    RenderVoicesInPairs<decltype(m)::value>(buf, frames, order, count);
  });
  if (!paired) {
    for (int k = 0; k < count; ++k) voices[order[k]].Render(buf, frames);
  }
}

int PolySynth::Work(float* buf, int frames) {
  int order[kMaxVoices];
  const int count = FlaggedVoices(buf, frames, order);
  RenderFlagged(buf, frames, order, count);
  return FinishWork(count);
}

int PolySynth::WorkPair(PolySynth& second, float* buf, float* secondBuf, int frames, int& secondProduced) {
  int order[kMaxVoices], secondOrder[kMaxVoices];
  const int count = FlaggedVoices(buf, frames, order);
  const int secondCount = second.FlaggedVoices(secondBuf, frames, secondOrder);
  // Without voices on both sides, or with a filter that does not step, there
  // is nothing to pair across the two synths.
  if (frames <= 0 || count == 0 || secondCount == 0 || !SvfModeSteps(params[kFilterType]) ||
      !SvfModeSteps(second.params[kFilterType])) {
    RenderFlagged(buf, frames, order, count);
    second.RenderFlagged(secondBuf, frames, secondOrder, secondCount);
  } else {
    VoiceChunks voices(*this, buf, order, count);
    VoiceChunks secondVoices(second, secondBuf, secondOrder, secondCount);
    WithSvfMode(params[kFilterType], [&](auto m) {
      WithSvfMode(second.params[kFilterType], [&](auto secondMode) {
        RenderBesidePartner<decltype(m)::value, decltype(secondMode)::value>(voices, secondVoices, frames);
      });
    });
  }
  secondProduced = second.FinishWork(secondCount);
  return FinishWork(count);
}

}  // namespace kzt
