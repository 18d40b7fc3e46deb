#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/two_oscillator_voice.h"
#include "dsp/wave_tables.h"
#include "engine/machine.h"

namespace kzt {

// One voice record of the mono synth. A plain copyable struct: a retrigger
// copies the whole sounding voice into the fading slot with one assignment.
// A default-constructed record is all zero, its filter's `spare` output
// included, so filter mode 5 reads silence in this machine.
struct MonoVoice : TwoOscillatorVoice {
  MonoVoice() { filter.spare = 0.0f; }
  // Row bytes 0..9: 0/1 oscillator waveforms, 2/3 oscillator levels,
  // 4 oscillator 2 detune, 5 filter mode, 6 cutoff base, 7 resonance,
  // 8 filter envelope time, 9 filter envelope depth.
  uint8_t params[10] = {};
  uint32_t fadeIn = 0;   // frames played since note-on, stops at 60
  uint32_t fadeOut = 0;  // frames of fade-out left; nonzero only while fading
  int32_t active = 0;    // 1 while the voice plays
};

// Monophonic generator (machine type 3): two wave-table oscillators, the
// second detuned by up to a semitone, mixed and run through a state-variable
// filter whose cutoff follows a decaying envelope. A new note or a note-off
// copies the sounding voice into `fadingVoice`, which fades out over 600
// frames while a new note fades in over 60 frames.
//
// Row bytes 0..9 go to the live voice's parameters; row byte 10 is the note:
// 0 nothing, 1..254 note-on (octave x 16 + semitone), 255 note-off. Tick only
// leaves the note in `pendingNote`; the next Work acts on it.
//
// The state is public so that tools and tests can inspect it; only Tick and
// Work change it.
class MonoSynth final : public Machine {
 public:
  static constexpr MachineTraits kTraits{.generator = true, .overwritesBuffer = true};
  static constexpr int kParamCount = 10;
  static constexpr int kRowLength = 11;
  static constexpr int kNoteByte = 10;
  static constexpr int kNoteOff = 255;
  static constexpr uint32_t kFadeInFrames = 60;
  static constexpr uint32_t kFadeOutFrames = 600;
  static constexpr float kMaxCutoffHz = 22050.0f;

  enum Param : int {
    kOsc1Wave = 0,
    kOsc2Wave = 1,
    kOsc1Level = 2,
    kOsc2Level = 3,
    kOsc2Detune = 4,
    kFilterMode = 5,
    kCutoffBase = 6,
    kResonance = 7,
    kFilterEnvTime = 8,
    kFilterEnvDepth = 9,
  };

  // `pattern` holds `rowCount` rows of 11 bytes, column-major (byte j of row
  // i at pattern[i + j * rowCount]); they are copied row-major. The machine
  // starts with no note, a pending note-off and oscillator 1 on the saw row.
  MonoSynth(int rowCount, const uint8_t* pattern);

  // Applies the next row: bytes 0..9 other than NoChange replace the live
  // voice's parameters; a nonzero note byte replaces `pendingNote`. Does
  // nothing once the rows are used up.
  void Tick() override;

  // Acts on the pending note, converts the live voice's parameters, then
  // writes `frames` stereo frames into `buf` (overwriting it): the fading
  // voice first, then the live voice. Always returns 1.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  Pattern pattern;
  MonoVoice liveVoice;
  MonoVoice fadingVoice;
  int32_t pendingNote = 0;  // 0 none, 1..254 note-on, 255 note-off
  float noteTable[kNoteTableLength] = {};

 private:
  void StartNote(int note);
  // Renders `voice` into both channels of `frames` frames of `buf`: with
  // Add, added to what is there; otherwise written as 0 + the voice. The
  // fading voice stops at the end of its fade, leaving 0 in the rest. Where
  // the build compiles one voice loop for both voices (kLoopPerMonoVoice
  // off), `add` says which instead of Add.
  template <int Mode, bool Add>
  static void RenderVoice(MonoVoice& voice, float* buf, int frames, bool add = Add);
  template <bool Add>
  static void RenderVoiceAnyMode(MonoVoice& voice, float* buf, int frames);
};

}  // namespace kzt
