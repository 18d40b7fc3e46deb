// The polyphonic synth: note assignment to voice pairs, the amplitude
// envelope, the per-render conversions and its place in the mixing graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/svf.h"
#include "dsp/wave_tables.h"
#include "engine/engine.h"
#include "engine/module_builder.h"
#include "machines/generators/poly_synth.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using P = PolySynth;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kKeep = kNoChange;
constexpr uint8_t kOff = PolySynth::kNoteOff;

// Global bytes of a probe voice whose output is its amplitude envelope: the
// filter runs in mode 5, which answers with the filter's constant `spare`
// output of 1.0 whatever the oscillators play.
Bytes EnvelopeProbe(uint8_t attack, uint8_t decay, uint8_t sustain, uint8_t hold, uint8_t release) {
  return {128, kWaveSquare, kWaveSilence, 255, 0, 128, attack, decay, sustain, hold, release,
          kSvfSpare, 0, 0, 0, 0, 0};
}

// A row that changes no global byte.
Bytes Keep() { return Bytes(P::kParamCount, kKeep); }

// `params` with some bytes replaced.
Bytes With(Bytes params, std::initializer_list<std::pair<int, uint8_t>> changes) {
  for (const auto& [index, value] : changes) params[index] = value;
  return params;
}

Bytes Row(Bytes params, const Bytes& notes) {
  params.insert(params.end(), notes.begin(), notes.end());
  return params;
}

// A synth built straight from rows of 17 + trackCount bytes, handed over
// column-major as the module stores them.
std::unique_ptr<PolySynth> MakeSynth(int trackCount, const std::vector<Bytes>& rows) {
  const int rowCount = static_cast<int>(rows.size());
  const int rowLength = P::kParamCount + trackCount;
  Bytes columnMajor(static_cast<size_t>(rowCount) * rowLength);
  for (int i = 0; i < rowCount; ++i) {
    for (int j = 0; j < rowLength; ++j) columnMajor[i + static_cast<size_t>(j) * rowCount] = rows[i].at(j);
  }
  return std::make_unique<PolySynth>(rowCount, columnMajor.data(), trackCount);
}

// Work into a fresh buffer filled with garbage beyond what Work must write.
struct Block {
  std::vector<float> samples;
  int result;
};
Block RunWork(PolySynth& synth, int frames) {
  Block block{std::vector<float>(2 * static_cast<size_t>(frames) + 2, 7.0f), 0};
  block.result = synth.Work(block.samples.data(), frames);
  EXPECT_EQ(block.samples[2 * frames], 7.0f) << "wrote past the block";
  block.samples.resize(2 * static_cast<size_t>(frames));
  return block;
}

class PolySynthUnit : public ::testing::Test {
 protected:
  // The shared tables as engine set-up builds them.
};

// ---------------------------------------------------------------------------
// Voice assignment

TEST_F(PolySynthUnit, VoiceAssignmentSequence) {
  // Release of 441 frames; the probe holds its sustain for 44 101 frames.
  const Bytes params = EnvelopeProbe(0, 0, 128, 10, 1);
  struct Step {
    const char* what;
    uint8_t note;
    bool restartsA, restartsB;
    uint32_t releaseA, releaseB;  // releaseCount after the tick
    int flagA, flagB;             // voiceActive after the tick
    int framesAfter;              // rendered before the next tick
  };
  const Step steps[] = {
      {"first note goes to A", 0x40, true, false, 0, 0, 1, 0, 100},
      {"second note goes to B and releases A", 0x41, false, true, 441, 0, 1, 1, 100},
      {"A still releasing: B restarts, A's release is not re-armed", 0x42, false, true, 341, 0, 1, 1, 1000},
      {"A ran out in the last Work: note goes to A and releases B", 0x43, true, false, 0, 441, 1, 1, 100},
      {"note-off releases both, keeps a running release", kOff, false, false, 441, 341, 1, 1, 0},
  };
  std::vector<Bytes> rows;
  for (const Step& step : steps) rows.push_back(Row(rows.empty() ? params : Keep(), {step.note}));
  auto synth = MakeSynth(1, rows);

  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const PolyVoice before[2] = {synth->voices[0], synth->voices[1]};
    synth->Tick();
    const bool restarts[2] = {step.restartsA, step.restartsB};
    for (int v = 0; v < 2; ++v) {
      const PolyVoice& voice = synth->voices[v];
      if (restarts[v]) {
        EXPECT_EQ(voice.active, 1) << "voice " << v;
        EXPECT_EQ(voice.osc1Phase, 0.0) << "voice " << v;
        EXPECT_EQ(voice.holdCount, 0u) << "voice " << v;
        EXPECT_EQ(voice.osc1Step, static_cast<float>(synth->noteTable[step.note] * static_cast<double>(kInv88200f)))
            << "voice " << v;
      } else {
        EXPECT_EQ(voice.osc1Phase, before[v].osc1Phase) << "voice " << v;
        EXPECT_EQ(voice.holdCount, before[v].holdCount) << "voice " << v;
      }
    }
    EXPECT_EQ(synth->voices[0].releaseCount, step.releaseA);
    EXPECT_EQ(synth->voices[1].releaseCount, step.releaseB);
    EXPECT_EQ(synth->voiceActive[0], step.flagA);
    EXPECT_EQ(synth->voiceActive[1], step.flagB);
    if (step.framesAfter > 0) RunWork(*synth, step.framesAfter);
  }
  EXPECT_EQ(synth->pendingNotes[0], kOff) << "a note-off stays pending";
}

TEST_F(PolySynthUnit, NoteOffReleasesOnlyItsOwnTrack) {
  // Three tracks. Track 0 stays idle, track 1 gets both voices sounding (a
  // second note with release time 0 leaves A running), track 2 plays on A.
  const Bytes params = EnvelopeProbe(0, 0, 128, 10, 0);
  auto synth = MakeSynth(3, {
                                Row(params, {0, 0x40, 0x50}),
                                Row(Keep(), {0, 0x41, 0}),
                                Row(With(Keep(), {{P::kReleaseTime, 5}}), {0, kOff, 0}),
                                Row(Keep(), {kOff, 0, 0}),
                            });
  synth->Tick();
  RunWork(*synth, 10);
  synth->Tick();
  RunWork(*synth, 10);
  ASSERT_EQ(synth->voiceActive[2], 1);
  ASSERT_EQ(synth->voiceActive[3], 1);
  ASSERT_EQ(synth->voices[2].releaseCount, 0u);

  synth->Tick();  // note-off on track 1
  EXPECT_EQ(synth->voices[2].releaseCount, 5u * 441);
  EXPECT_EQ(synth->voices[3].releaseCount, 5u * 441);
  for (int v : {0, 1, 4, 5}) EXPECT_EQ(synth->voices[v].releaseCount, 0u) << "voice " << v;
  EXPECT_EQ(synth->voiceActive[4], 1);
  EXPECT_EQ(synth->voices[4].active, 1);
  EXPECT_EQ(synth->voiceActive[5], 0);
  EXPECT_EQ(synth->pendingNotes[1], kOff);
  RunWork(*synth, 10);

  synth->Tick();  // note-off on the idle track 0
  EXPECT_EQ(synth->voiceActive[0], 0);
  EXPECT_EQ(synth->voiceActive[1], 0);
  EXPECT_EQ(synth->voices[0].active, 0);
  EXPECT_EQ(synth->voices[1].active, 0);
  EXPECT_EQ(synth->voices[0].releaseCount, 0u);
  EXPECT_EQ(synth->voices[4].releaseCount, 0u);
  EXPECT_EQ(RunWork(*synth, 1).result, 1);
}

TEST_F(PolySynthUnit, ReleaseByteZeroKeepsVoicesUntilAPendingNoteOffFindsOne) {
  // A0 D0 S128 H0 R0: the voice reaches the sustain level at once and, with
  // an empty release armed at the end of the hold, stays there.
  auto synth = MakeSynth(1, {
                                Row(EnvelopeProbe(0, 0, 128, 0, 0), {0x40}),
                                Row(Keep(), {0x41}),
                                Row(Keep(), {kOff}),
                                Row(Keep(), {0}),
                                Row(With(Keep(), {{P::kReleaseTime, 3}}), {0}),
                                Row(Keep(), {0}),
                            });
  synth->Tick();
  RunWork(*synth, 10);
  synth->Tick();  // note-on while A sounds: B starts, A is not released
  EXPECT_EQ(synth->voices[0].releaseCount, 0u);
  EXPECT_EQ(synth->voices[1].active, 1);
  const Block held = RunWork(*synth, 1000);
  EXPECT_EQ(held.samples[2 * 999], 1.0f) << "both voices hold 0.5";
  EXPECT_EQ(synth->voices[0].active, 1);
  EXPECT_EQ(synth->voices[0].envLevel, 0.5f);

  synth->Tick();  // note-off finds release time 0: no effect, stays pending
  EXPECT_EQ(synth->voices[0].releaseCount, 0u);
  EXPECT_EQ(synth->voices[1].releaseCount, 0u);
  EXPECT_EQ(synth->pendingNotes[0], kOff);
  RunWork(*synth, 100);

  // A note byte of 0 changes nothing.
  const PolyVoice before[2] = {synth->voices[0], synth->voices[1]};
  synth->Tick();
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(synth->voices[v].osc1Phase, before[v].osc1Phase);
    EXPECT_EQ(synth->voices[v].releaseCount, before[v].releaseCount);
    EXPECT_EQ(synth->voices[v].active, 1);
    EXPECT_EQ(synth->voiceActive[v], 1);
  }
  EXPECT_EQ(synth->pendingNotes[0], kOff);

  synth->Tick();  // the row makes the release byte nonzero: the pending note-off acts
  EXPECT_EQ(synth->voices[0].releaseCount, 3u * 441);
  EXPECT_EQ(synth->voices[1].releaseCount, 3u * 441);
  EXPECT_EQ(RunWork(*synth, 3 * 441).result, 1);
  EXPECT_EQ(synth->voiceActive[0], 0);
  EXPECT_EQ(synth->voiceActive[1], 0);
  EXPECT_EQ(RunWork(*synth, 1).result, 0);
}

TEST_F(PolySynthUnit, UsedUpRowsChangeNothing) {
  auto synth = MakeSynth(1, {
                                Row(EnvelopeProbe(0, 0, 128, 0, 0), {0x40}),
                                Row(Keep(), {kOff}),  // release time 0: stays pending
                            });
  synth->Tick();
  synth->Tick();
  RunWork(*synth, 10);
  for (int k = 0; k < 3; ++k) synth->Tick();
  EXPECT_EQ(synth->pattern.rowIndex, 2);
  EXPECT_EQ(synth->pendingNotes[0], kOff);
  // Were the pending note-off still applied, this release time would now
  // release the voice.
  synth->params[P::kReleaseTime] = 4;
  synth->Tick();
  EXPECT_EQ(synth->voices[0].releaseCount, 0u);
  EXPECT_EQ(synth->voiceActive[0], 1);

  auto empty = MakeSynth(2, {});
  empty->Tick();
  EXPECT_EQ(empty->pattern.rowIndex, 0);
  EXPECT_EQ(RunWork(*empty, 4).result, 0);
}

// ---------------------------------------------------------------------------
// Amplitude envelope, read through the probe voice frame by frame

struct EnvelopeCase {
  const char* name;
  uint8_t attack, decay, sustain, hold, release;
  int frames;                               // rendered in one Work
  std::vector<std::pair<int, float>> levels;  // frame, level
  int endFrame;                             // first silent frame, where the release runs out; -1 still sounding
};
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

class PolySynthEnvelope : public PolySynthUnit, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(PolySynthEnvelope, FrameLevels) {
  const EnvelopeCase& c = GetParam();
  auto synth = MakeSynth(1, {Row(EnvelopeProbe(c.attack, c.decay, c.sustain, c.hold, c.release), {0x40})});
  synth->Tick();
  const Block block = RunWork(*synth, c.frames);
  EXPECT_EQ(block.result, 1);
  for (const auto& [frame, level] : c.levels) {
    EXPECT_FLOAT_EQ(block.samples[2 * frame], level) << "frame " << frame;
    EXPECT_EQ(block.samples[2 * frame + 1], block.samples[2 * frame]) << "frame " << frame;
  }
  if (c.endFrame >= 0) {
    EXPECT_GT(block.samples[2 * (c.endFrame - 1)], 0.0f);
    for (int k = 2 * c.endFrame; k < 2 * c.frames; ++k) ASSERT_EQ(block.samples[k], 0.0f) << "float " << k;
    EXPECT_EQ(synth->voices[0].active, 0);
    EXPECT_EQ(synth->voiceActive[0], 0);
  } else {
    EXPECT_EQ(synth->voices[0].active, 1);
    EXPECT_EQ(synth->voiceActive[0], 1);
  }
}

// A0 D32 S32 H32 R32: decay of 14 112 frames, hold of 141 121, release 14 112.
constexpr int kDecay32 = 32 * 441;
constexpr int kHoldEnd = kDecay32 + 32 * 4410;  // last hold frame
constexpr int kRelease32 = 32 * 441;

INSTANTIATE_TEST_SUITE_P(
    PolySynthStages, PolySynthEnvelope,
    ::testing::Values(
        EnvelopeCase{"Attack0Decay32Sustain32Hold32Release32", 0, 32, 32, 32, 32, kHoldEnd + 2 + kRelease32 + 5,
                     {{0, 1.0f},
                      {kDecay32 - 1, static_cast<float>(0.125 + 0.875 / kDecay32)},
                      {kDecay32, 0.125f},
                      {kHoldEnd, 0.125f},
                      {kHoldEnd + 1, 0.125f},  // end of hold
                      {kHoldEnd + 2, 0.125f},  // release: 0.125 x R / R
                      {kHoldEnd + 3, static_cast<float>(0.125 * (kRelease32 - 1) / kRelease32)},
                      {kHoldEnd + 2 + kRelease32 - 2, static_cast<float>(0.125 * 2 / kRelease32)}},
                     kHoldEnd + 2 + kRelease32 - 1},
        EnvelopeCase{"Attack1", 1, 32, 32, 0, 32, 443,
                     {{0, 0.0f}, {1, 1.0f / 441}, {440, 440.0f / 441}, {441, 1.0f}},
                     -1},
        EnvelopeCase{"NoAttackNoDecayNoHold", 0, 0, 64, 0, 2, 900,
                     {{0, 0.25f}, {1, 0.25f}, {2, 0.25f}, {3, static_cast<float>(0.25 * 881 / 882)},
                      {882, static_cast<float>(0.25 * 2 / 882)}},
                     883},
        EnvelopeCase{"ReleaseByteZeroHoldsSustain", 0, 1, 128, 0, 0, 5000,
                     {{0, 1.0f}, {441, 0.5f}, {442, 0.5f}, {4999, 0.5f}},
                     -1}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Work

TEST_F(PolySynthUnit, WorkWithoutFlaggedVoiceClearsAndReturnsZero) {
  auto synth = MakeSynth(2, {Row(EnvelopeProbe(0, 0, 128, 10, 1), {0, 0})});
  synth->Tick();
  const Block block = RunWork(*synth, 64);
  EXPECT_EQ(block.result, 0);
  for (float v : block.samples) ASSERT_EQ(v, 0.0f);
}

TEST_F(PolySynthUnit, VoiceEndingMidBlockStillCountsAndLeavesTheOthers) {
  // Track 1 holds 0.5; track 0 is released with 441 frames and ends at frame
  // 440 of the block.
  auto synth = MakeSynth(2, {
                                Row(EnvelopeProbe(0, 0, 128, 10, 1), {0x40, 0x50}),
                                Row(Keep(), {kOff, 0}),
                            });
  synth->Tick();
  RunWork(*synth, 5);
  synth->Tick();
  const Block block = RunWork(*synth, 1000);
  EXPECT_EQ(block.result, 1);
  EXPECT_GT(block.samples[2 * 439], 0.5f);
  for (int k = 2 * 440; k < 2 * 1000; ++k) ASSERT_EQ(block.samples[k], 0.5f) << "float " << k;
  EXPECT_EQ(synth->voiceActive[0], 0);
  EXPECT_EQ(synth->voiceActive[2], 1);

  // The only flagged voice ends at the first frame: still counted.
  auto single = MakeSynth(1, {Row(EnvelopeProbe(0, 0, 128, 10, 1), {0x40}), Row(Keep(), {kOff})});
  single->Tick();
  RunWork(*single, 5);
  single->Tick();
  RunWork(*single, 440);
  const Block last = RunWork(*single, 8);
  EXPECT_EQ(last.result, 1);
  for (float v : last.samples) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(RunWork(*single, 8).result, 0);
}

// ---------------------------------------------------------------------------
// Voices rendered in lockstep pairs

// Every field of a voice that rendering changes, bit for bit.
void ExpectSameVoice(const PolyVoice& a, const PolyVoice& b) {
  const auto bits = [](auto value) {
    uint64_t out = 0;
    std::memcpy(&out, &value, sizeof value);
    return out;
  };
  EXPECT_EQ(bits(a.osc1Phase), bits(b.osc1Phase));
  EXPECT_EQ(bits(a.osc2Phase), bits(b.osc2Phase));
  EXPECT_EQ(bits(a.filterEnvPos), bits(b.filterEnvPos));
  EXPECT_EQ(bits(a.envLevel), bits(b.envLevel));
  EXPECT_EQ(std::memcmp(&a.filter, &b.filter, sizeof a.filter), 0) << "filter state";
  EXPECT_EQ(a.attackCount, b.attackCount);
  EXPECT_EQ(a.decayCount, b.decayCount);
  EXPECT_EQ(a.holdCount, b.holdCount);
  EXPECT_EQ(a.releaseCount, b.releaseCount);
  EXPECT_EQ(a.active, b.active);
}

class PolySynthVoicePairs : public PolySynthUnit, public ::testing::WithParamInterface<int> {};

// Work renders two or more voices with a stepping filter in lockstep pairs;
// it must give exactly what rendering each flagged voice in turn gives, in
// every block and every voice's state. Three tracks keep two to six voices
// going, with attacks, decays, releases that run out inside blocks (and
// inside the pairs' chunks of 256 frames), a filter envelope that sweeps and
// one that has run out, and blocks of many sizes.
TEST_P(PolySynthVoicePairs, MatchVoicesRenderedOneByOne) {
  const uint8_t mode = static_cast<uint8_t>(GetParam());
  // bend, waves, levels, detune, A D S H R, filter, cutoff, resonance,
  // envelope time, shape, depth
  const Bytes sweep = {128, kWaveSquare, kWaveSaw, 200, 150, 140, 1, 2, 150, 0, 1, mode, 40, 180, 30, 90, 120};
  std::vector<Bytes> rows;
  for (int t = 0; t < 24; ++t) {
    Bytes params = t == 0 ? sweep : Keep();
    if (t == 9) params = With(sweep, {{P::kFilterEnvTime, 0}, {P::kReleaseTime, 3}, {P::kAttackTime, 0}});
    if (t == 15) params = With(Keep(), {{P::kPitchBend, 170}, {P::kResonance, 250}});
    const uint8_t a = t % 3 == 0 ? static_cast<uint8_t>(0x30 + t) : (t % 3 == 2 ? kOff : 0);
    const uint8_t b = t % 4 == 1 ? static_cast<uint8_t>(0x45 + t) : 0;
    const uint8_t c = t % 5 == 2 ? static_cast<uint8_t>(0x52 - t) : (t % 5 == 4 ? kOff : 0);
    rows.push_back(Row(params, {a, b, c}));
  }
  auto paired = MakeSynth(3, rows);
  PolySynth single(*paired);
  const int blockFrames[] = {1, 37, 256, 257, 300, 700, 2261};
  int pairedBlocks = 0;
  for (int t = 0; t < 24; ++t) {
    paired->Tick();
    single.Tick();
    const int frames = blockFrames[t % 7];
    SCOPED_TRACE(::testing::Message() << "tick " << t << ", " << frames << " frames");
    int flagged = 0;
    std::vector<float> expected(2 * static_cast<size_t>(frames), 0.0f);
    for (int i = 0; i < 2 * single.trackCount; ++i) {
      if (single.voiceActive[i]) {
        single.voices[i].Render(expected.data(), frames);
        ++flagged;
      }
      single.voiceActive[i] = single.voices[i].active;
    }
    if (flagged >= 2) ++pairedBlocks;
    const Block block = RunWork(*paired, frames);
    EXPECT_EQ(block.result, flagged > 0 ? 1 : 0);
    ASSERT_EQ(std::memcmp(block.samples.data(), expected.data(), expected.size() * sizeof(float)), 0);
    for (int i = 0; i < 2 * single.trackCount; ++i) {
      SCOPED_TRACE(::testing::Message() << "voice " << i);
      ExpectSameVoice(paired->voices[i], single.voices[i]);
      EXPECT_EQ(paired->voiceActive[i], single.voiceActive[i]);
    }
  }
  EXPECT_GE(pairedBlocks, 12) << "the rows should keep two or more voices going";
}

INSTANTIATE_TEST_SUITE_P(FilterModes, PolySynthVoicePairs,
                         ::testing::Values(kSvfLowPass, kSvfHighPass, kSvfBandPass, kSvfNotch, kSvfSpare),
                         [](const ::testing::TestParamInfo<int>& info) { return "mode" + std::to_string(info.param); });

// ---------------------------------------------------------------------------
// Release time changed while a voice releases

struct ReleaseChangeCase {
  uint8_t releaseByte;
  float firstLevel;  // level of the first frame after the change
  bool ends;
};
void PrintTo(const ReleaseChangeCase& c, std::ostream* os) { *os << "release byte " << int{c.releaseByte}; }

class PolySynthReleaseChange : public PolySynthUnit, public ::testing::WithParamInterface<ReleaseChangeCase> {};

TEST_P(PolySynthReleaseChange, ScaleTakesTheCurrentReleaseTime) {
  const ReleaseChangeCase& c = GetParam();
  auto synth = MakeSynth(1, {
                                Row(EnvelopeProbe(0, 0, 128, 10, 10), {0x40}),
                                Row(Keep(), {kOff}),
                                Row(With(Keep(), {{P::kReleaseTime, c.releaseByte}}), {0}),
                            });
  synth->Tick();
  RunWork(*synth, 100);
  synth->Tick();
  RunWork(*synth, 100);
  ASSERT_EQ(synth->voices[0].releaseCount, 4310u);
  synth->Tick();
  EXPECT_EQ(synth->voices[0].releaseCount, 4310u) << "a repeated note-off must not re-arm the release";
  const Block block = RunWork(*synth, 50);
  EXPECT_EQ(block.result, 1);
  for (float v : block.samples) ASSERT_TRUE(std::isfinite(v));
  EXPECT_FLOAT_EQ(block.samples[0], c.firstLevel);
  EXPECT_EQ(synth->voiceActive[0], c.ends ? 0 : 1);
  if (c.ends) {
    for (float v : block.samples) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(RunWork(*synth, 1).result, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(PolySynthReleaseTimes, PolySynthReleaseChange,
                         ::testing::Values(ReleaseChangeCase{10, static_cast<float>(4310.0 / 4410 * 0.5), false},
                                           // The scale may exceed 1.
                                           ReleaseChangeCase{1, static_cast<float>(4310.0 / 441 * 0.5), false},
                                           // Release time 0 ends the release at once.
                                           ReleaseChangeCase{0, 0.0f, true}));

// ---------------------------------------------------------------------------
// Pitch

struct PitchCase {
  uint8_t bend, detune;
  float bendFactor;
  double detuneRatio;  // osc2Step / osc1Step
};
void PrintTo(const PitchCase& c, std::ostream* os) {
  *os << "bend " << int{c.bend} << ", detune " << int{c.detune};
}

class PolySynthPitch : public PolySynthUnit, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(PolySynthPitch, BendAndDetuneFactors) {
  const PitchCase& c = GetParam();
  // The detune byte shares the note's row: it is applied before the note.
  auto synth = MakeSynth(1, {Row(With(EnvelopeProbe(0, 0, 128, 1, 1), {{P::kPitchBend, c.bend}, {P::kOsc2Detune, c.detune}}),
                                 {0x45})});
  synth->Tick();
  RunWork(*synth, 1);
  const PolyVoice& voice = synth->voices[0];
  EXPECT_FLOAT_EQ(voice.bendFactor, c.bendFactor);
  EXPECT_NEAR(static_cast<double>(voice.osc2Step) / voice.osc1Step, c.detuneRatio, 1e-6);
  if (c.bend == 128) {
    EXPECT_EQ(voice.bendFactor, 1.0f);
  }
  if (c.detune == 128) {
    EXPECT_EQ(voice.osc2Step, voice.osc1Step);
  }
  // The bend scales both phase steps; the phases are 64-bit sums.
  EXPECT_EQ(voice.osc1Phase, static_cast<double>(voice.osc1Step) * voice.bendFactor);
  EXPECT_EQ(voice.osc2Phase, static_cast<double>(voice.osc2Step) * voice.bendFactor);
}

INSTANTIATE_TEST_SUITE_P(PolySynthBytes, PolySynthPitch,
                         ::testing::Values(PitchCase{128, 128, 1.0f, 1.0},
                                           PitchCase{0, 128, 0.4774208f, 1.0},
                                           // 255 is NoChange: 254 is the highest byte a row can set.
                                           PitchCase{254, 0, 2.0705299f, 1.0 / kSemitone},
                                           PitchCase{128, 254, 1.0f, std::pow(kSemitone, 126.0 / 128)}));

TEST_F(PolySynthUnit, DetuneIsTakenAtNoteOnAndBendAtEveryRender) {
  auto synth = MakeSynth(1, {
                                Row(EnvelopeProbe(0, 0, 128, 10, 1), {0x45}),
                                Row(With(Keep(), {{P::kPitchBend, 0}, {P::kOsc2Detune, 0}}), {0}),
                            });
  synth->Tick();
  RunWork(*synth, 10);
  const float osc2Step = synth->voices[0].osc2Step;
  synth->Tick();
  EXPECT_EQ(synth->voices[0].osc2Step, osc2Step);
  EXPECT_EQ(synth->voices[0].bendFactor, 1.0f);
  RunWork(*synth, 1);
  EXPECT_EQ(synth->voices[0].osc2Step, osc2Step);
  EXPECT_FLOAT_EQ(synth->voices[0].bendFactor, 0.4774208f);
}

// ---------------------------------------------------------------------------
// Filter

TEST_F(PolySynthUnit, FilterTypeZeroPassesTheMixAndLeavesTheFilterAlone) {
  // Type 9 is a bypass too, but any type other than 0 sets the filter up
  // every frame.
  const Bytes sound = {100, kWaveSaw, kWaveTriangle, 200, 150, 90, 0, 20, 100, 1, 1, 0, 40, 200, 30, 77, 50};
  auto off = MakeSynth(1, {Row(sound, {0x45})});
  auto bypass = MakeSynth(1, {Row(With(sound, {{P::kFilterType, 9}}), {0x45})});
  off->Tick();
  bypass->Tick();
  const Block a = RunWork(*off, 3000);
  const Block b = RunWork(*bypass, 3000);
  ASSERT_EQ(a.samples, b.samples);
  EXPECT_NE(a.samples[2 * 100], 0.0f);

  const Svf fresh;
  const Svf& untouched = off->voices[0].filter;
  EXPECT_EQ(std::memcmp(&untouched, &fresh, sizeof(Svf)), 0);
  EXPECT_NE(bypass->voices[0].filter.coefficient, 0.0f);
}

struct FilterEnvelopeCase {
  uint8_t timeByte;
  bool runOutAfterFirstFrame;
};
void PrintTo(const FilterEnvelopeCase& c, std::ostream* os) { *os << "time byte " << int{c.timeByte}; }

class PolySynthFilterEnvelope : public PolySynthUnit, public ::testing::WithParamInterface<FilterEnvelopeCase> {};

TEST_P(PolySynthFilterEnvelope, CutoffFollowsTheEnvelopeOnlyWhileItRuns) {
  // The same low-pass voice with and without envelope depth: the filter
  // coefficients agree exactly once the envelope has run out.
  const FilterEnvelopeCase& c = GetParam();
  const Bytes sound = {128, kWaveSaw, kWaveSilence, 255, 0, 128, 0, 0, 200, 10, 1,
                       kSvfLowPass, 20, 100, c.timeByte, 0, 100};
  auto withEnvelope = MakeSynth(1, {Row(sound, {0x45})});
  auto flat = MakeSynth(1, {Row(With(sound, {{P::kFilterEnvDepth, 0}}), {0x45})});
  withEnvelope->Tick();
  flat->Tick();
  RunWork(*withEnvelope, 1);
  RunWork(*flat, 1);
  EXPECT_NE(withEnvelope->voices[0].filter.coefficient, flat->voices[0].filter.coefficient)
      << "position 0 is evaluated on the first frame";
  const Block a = RunWork(*withEnvelope, 1);
  RunWork(*flat, 1);
  EXPECT_EQ(withEnvelope->voices[0].filter.coefficient == flat->voices[0].filter.coefficient,
            c.runOutAfterFirstFrame);
  const Block rest = RunWork(*withEnvelope, 2000);
  for (float v : rest.samples) ASSERT_TRUE(std::isfinite(v));
  if (c.runOutAfterFirstFrame) {
    EXPECT_EQ(withEnvelope->voices[0].filterEnvPos, std::numeric_limits<float>::infinity());
  }
}

INSTANTIATE_TEST_SUITE_P(PolySynthTimeBytes, PolySynthFilterEnvelope,
                         ::testing::Values(FilterEnvelopeCase{0, true}, FilterEnvelopeCase{1, false},
                                           FilterEnvelopeCase{254, false}));

// ---------------------------------------------------------------------------
// In the mixing graph

// A master fed at full gain by one PolySynth of two tracks, with `rows` rows
// that change nothing and strike no note; row 0 sets a filtered sound.
ModuleBuilder PolySynthModule(int rows, uint16_t startTick, int* synth) {
  ModuleBuilder b(130, 9);
  b.AddMaster();
  *synth = b.AddMachine(kPolySynth, rows, 2, startTick);
  for (int r = 0; r < rows; ++r) {
    b.SetByte(*synth, r, P::kParamCount, 0);
    b.SetByte(*synth, r, P::kParamCount + 1, 0);
  }
  b.SetRow(*synth, 0, {128, kWaveSaw, kWaveSquare, 180, 120, 140, 2, 20, 120, 1, 5, kSvfLowPass, 30, 150, 40, 100, 60});
  b.Connect(*synth, 0, 255);
  return b;
}

// Notes on both tracks, a second note on a track, a note-off, a pitch bend
// and a filter type change.
Bytes PlayingModule() {
  int synth = 0;
  ModuleBuilder b = PolySynthModule(12, 0, &synth);
  b.SetByte(synth, 0, P::kParamCount, 0x45);
  b.SetByte(synth, 1, P::kParamCount + 1, 0x52);
  b.SetByte(synth, 2, P::kParamCount, 0x48);
  b.SetByte(synth, 2, P::kPitchBend, 140);
  b.SetByte(synth, 4, P::kParamCount + 1, kOff);
  b.SetByte(synth, 5, P::kFilterType, kSvfBandPass);
  return b.Build();
}

TEST(PolySynthModule, SoundsFinite) {
  test::TestEngine t(PlayingModule());
  const std::vector<float> out = test::RenderTicks(t.engine, 10);
  const float peak = test::FinitePeak(out);
  ASSERT_TRUE(std::isfinite(peak));
  EXPECT_GT(peak, 0.01f);
}

TEST(PolySynthModule, BlockSizesGiveIdenticalOutput) {
  std::vector<float> reference;
  for (int blockFrames : {0, 1, 300}) {
    SCOPED_TRACE(blockFrames);
    test::TestEngine t(PlayingModule());
    const std::vector<float> out = test::RenderTicks(t.engine, 10, blockFrames);
    if (reference.empty()) {
      reference = out;
    } else {
      ASSERT_EQ(out.size(), reference.size());
      ASSERT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
    }
  }
}

TEST(PolySynthModule, VoicesFreezeOutsideTheActiveWindow) {
  // A note struck at tick 0 of a machine first rendered at tick 3 sounds
  // exactly like the same note struck at tick 3 of a machine rendered from
  // the start: nothing advances in ticks without Work.
  int synth = 0;
  ModuleBuilder late = PolySynthModule(8, 4, &synth);  // TickPosition is 4 while tick 3 plays
  late.SetByte(synth, 0, P::kParamCount, 0x45);
  ModuleBuilder onTime = PolySynthModule(8, 0, &synth);
  onTime.SetByte(synth, 3, P::kParamCount, 0x45);
  test::TestEngine a(late.Build());
  test::TestEngine b(onTime.Build());
  const std::vector<float> silentA = test::RenderTicks(a.engine, 3);
  const std::vector<float> silentB = test::RenderTicks(b.engine, 3);
  for (float v : silentA) ASSERT_EQ(v, 0.0f);
  for (float v : silentB) ASSERT_EQ(v, 0.0f);
  const std::vector<float> outA = test::RenderTicks(a.engine, 4);
  const std::vector<float> outB = test::RenderTicks(b.engine, 4);
  ASSERT_EQ(outA.size(), outB.size());
  EXPECT_EQ(std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)), 0);
  EXPECT_NE(*std::max_element(outA.begin(), outA.end()), 0.0f);
}

}  // namespace
}  // namespace kzt
