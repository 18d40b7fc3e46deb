#include "machines/generators/mono_synth.h"

#include <cmath>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"

namespace kzt {
namespace {

// Per-frame fade factors, 1/600 and 1/60 rounded to 32-bit floats and then
// used in double-precision products.
constexpr float kInv600f = 0.0016666667f;
constexpr float kInv60f = 0.016666668f;
static_assert(kInv600f == 1.0f / 600.0f && kInv60f == 1.0f / 60.0f);

// Envelope times are byte / 256 seconds: the position runs 0..1 in that time.
constexpr float kEnvTimeScale = 256.0f;
constexpr float kDepthScaleHz = 100.0f;
// Curve blend that selects the fourth-root curve alone.
constexpr int kFourthRootShape = 65535;
// Detune exponent per step of byte 4 around 128: 1/128 semitone.
constexpr double kDetuneStep = 0.0078125;

}  // namespace

MonoSynth::MonoSynth(int rowCount_, const uint8_t* pattern)
    : rowCount(rowCount_ > 0 ? rowCount_ : 0), rows(RowMajorRows(pattern, rowCount, kRowLength, kRowLength)) {
  FillNoteFrequencyTable(noteTable);
  pendingNote = kNoteOff;
  liveVoice.params[kOsc1Wave] = kWaveSaw;
}

void MonoSynth::Tick() {
  if (rowIndex >= rowCount) return;
  const uint8_t* row = &rows[static_cast<size_t>(rowIndex) * kRowLength];
  ++rowIndex;
  ApplyRowBytes(row, liveVoice.params, kParamCount);
  if (row[kNoteByte] != 0) pendingNote = row[kNoteByte];
}

void MonoSynth::StartNote(int note) {
  fadingVoice = liveVoice;
  fadingVoice.fadeOut = kFadeOutFrames;

  MonoVoice& voice = liveVoice;
  voice.fadeOut = 0;
  const float noteHz = noteTable[note];
  const double detuneRatio = std::pow(kSemitone, (voice.params[kOsc2Detune] - 128) * kDetuneStep);
  const float detunedHz = static_cast<float>(noteHz * detuneRatio);
  voice.osc1Step = static_cast<float>(static_cast<double>(noteHz) * kInv88200f);
  voice.osc2Step = static_cast<float>(static_cast<double>(detunedHz) * kInv88200f);
  voice.osc1Phase = 0.0;
  voice.osc2Phase = 0.0;
  voice.filterEnvPos = 0.0f;
  voice.fadeIn = 0;
  voice.active = 1;
  SvfReset(voice.filter);
}

int MonoSynth::Work(float* buf, int frames, float amp) {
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
  MonoVoice& live = liveVoice;
  const uint8_t* p = live.params;
  live.osc1Level = static_cast<float>(p[kOsc1Level] * static_cast<double>(kInv255f));
  live.osc2Level = static_cast<float>(p[kOsc2Level] * static_cast<double>(kInv255f));
  // A time byte of 0 gives +infinity: position 0 is heard on the first frame
  // and the envelope has run out from the second.
  live.filterEnvStep = static_cast<float>((static_cast<double>(kEnvTimeScale) / p[kFilterEnvTime]) *
                                          static_cast<double>(kInv44100f));
  live.cutoffBaseHz = static_cast<float>(p[kCutoffBase] * static_cast<double>(kSynthCutoffScaleHz));
  live.resonance = static_cast<float>(p[kResonance] * static_cast<double>(kInv256f));
  live.filterEnvDepthHz = static_cast<float>(p[kFilterEnvDepth] * static_cast<double>(kDepthScaleHz));

  for (int i = 0; i < frames; ++i) {
    float* frame = buf + 2 * static_cast<size_t>(i);
    frame[0] = 0.0f;
    frame[1] = 0.0f;
    if (fadingVoice.active != 0 && fadingVoice.fadeOut != 0) RenderVoice(fadingVoice, frame, amp);
    if (liveVoice.active != 0) RenderVoice(liveVoice, frame, amp);
  }
  return 1;
}

void MonoSynth::RenderVoice(MonoVoice& voice, float* frame, float amp) {
  const double wave1 = WaveAt(static_cast<float>(voice.osc1Phase), voice.params[kOsc1Wave]);
  const double wave2 = WaveAt(static_cast<float>(voice.osc2Phase), voice.params[kOsc2Wave]);
  float sample = static_cast<float>((wave1 * voice.osc1Level + wave2 * voice.osc2Level) * 0.5 * amp);

  // Fade-out scales by 600/600 on the first faded frame down to 1/600 on the
  // last; fade-in by 0 on a note's first frame up to 59/60 on its 60th.
  if (voice.fadeOut != 0) {
    sample = static_cast<float>(static_cast<double>(sample) * voice.fadeOut * static_cast<double>(kInv600f));
    --voice.fadeOut;
  }
  if (voice.fadeIn < kFadeInFrames) {
    sample = static_cast<float>(static_cast<double>(sample) * voice.fadeIn * static_cast<double>(kInv60f));
    ++voice.fadeIn;
  }

  const int mode = voice.params[kFilterMode];
  if (mode != kSvfBypass) {
    // The cutoff follows the envelope, so the coefficients change every frame.
    const double envelopeHz = voice.filterEnvPos > 1.0f
                                  ? 0.0
                                  : static_cast<double>(CurveAt(voice.filterEnvPos, kFourthRootShape)) *
                                        voice.filterEnvDepthHz;
    float cutoffHz = static_cast<float>(envelopeHz + voice.cutoffBaseHz);
    if (cutoffHz > kMaxCutoffHz) cutoffHz = kMaxCutoffHz;
    SvfSetup(voice.filter, cutoffHz, voice.resonance);
  }
  const float out = SvfStep(voice.filter, sample, mode);
  frame[0] += out;
  frame[1] += out;

  voice.filterEnvPos += voice.filterEnvStep;
  voice.osc1Phase += voice.osc1Step;
  voice.osc2Phase += voice.osc2Step;
}

}  // namespace kzt
