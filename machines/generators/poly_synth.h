#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/two_oscillator_voice.h"
#include "dsp/wave_tables.h"
#include "engine/machine.h"
#include "engine/module_format.h"

namespace kzt {

class PolySynth;

// One voice of the poly synth: two wave-table oscillators (the second detuned
// at note-on), a common pitch bend, a state-variable filter whose cutoff
// follows a decaying envelope, and a linear attack / decay / sustain-hold /
// release amplitude envelope. Every parameter comes from the owner's shared
// parameter bytes; the per-render conversions are stored in the fields below.
class PolyVoice : public TwoOscillatorVoice {
 public:
  explicit PolyVoice(PolySynth& synth) : owner(synth) {}
  // A voice of `synth` in the state of `voice` (a voice of a copied synth).
  PolyVoice(PolySynth& synth, const PolyVoice& voice);

  // Note 255 starts the release (unless one is running, or the release time
  // byte is 0); any other note restarts the voice on that note at once.
  void Trigger(int note);

  // Adds the voice into `frames` stereo frames of `buf`. Stops early, adding
  // nothing more, at the frame where its release runs out. Returns 1.
  int Render(float* buf, int frames);

  // Up to kFrames frames of two voices worked out ahead of their signal
  // paths: what the amplitude and filter envelopes give each frame, the two
  // voices' values side by side (index 2 x frame + lane). The pair then runs
  // its two filters in the lanes of one (PlayVoicePair).
  struct PairPlan {
    static constexpr int kFrames = 256;
    int addFrames[2] = {};      // frames each voice adds, from the first on
    bool endStep[2] = {};       // the release ran out: one more filter step, not added
    bool releasing[2] = {};     // frames of the release are added (their scale may differ from 1)
    alignas(16) double coefficient[2 * (kFrames + 1)];  // the filter's for each frame, and the end step
    alignas(16) double level[2 * kFrames];              // each frame's sample x level x scale
    alignas(16) double scale[2 * kFrames];
  };

  PolySynth& owner;
  float bendFactor = 0.0f;        // pitch multiplier of both phase steps
  float envLevel = 0.0f;          // amplitude of the last frame outside the release
  uint32_t attackCount = 0;       // attack frames done
  uint32_t releaseCount = 0;      // release frames left; 0 = not releasing
  int32_t active = 0;             // 1 from note-on until the release has run out
  uint32_t decayCount = 0;        // decay frames done
  uint32_t holdCount = 0;         // sustain-hold frames done

 private:
  friend class PolySynth;
  struct Envelope;
  // The per-block conversions of the owner's bytes; returns the amplitude
  // envelope's lengths.
  Envelope ConvertParams();
  // The frame loop for one filter mode (0 none, 1..5, 6 set up but
  // bypassed). Planning (modes 1..5), it fills lane `lane` of `plan` for
  // `frames` frames instead, moving only the envelopes on (buf is unused).
  // True when the voice ended.
  template <int Mode, bool Planning = false>
  bool RenderFrames(float* buf, int frames, const Envelope& envelope, PairPlan* plan = nullptr, int lane = 0);
};

// Polyphonic generator (machine type 7). Up to ten tracks, each with a pair
// of voices: a new note starts on one voice of the pair while the other one
// releases. All voices share the 17 global parameter bytes; each track adds
// one note byte to the row (0 nothing, 1..254 note-on as octave x 16 +
// semitone, 255 note-off). A note-off stays pending and is applied again at
// every later tick until the track's next note replaces it.
//
// The state is public so that tools and tests can inspect it; only Tick and
// Work change it.
class PolySynth final : public Machine {
 public:
  static constexpr MachineTraits kTraits{.generator = true, .overwritesBuffer = true};
  static constexpr int kParamCount = 17;
  static constexpr int kRowSlot = 27;  // 17 global bytes + room for 10 notes
  static constexpr int kMaxTracks = kMaxTrackCount;
  static constexpr int kMaxVoices = 2 * kMaxTracks;
  static constexpr int kNoteOff = 255;

  // Row bytes 0..16; the note byte of track t is row byte kParamCount + t.
  enum Param : int {
    kPitchBend = 0,       // 1.0594630943592953 ^ ((byte - 128) x 0.1)
    kOsc1Wave = 1,        // wave table row
    kOsc2Wave = 2,
    kOsc1Level = 3,       // byte / 255
    kOsc2Level = 4,
    kOsc2Detune = 5,      // 1.0594630943592953 ^ ((byte - 128) / 128), at note-on
    kAttackTime = 6,      // byte x 441 frames
    kDecayTime = 7,       // byte x 441 frames
    kSustainLevel = 8,    // byte / 256
    kHoldTime = 9,        // byte x 4 410 frames (the hold lasts one frame more)
    kReleaseTime = 10,    // byte x 441 frames
    kFilterType = 11,     // filter mode; 0 = filter off
    kCutoffBase = 12,     // byte x 86.4705887 Hz
    kResonance = 13,      // byte / 256
    kFilterEnvTime = 14,  // byte / 256 seconds
    kFilterEnvShape = 15, // curve shape byte x 255
    kFilterEnvDepth = 16, // byte x 100 Hz
  };

  // `pattern` holds `rowCount` rows of 17 + trackCount bytes, column-major
  // (byte j of row i at pattern[i + j * rowCount]); they are copied into
  // row-major slots of 27 bytes. Track counts above 10 are clamped.
  PolySynth(int rowCount, const uint8_t* pattern, int trackCount);
  // A copy of the whole state, whose voices belong to the copy.
  PolySynth(const PolySynth& other);
  PolySynth& operator=(const PolySynth&) = delete;

  // Applies the next row: global bytes other than NoChange replace `params`,
  // nonzero note bytes replace the track's pending note, then the pending
  // notes are handed to the voices. Does nothing once the rows are used up.
  void Tick() override;

  // Overwrites `frames` stereo frames of `buf` with the sum of the flagged
  // voices. Returns 1 if any voice was flagged at the start, else 0.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  // Work of this synth into `buf` and of `second` into `secondBuf`, each
  // exactly as its own Work gives it; `secondProduced` is what second's Work
  // returns. A voice left over from this synth's lockstep pairs steps beside
  // one left over from `second`, so two synths that each hold a lone voice
  // run both in the time of about one.
  int WorkPair(PolySynth& second, float* buf, float* secondBuf, int frames, int& secondProduced);

  Pattern pattern;  // rows in slots of kRowSlot bytes
  uint8_t params[kParamCount] = {};
  uint8_t pendingNotes[kMaxTracks] = {};  // 0 none, 1..254 note-on, 255 note-off
  int32_t trackCount = 0;
  std::vector<PolyVoice> voices;  // voices 2t and 2t + 1 belong to track t
  int32_t voiceActive[kMaxVoices] = {};
  float noteTable[kNoteTableLength] = {};
  // The voices' filter coefficients by envelope step (a cache; a copy starts
  // empty).
  SvfCoefficientMemo coefficientMemo;

 private:
  struct VoiceChunks;

  // Turns the pending note of every track into voice events.
  void AssignNotes();
  // Clears `frames` frames of `buf` and lists the flagged voices in summing
  // order; returns how many.
  int FlaggedVoices(float* buf, int frames, int* order) const;
  // Renders the `count` voices listed in `order` into the cleared `buf`.
  void RenderFlagged(float* buf, int frames, const int* order, int count);
  // After the voices have rendered: the flags follow the voices; returns
  // Work's result.
  int FinishWork(int count);
  // Renders the voices listed in `order` (in that order of summing) for a
  // filter of `Mode` 1..5, two at a time in lockstep, in chunks of
  // PairPlan::kFrames frames.
  template <int Mode>
  void RenderVoicesInPairs(float* buf, int frames, const int* order, int count);
  // The same for two synths at once: each one's pairs, then the two odd
  // ones out side by side, chunk by chunk.
  template <int Mode, int SecondMode>
  static void RenderBesidePartner(VoiceChunks& voices, VoiceChunks& partnerVoices, int frames);
};

}  // namespace kzt
