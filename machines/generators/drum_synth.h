#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/envelope_curves.h"
#include "engine/machine.h"

namespace kzt {

// Percussion generator (machine type 1): three independent components, each
// started by its own trigger byte and decaying by itself, summed into one
// mono signal written to both channels.
//   tone  - a sine whose frequency slides from (2 x end - sweep) to the end
//           pitch along a sweep curve;
//   noise - a burst of white noise;
//   body  - white noise blended with a second sine whose frequency falls from
//           its start pitch to 0 Hz.
// Row bytes: 0 tone sweep pitch, 1 tone end pitch, 2 tone sweep time, 3 tone
// sweep shape, 4 tone decay time, 5 tone decay shape, 6 body start pitch,
// 7 body mix, 8 body pitch-fall time, 9 body pitch shape, 10 body decay time,
// 11 body decay shape, 12 noise decay time, 13 noise decay shape, 14/15/16
// tone/body/noise trigger and level. Pitches are byte x 21.5 Hz, times
// byte / 256 s, shapes byte x 256 as the curve blend, levels byte / 255.
//
// A component that was never triggered sits at position 0 with step 0 and
// level 0: it is evaluated every frame (the noise and body draw noise values),
// contributes silence and keeps Work reporting output. A component whose decay
// position has passed 1 has run out and is skipped.
//
// The state is public so that tools and tests can read and set it; in a
// song only Tick and Work change it.
class DrumSynth final : public Machine {
 public:
  static constexpr MachineTraits kTraits{.generator = true, .overwritesBuffer = true, .drawsNoise = true};
  static constexpr int kRowLength = 17;

  // Row byte positions.
  enum Param : int {
    kToneSweepPitch = 0,
    kToneEndPitch = 1,
    kToneSweepTime = 2,
    kToneSweepShape = 3,
    kToneDecayTime = 4,
    kToneDecayShape = 5,
    kBodyStartPitch = 6,
    kBodyMix = 7,
    kBodyPitchTime = 8,
    kBodyPitchShape = 9,
    kBodyDecayTime = 10,
    kBodyDecayShape = 11,
    kNoiseDecayTime = 12,
    kNoiseDecayShape = 13,
    kToneTrigger = 14,
    kBodyTrigger = 15,
    kNoiseTrigger = 16,
  };

  // `pattern` holds `rowCount` rows of 17 bytes, column-major (byte j of row
  // i at pattern[i + j * rowCount]); they are copied row-major.
  DrumSynth(int rowCount, const uint8_t* pattern);

  // Applies the next row: every byte other than NoChange replaces its
  // parameter. Does nothing once the rows are used up.
  void Tick() override;

  // Consumes pending triggers (even for 0 frames), then writes `frames` stereo
  // frames into `buf`, overwriting it. Returns 1 if any component was
  // evaluated in any frame of the block.
  int Work(float* buf, int frames) override;
  MachineTraits Traits() const override { return kTraits; }
  std::unique_ptr<Machine> Copy() const override { return CopyOf(*this); }
  Pattern* RowPattern() override { return &pattern; }

  // How many noise values the next Work of `frames` frames will draw, from
  // the current state and the pending triggers: one per frame in which the
  // noise component is evaluated, one per frame in which the body is.
  int NoiseDraws(int frames) const override;
  // The index that Work advances before each noise value it reads from
  // NoiseBuffer: its engine's noise index, or a cursor of the threaded walk
  // placed where the drum's draws begin in the engine's sequence. Without
  // one (a drum outside an engine), an index of the drum's own.
  void UseNoise(uint32_t* noiseIndex) override { noiseCursor_ = noiseIndex; }

  Pattern pattern;
  uint8_t params[kRowLength] = {};

  float toneLevel = 0.0f;
  float tonePhase = 0.0f;  // cycles, never wrapped
  float tonePitchPos = 0.0f;
  float tonePitchStep = 0.0f;
  float toneDecayPos = 0.0f;
  float toneDecayStep = 0.0f;

  float bodyLevel = 0.0f;
  float bodyPhase = 0.0f;  // cycles, never wrapped
  float bodyPitchPos = 0.0f;
  float bodyPitchStep = 0.0f;
  float bodyDecayPos = 0.0f;
  float bodyDecayStep = 0.0f;
  float bodyMix = 0.0f;  // share of the sine in the body, 0..255/256

  float noiseLevel = 0.0f;
  float noiseDecayPos = 0.0f;
  float noiseDecayStep = 0.0f;

 private:
  uint32_t* noiseCursor_ = nullptr;
  uint32_t ownNoiseIndex_ = 0;
};

}  // namespace kzt
