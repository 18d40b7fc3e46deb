#include "machines/generators/mono_synth.h"

#include <algorithm>
#include <type_traits>

#include "dsp/build_options.h"
#include "dsp/constants.h"
#include "dsp/envelope_curves.h"

namespace kzt {
namespace {

// Per-frame fade factors, 1/600 and 1/60 rounded to 32-bit floats and then
// used in double-precision products.
constexpr float kInv600f = 0.0016666667f;
constexpr float kInv60f = 0.016666668f;
static_assert(kInv600f == 1.0f / 600.0f && kInv60f == 1.0f / 60.0f);

// Curve blend that selects the fourth-root curve alone.
constexpr int kFourthRootShape = 65535;
// Filter mode that sets the filter up every frame but passes the signal
// unchanged: the bytes above 5.
constexpr int kSetupOnly = kSvfSpare + 1;

}  // namespace

MonoSynth::MonoSynth(int rowCount, const uint8_t* patternBytes)
    : pattern(rowCount, patternBytes, kRowLength, kRowLength) {
  FillNoteFrequencyTable(noteTable);
  pendingNote = kNoteOff;
  liveVoice.params[kOsc1Wave] = kWaveSaw;
}

void MonoSynth::Tick() {
  const uint8_t* row = pattern.ApplyNextRow(liveVoice.params, kParamCount);
  if (row == nullptr) return;
  if (row[kNoteByte] != 0) pendingNote = row[kNoteByte];
}

void MonoSynth::StartNote(int note) {
  fadingVoice = liveVoice;
  fadingVoice.fadeOut = kFadeOutFrames;

  MonoVoice& voice = liveVoice;
  voice.fadeOut = 0;
  voice.StartOscillators(noteTable[note], voice.params[kOsc2Detune]);
  voice.fadeIn = 0;
  voice.active = 1;
}

int MonoSynth::Work(float* buf, int frames) {
  if (pendingNote == kNoteOff) {
    // A copy of a silent live voice is silent too: this also cuts off
    // whatever was still fading.
    fadingVoice = liveVoice;
    fadingVoice.fadeOut = kFadeOutFrames;
    liveVoice.active = 0;
  } else if (pendingNote != 0) {
    StartNote(pendingNote);
  }
  pendingNote = 0;

  // The live voice's parameters, every call whether or not it plays; the
  // fading voice keeps the values it was copied with.
  const uint8_t* p = liveVoice.params;
  liveVoice.ConvertBytes(p[kOsc1Level], p[kOsc2Level], p[kFilterEnvTime], p[kCutoffBase], p[kResonance],
                         p[kFilterEnvDepth]);

  // Each frame is 0, plus the fading voice, plus the live voice, in that
  // order; the voices do not depend on each other, so each runs as a whole.
  RenderVoiceAnyMode<false>(fadingVoice, buf, frames);
  if (liveVoice.active != 0) RenderVoiceAnyMode<true>(liveVoice, buf, frames);
  return 1;
}

template <bool Add>
void MonoSynth::RenderVoiceAnyMode(MonoVoice& voice, float* buf, int frames) {
  // With one voice loop for both voices, that loop takes Add as its argument.
  constexpr bool kLoopAdd = kLoopPerMonoVoice && Add;
  const auto render = [&](auto m) { RenderVoice<decltype(m)::value, kLoopAdd>(voice, buf, frames, Add); };
  const int mode = voice.params[kFilterMode];
  if (!WithSvfLoopMode(mode, render)) {
    if (mode == kSvfBypass) {
      render(std::integral_constant<int, kSvfBypass>{});
    } else {
      render(std::integral_constant<int, kSetupOnly>{});
    }
  }
}

template <int Mode, bool Add>
void MonoSynth::RenderVoice(MonoVoice& voice, float* buf, int frames, bool addArgument) {
  const bool add = kLoopPerMonoVoice ? Add : addArgument;
  // The fading voice sounds while it is active and its fade lasts.
  int sounding = frames;
  if (!add) {
    const uint32_t limit = frames > 0 ? static_cast<uint32_t>(frames) : 0u;
    sounding = voice.active == 0 ? 0 : static_cast<int>(std::min(voice.fadeOut, limit));
    for (int i = sounding; i < frames; ++i) {
      buf[2 * i] = 0.0f;
      buf[2 * i + 1] = 0.0f;
    }
  }
  if (sounding <= 0) return;
  // The filter mode: the template's, or for kSvfRuntimeMode the mode byte's
  // (modes above 5 set the filter up without stepping it).
  const int mode = Mode != kSvfRuntimeMode            ? Mode
                   : voice.params[kFilterMode] <= kSvfSpare ? voice.params[kFilterMode]
                                                            : kSetupOnly;

  OscillatorPair oscillators(WaveRow(voice.params[kOsc1Wave]), WaveRow(voice.params[kOsc2Wave]), voice.osc1Phase,
                             voice.osc2Phase, voice.osc1Step, voice.osc2Step, voice.osc1Level, voice.osc2Level);
  const float resonance = voice.resonance;
  const float envStep = voice.filterEnvStep;
  float envPos = voice.filterEnvPos;
  uint32_t fadeOut = voice.fadeOut;
  uint32_t fadeIn = voice.fadeIn;
  Svf& filter = voice.filter;
  float low = filter.low, high = filter.high, band = filter.band;
  // The curve step the filter was last set up for in this block; the cutoff
  // (and so the coefficient) changes only when the step does.
  int setupStep = -2;

  for (int i = 0; i < sounding; ++i) {
    float sample = static_cast<float>(oscillators.Mix() * 0.5);

    // Fade-out scales by 600/600 on the first faded frame down to 1/600 on
    // the last; fade-in by 0 on a note's first frame up to 59/60 on its 60th.
    if (fadeOut != 0) {
      sample = static_cast<float>(static_cast<double>(sample) * fadeOut * static_cast<double>(kInv600f));
      --fadeOut;
    }
    if (fadeIn < kFadeInFrames) {
      sample = static_cast<float>(static_cast<double>(sample) * fadeIn * static_cast<double>(kInv60f));
      ++fadeIn;
    }

    float out = sample;
    if (mode != kSvfBypass) {
      // The cutoff follows the envelope's staircase; it is formed only when
      // the step changes, and the sine only when the cutoff moves.
      const int curveStep = CurveStepAt(envPos);
      if (curveStep != setupStep) {
        setupStep = curveStep;
        float cutoffHz = voice.EnvelopeCutoffHz(envPos, kFourthRootShape);
        if (cutoffHz > kMaxCutoffHz) cutoffHz = kMaxCutoffHz;
        SvfSetupCached(filter, voice.filterSetup, cutoffHz, resonance);
      }
      if constexpr (Mode == kSvfRuntimeMode) {
        if (mode != kSetupOnly) {
          out = SvfStepInMode(mode, filter.coefficient, filter.damping, low, high, band, filter.spare, sample);
        }
      } else if constexpr (Mode != kSetupOnly && Mode != kSvfBypass) {
        out = SvfStepIn<Mode>(filter.coefficient, filter.damping, low, high, band, filter.spare, sample);
      }
    }
    if (add) {
      buf[2 * i] += out;
      buf[2 * i + 1] += out;
    } else {
      buf[2 * i] = 0.0f + out;
      buf[2 * i + 1] = 0.0f + out;
    }

    envPos += envStep;
    oscillators.Advance();
  }

  voice.osc1Phase = oscillators.Phase1();
  voice.osc2Phase = oscillators.Phase2();
  voice.filterEnvPos = envPos;
  voice.fadeOut = fadeOut;
  voice.fadeIn = fadeIn;
  if (SvfModeSteps(mode)) {
    filter.low = low;
    filter.high = high;
    filter.band = band;
    filter.notch = SvfNotchOf(filter);
  }
}

}  // namespace kzt
