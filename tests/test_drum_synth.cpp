// DrumSynth: triggers, envelope lengths, frequency refresh, noise draws and
// its interplay with the sequencer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/module_builder.h"
#include "machines/generators/drum_synth.h"
#include "tests/sha256_hex.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using enum DrumSynth::Param;

using Row = std::array<uint8_t, DrumSynth::kRowLength>;

// A row that changes only the given bytes.
Row RowWith(std::initializer_list<std::pair<int, uint8_t>> bytes) {
  Row row;
  row.fill(kNoChange);
  for (const auto& [index, value] : bytes) row[index] = value;
  return row;
}

// The noise index the tests' drums draw from, as an engine's would.
uint32_t NoiseIndex = 0;

// A machine built from row-major rows, stored column-major as in a module.
DrumSynth MakeDrum(const std::vector<Row>& rows) {
  const int count = static_cast<int>(rows.size());
  std::vector<uint8_t> columnMajor(static_cast<size_t>(count) * DrumSynth::kRowLength);
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < DrumSynth::kRowLength; ++j) columnMajor[i + static_cast<size_t>(j) * count] = rows[i][j];
  }
  DrumSynth drum(count, columnMajor.data());
  drum.UseNoise(&NoiseIndex);
  return drum;
}

constexpr float kSentinel = 7.0f;

class DrumSynthTest : public ::testing::Test {
 protected:
  // Runs Work and reports how many noise values it drew.
  static int WorkDraws(DrumSynth& drum, float* buf, int frames, int* result) {
    const uint32_t before = NoiseIndex;
    *result = drum.Work(buf, frames);
    return static_cast<int>((NoiseIndex - before) & (kNoiseBufferLength - 1));
  }
};

TEST_F(DrumSynthTest, UntriggeredWritesZerosStaysActiveAndDrawsTwicePerFrame) {
  for (const int frames : {0, 1, 5, 8, 9, 300}) {
    SCOPED_TRACE(frames);
    DrumSynth drum = MakeDrum({});
    std::vector<float> buf(2 * frames + 2, kSentinel);
    int result = -1;
    EXPECT_EQ(WorkDraws(drum, buf.data(), frames, &result), 2 * frames);
    EXPECT_EQ(result, frames > 0 ? 1 : 0);
    for (int k = 0; k < 2 * frames; ++k) ASSERT_EQ(buf[k], 0.0f) << k;
    EXPECT_EQ(buf[2 * frames], kSentinel);  // nothing written past the block
  }
}

// Long enough for every time byte of 1 to run out.
constexpr int kPastShortDecay = 400;

TEST_F(DrumSynthTest, OnlyRunOutComponentsStopDrawingAndReporting) {
  struct Case {
    const char* name;
    bool tone, body, noise;
    int resultAfter;     // Work result once the triggered components ran out
    int drawsPerFrame;   // noise draws per frame from then on
  };
  const Case cases[] = {
      {"all three", true, true, true, 0, 0},
      {"tone and body", true, true, false, 1, 1},  // untriggered noise still draws
      {"tone and noise", true, false, true, 1, 1},  // untriggered body still draws
      {"body and noise", false, true, true, 1, 0},  // untriggered tone draws nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row = RowWith({{kToneSweepTime, 1}, {kToneDecayTime, 1}, {kBodyPitchTime, 1},
                       {kBodyDecayTime, 1}, {kNoiseDecayTime, 1}});
    if (c.tone) row[kToneTrigger] = 200;
    if (c.body) row[kBodyTrigger] = 200;
    if (c.noise) row[kNoiseTrigger] = 200;
    DrumSynth drum = MakeDrum({row});
    drum.Tick();
    std::vector<float> buf(2 * kPastShortDecay);
    EXPECT_EQ(drum.Work(buf.data(), kPastShortDecay), 1);
    int result = -1;
    std::fill(buf.begin(), buf.end(), kSentinel);
    EXPECT_EQ(WorkDraws(drum, buf.data(), 50, &result), 50 * c.drawsPerFrame);
    EXPECT_EQ(result, c.resultAfter);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(buf[k], 0.0f) << k;
  }
}

TEST_F(DrumSynthTest, NewTriggerReportsOutputFromTheBlockThatConsumesIt) {
  const Row all = RowWith({{kToneDecayTime, 1}, {kBodyDecayTime, 1}, {kNoiseDecayTime, 1},
                           {kToneTrigger, 100}, {kBodyTrigger, 100}, {kNoiseTrigger, 100}});
  DrumSynth drum = MakeDrum({all, RowWith({{kToneTrigger, 100}})});
  std::vector<float> buf(2 * kPastShortDecay);
  drum.Tick();
  EXPECT_EQ(drum.Work(buf.data(), kPastShortDecay), 1);
  EXPECT_EQ(drum.Work(buf.data(), 10), 0);
  drum.Tick();
  int result = -1;
  EXPECT_EQ(WorkDraws(drum, buf.data(), 10, &result), 0);  // the tone draws no noise
  EXPECT_EQ(result, 1);
  EXPECT_EQ(drum.Work(buf.data(), kPastShortDecay), 1);
  EXPECT_EQ(drum.Work(buf.data(), 10), 0);
}

// Each trigger reads its own time and mix bytes and restarts its component.
// Steps are rounded to float once, from the double product: time bytes 5, 7,
// 10, 13 and 14 give a different float if the product is taken in float.
TEST_F(DrumSynthTest, TriggerRestartsComponentFromItsOwnBytes) {
  const auto step = [](int timeByte) {
    return static_cast<float>((256.0 / timeByte) * static_cast<double>(2.26757365e-05f));
  };
  const Row first = RowWith({{kToneEndPitch, 40}, {kBodyStartPitch, 40}, {kToneTrigger, 1},
                             {kBodyTrigger, 1}, {kNoiseTrigger, 1}});
  const Row second = RowWith({{kToneSweepTime, 5}, {kToneDecayTime, 7}, {kBodyMix, 77}, {kBodyPitchTime, 10},
                              {kBodyDecayTime, 13}, {kNoiseDecayTime, 14}, {kToneTrigger, 51},
                              {kBodyTrigger, 102}, {kNoiseTrigger, 254}});
  DrumSynth drum = MakeDrum({first, second});
  drum.Tick();
  float frame[2 * 10];
  drum.Work(frame, 10);
  ASSERT_NE(drum.tonePhase, 0.0f);
  ASSERT_NE(drum.bodyPhase, 0.0f);
  drum.Tick();
  drum.Work(frame, 0);

  EXPECT_EQ(drum.toneLevel, 51 * 0.00392156886f);
  EXPECT_EQ(drum.bodyLevel, 102 * 0.00392156886f);
  EXPECT_EQ(drum.noiseLevel, 254 * 0.00392156886f);
  EXPECT_EQ(drum.tonePitchStep, step(5));
  EXPECT_EQ(drum.toneDecayStep, step(7));
  EXPECT_EQ(drum.bodyPitchStep, step(10));
  EXPECT_EQ(drum.bodyDecayStep, step(13));
  EXPECT_EQ(drum.noiseDecayStep, step(14));
  EXPECT_EQ(drum.bodyMix, 77 / 256.0f);
  for (const float restarted : {drum.tonePhase, drum.tonePitchPos, drum.toneDecayPos, drum.bodyPhase,
                                drum.bodyPitchPos, drum.bodyDecayPos, drum.noiseDecayPos}) {
    EXPECT_EQ(restarted, 0.0f);
  }
}

// Envelope lengths: time byte b lasts b / 256 s, evaluated while the position
// is at most 1. A time byte of 0 is evaluated for exactly one frame.
TEST_F(DrumSynthTest, DecayTimeByteGivesEvaluatedFrameCount) {
  struct Case {
    int timeByte;  // row byte index of the component's decay time
    uint8_t value;
    int frames;
  };
  const Case cases[] = {
      {kToneDecayTime, 0, 1},   {kToneDecayTime, 1, 173},   {kToneDecayTime, 3, 517},
      {kBodyDecayTime, 0, 1},   {kBodyDecayTime, 1, 173},   {kBodyDecayTime, 3, 517},
      {kNoiseDecayTime, 0, 1},  {kNoiseDecayTime, 1, 173},  {kNoiseDecayTime, 3, 517},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.timeByte << " = " << int(c.value));
    // Every other decay lasts one frame; full-scale pitches so that a
    // non-finite phase or position would show in the output.
    Row row = RowWith({{kToneSweepPitch, 254}, {kToneEndPitch, 254}, {kBodyStartPitch, 254},
                       {kBodyMix, 128}, {kToneDecayTime, 0}, {kBodyDecayTime, 0}, {kNoiseDecayTime, 0},
                       {kToneTrigger, 254}, {kBodyTrigger, 254}, {kNoiseTrigger, 254}});
    row[c.timeByte] = c.value;
    DrumSynth drum = MakeDrum({row});
    drum.Tick();
    int evaluated = 0;
    float frame[2];
    for (int i = 0; i < 1000; ++i) {
      evaluated += drum.Work(frame, 1);
      ASSERT_TRUE(std::isfinite(frame[0])) << i;
    }
    EXPECT_EQ(evaluated, c.frames);
  }
}

TEST_F(DrumSynthTest, DecayPositionOneIsEvaluatedAboveOneIsNot) {
  enum Component { kTone, kBody, kNoise };
  struct Case {
    Component component;
    float position;
    int result;
    int draws;
  };
  const Case cases[] = {
      {kTone, 1.0f, 1, 0},
      {kBody, 1.0f, 1, 1},
      {kNoise, 1.0f, 1, 1},
      {kTone, std::nextafter(1.0f, 2.0f), 0, 0},
      {kBody, std::nextafter(1.0f, 2.0f), 0, 0},
      {kNoise, std::nextafter(1.0f, 2.0f), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "component " << c.component << " at " << c.position);
    DrumSynth drum = MakeDrum({});
    drum.toneLevel = drum.bodyLevel = drum.noiseLevel = 1.0f;
    drum.bodyMix = 0.5f;
    drum.toneDecayPos = drum.bodyDecayPos = drum.noiseDecayPos = 2.0f;
    float* position[] = {&drum.toneDecayPos, &drum.bodyDecayPos, &drum.noiseDecayPos};
    *position[c.component] = c.position;
    float frame[2] = {kSentinel, kSentinel};
    int result = -1;
    EXPECT_EQ(WorkDraws(drum, frame, 1, &result), c.draws);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(frame[0], 0.0f);  // the curve is 0 at position 1
    EXPECT_EQ(frame[1], 0.0f);
  }
}

// The threaded walk places each drum's noise draws before it runs, from
// NoiseDraws: it must count exactly the draws Work makes, in blocks of
// every size, while components decay, cross position 1 inside a block, and
// start near 1 with the smallest and the largest steps.
TEST_F(DrumSynthTest, NoiseDrawsCountsTheDrawsWorkMakes) {
  struct Case {
    uint8_t noiseDecay, bodyDecay;
    float startPosition;  // both components' decay positions after the triggers, or -1: as triggered
  };
  const Case cases[] = {
      {0, 0, -1.0f},   {1, 3, -1.0f},    {10, 60, -1.0f},  {254, 120, -1.0f},
      {254, 254, std::nextafter(1.0f, 0.0f)}, {1, 254, 1.0f - 0x1p-20f}, {200, 2, 0.999f},
  };
  const int blockFrames[] = {1, 7, 8, 300, 2261, 5000, 88200};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "decays " << int(c.noiseDecay) << "/" << int(c.bodyDecay) << " from "
                                    << c.startPosition);
    DrumSynth drum = MakeDrum({RowWith({{kNoiseDecayTime, c.noiseDecay}, {kBodyDecayTime, c.bodyDecay},
                                        {kBodyTrigger, 200}, {kNoiseTrigger, 150}})});
    drum.Tick();
    std::vector<float> buffer(2 * 88200);
    int result = 0;
    if (c.startPosition >= 0.0f) {
      WorkDraws(drum, buffer.data(), 1, &result);
      drum.noiseDecayPos = drum.bodyDecayPos = c.startPosition;
    }
    for (int round = 0; round < 3; ++round) {
      for (int frames : blockFrames) {
        const int expected = drum.NoiseDraws(frames);
        EXPECT_EQ(WorkDraws(drum, buffer.data(), frames, &result), expected) << frames << " frames";
      }
    }
  }
  // Both components pass 1 at about a block's last frame (in a long block,
  // where rounding moves the crossing, just after it).
  for (int frames : {2, 8, 300, 2261}) {
    DrumSynth drum = MakeDrum({RowWith({{kNoiseDecayTime, 254}, {kBodyDecayTime, 254}, {kBodyTrigger, 200},
                                        {kNoiseTrigger, 150}})});
    drum.Tick();
    std::vector<float> buffer(2 * static_cast<size_t>(frames));
    int result = 0;
    WorkDraws(drum, buffer.data(), 1, &result);
    ASSERT_LT((frames - 1.5) * drum.noiseDecayStep, 1.0);
    drum.noiseDecayPos = static_cast<float>(1.0 - (frames - 1.5) * drum.noiseDecayStep);
    drum.bodyDecayPos = static_cast<float>(1.0 - (frames - 1.5) * drum.bodyDecayStep);
    const int expected = drum.NoiseDraws(frames);
    EXPECT_EQ(WorkDraws(drum, buffer.data(), frames, &result), expected) << frames << " frames";
  }
}

TEST_F(DrumSynthTest, ZeroFrameWorkConsumesTriggersWithoutWriting) {
  const Row all = RowWith({{kToneDecayTime, 1}, {kBodyDecayTime, 1}, {kNoiseDecayTime, 1},
                           {kToneTrigger, 100}, {kBodyTrigger, 100}, {kNoiseTrigger, 100}});
  DrumSynth drum = MakeDrum({all});
  drum.Tick();
  std::vector<float> buf(2 * kPastShortDecay, kSentinel);
  int result = -1;
  EXPECT_EQ(WorkDraws(drum, buf.data(), 0, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(buf[0], kSentinel);
  EXPECT_EQ(drum.params[kToneTrigger], 0);
  EXPECT_EQ(drum.params[kBodyTrigger], 0);
  EXPECT_EQ(drum.params[kNoiseTrigger], 0);
  // The triggers fired once: the components run out and stay out.
  EXPECT_EQ(drum.Work(buf.data(), kPastShortDecay), 1);
  EXPECT_EQ(drum.Work(buf.data(), 10), 0);
}

// Tone sweep of time 0: the start frequency holds until the next refresh,
// then the end frequency. Refreshes fall on frames 0, 8, 16, ... of each
// block, so the split of the same frames into blocks decides the phase.
TEST_F(DrumSynthTest, FrequenciesRefreshEveryEighthFrameOfEachBlock) {
  struct Case {
    std::vector<int> blocks;
    int startFrames, endFrames;
  };
  const Case cases[] = {
      {{5}, 5, 0},  {{5, 5}, 5, 5},  {{10}, 8, 2},       {{8, 1}, 8, 1},
      {{16}, 8, 8}, {{3, 0, 4}, 3, 4}, {{1, 1, 1}, 1, 2},
  };
  const double endHz = 100 * 21.5;
  const double startHz = endHz + endHz * CurveAt(0.0f, 0);  // sweep pitch 0: span = end
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.blocks));
    DrumSynth drum = MakeDrum({RowWith({{kToneSweepPitch, 0}, {kToneEndPitch, 100}, {kToneSweepTime, 0},
                                        {kToneSweepShape, 0}, {kToneDecayTime, 254}, {kToneTrigger, 200}})});
    drum.Tick();
    std::vector<float> buf(64);
    for (const int frames : c.blocks) EXPECT_EQ(drum.Work(buf.data(), frames), frames > 0 ? 1 : 0);
    const double expected = (c.startFrames * startHz + c.endFrames * endHz) / 88200;
    EXPECT_NEAR(drum.tonePhase, expected, 1e-5 * expected);
  }
}

TEST_F(DrumSynthTest, ToneStartsAtTwiceEndMinusSweepAndSettlesAtEnd) {
  struct Case {
    uint8_t sweepPitch, endPitch;
    double startHz, endHz;
  };
  const Case cases[] = {
      {20, 10, 0.0, 215.0},       // sweep = 2 x end starts at 0 Hz
      {40, 40, 860.0, 860.0},     // sweep = end stays at the end pitch
      {70, 3, -1376.0, 64.5},     // the kick: starts backwards
      {0, 100, 4300.0, 2150.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.sweepPitch) << "/" << int(c.endPitch));
    // Sweep time 0: frame 0 uses the start frequency; the next block's
    // refresh finds the sweep run out and uses the end frequency.
    DrumSynth drum = MakeDrum({RowWith({{kToneSweepPitch, c.sweepPitch}, {kToneEndPitch, c.endPitch},
                                        {kToneSweepTime, 0}, {kToneSweepShape, 254},
                                        {kToneDecayTime, 254}, {kToneTrigger, 200}})});
    drum.Tick();
    float frame[2];
    drum.Work(frame, 1);
    const float afterFirst = drum.tonePhase;
    EXPECT_NEAR(afterFirst * 88200.0, c.startHz, 0.1);
    drum.Work(frame, 1);
    EXPECT_NEAR((drum.tonePhase - afterFirst) * 88200.0, c.endHz, 0.1);
  }
}

TEST_F(DrumSynthTest, BodySineHoldsOnceItsPitchHasFallen) {
  DrumSynth drum = MakeDrum({RowWith({{kBodyStartPitch, 100}, {kBodyMix, 200}, {kBodyPitchTime, 0},
                                      {kBodyDecayTime, 254}, {kBodyTrigger, 200}})});
  drum.Tick();
  std::vector<float> buf(2 * 200);
  EXPECT_EQ(drum.Work(buf.data(), 20), 1);
  // Frames 0..7 ran at the start pitch; from the refresh at frame 8 on, 0 Hz.
  const float held = drum.bodyPhase;
  EXPECT_NEAR(held * 88200.0, 8 * 100 * 21.5, 0.5);
  EXPECT_EQ(drum.Work(buf.data(), 200), 1);
  EXPECT_EQ(drum.bodyPhase, held);
}

// A module whose drum is rendered from its third tick on. Row 0 sets a noise
// trigger while the drum is silent, row 1 writes `laterTrigger`.
std::vector<uint8_t> PendingTriggerModule(uint8_t laterTrigger) {
  ModuleBuilder builder;
  builder.AddMaster();
  const int drum = builder.AddMachine(kDrumSynth, 2, 0, /*startTick=*/3);
  builder.SetByte(drum, 0, kNoiseDecayTime, 254);
  builder.SetByte(drum, 0, kNoiseDecayShape, 0);
  builder.SetByte(drum, 0, kNoiseTrigger, 200);
  builder.SetByte(drum, 1, kNoiseTrigger, laterTrigger);
  builder.Connect(drum, 0, 255);
  return builder.Build();
}

TEST_F(DrumSynthTest, PendingTriggerSurvivesUnrenderedTicksUnlessOverwritten) {
  struct Case {
    uint8_t laterTrigger;
    int level;  // 0: the trigger was cancelled
  };
  const Case cases[] = {{kNoChange, 200}, {0, 0}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.laterTrigger));
    test::TestEngine t(PendingTriggerModule(c.laterTrigger));
    const std::vector<float> out = test::RenderTicks(t.engine, 3);
    const size_t firstRendered = 2 * static_cast<size_t>(2 * t.engine.SamplesPerTick);
    for (size_t k = 0; k < firstRendered; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    // The noise component takes the first value drawn in the frame.
    const double s = (NoiseBuffer[1] - 0.5) * 2;
    const double expected = CurveAt(0.0f, 0) * s * (c.level / 255.0);
    EXPECT_NEAR(out[firstRendered], expected, 1e-6);
    EXPECT_EQ(out[firstRendered + 1], out[firstRendered]);
    if (c.level == 0) {
      for (size_t k = firstRendered; k < out.size(); ++k) ASSERT_EQ(out[k], 0.0f) << k;
    }
  }
}

// The drum's own buffer, byte for byte (zero signs included), pinned by
// digests of output made by the plain per-frame evaluation of every term. A
// component that was never triggered adds a signed zero that shows wherever
// every other term is -0 too. Each case renders its rows as ticks split into
// blocks of 1, 7, 300 and 2261 frames in turn.
TEST_F(DrumSynthTest, BufferBytesMatchStoredDigests) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* sha256;
  };
  const Row kick = RowWith({{kToneSweepPitch, 70}, {kToneEndPitch, 3}, {kToneSweepTime, 45}, {kToneSweepShape, 254},
                            {kToneDecayTime, 2}, {kToneDecayShape, 60}, {kToneTrigger, 150}});
  const Row clap = RowWith({{kBodyStartPitch, 9}, {kBodyMix, 110}, {kBodyPitchTime, 60}, {kBodyPitchShape, 128},
                            {kBodyDecayTime, 3}, {kBodyDecayShape, 200}, {kBodyTrigger, 150}});
  const Row hat = RowWith({{kNoiseDecayTime, 1}, {kNoiseDecayShape, 254}, {kNoiseTrigger, 90}});
  const Row sineBody = RowWith({{kBodyStartPitch, 40}, {kBodyMix, 255}, {kBodyPitchTime, 0}, {kBodyDecayTime, 0},
                                {kBodyTrigger, 1}});
  const Row none = RowWith({});
  const Case cases[] = {
      {"never triggered", {none, none, none, none},
       "6e9b1807bbe9520c17ab9621b478f31d05c60dcada64eecd55e6929053aac920"},
      {"tone alone, then run out", {kick, none, none, kick},
       "b484b0c042ef4ad80fba2395be2b008857b1e0cd7ab1e3a5653c9dc884da8437"},
      {"body alone, then run out", {clap, none, none, clap},
       "8e4615929863331f16eb33634ba56868fb13c0d3426e86e3ef5543814a29d972"},
      {"noise alone, then run out", {hat, none, hat, none},
       "5421562a8cecdec948f3aa49452457299762b8d37318213275103519c9c6a170"},
      {"time bytes 0 and a pure sine body", {sineBody, kick, none, sineBody},
       "97bbae00da0f9b4cceb881056c9f9057f9839699871446bb38bf76aca2c794bc"},
      {"all three", {kick, clap, hat, none},
       "c654750094b2ccfb593826e7143ef95128c09e4786a66f05b6acba9eb893331d"},
  };
  const int blocks[] = {1, 7, 300, 2261};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseIndex = 12345;
    DrumSynth drum = MakeDrum(c.rows);
    std::vector<float> out;
    std::vector<float> buf(2 * 2261);
    for (size_t tick = 0; tick < c.rows.size(); ++tick) {
      drum.Tick();
      for (int remaining = 2261, k = 0; remaining > 0; k = (k + 1) % 4) {
        const int frames = std::min(remaining, blocks[k]);
        drum.Work(buf.data(), frames);
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * frames);
        remaining -= frames;
      }
    }
    out.push_back(static_cast<float>(NoiseIndex));
    EXPECT_EQ(test::Sha256Hex(out.data(), out.size() * sizeof(float)), c.sha256);
  }
}

// Three drums as a song uses them: a swept kick tone, a body and a noise hit,
// retriggered every fourth tick.
TEST_F(DrumSynthTest, ModuleWithDrumsSoundsMonoAndFinite) {
  ModuleBuilder builder;
  builder.AddMaster();
  const int rows = 16;
  const int kick = builder.AddMachine(kDrumSynth, rows);
  const int body = builder.AddMachine(kDrumSynth, rows);
  const int hat = builder.AddMachine(kDrumSynth, rows);
  const auto set = [&builder](int machine, int row, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    for (const auto& [index, value] : bytes) builder.SetByte(machine, row, index, value);
  };
  set(kick, 0, {{kToneSweepPitch, 70}, {kToneEndPitch, 3}, {kToneSweepTime, 40}, {kToneSweepShape, 60},
                {kToneDecayTime, 90}, {kToneDecayShape, 120}});
  set(body, 0, {{kBodyStartPitch, 30}, {kBodyMix, 180}, {kBodyPitchTime, 20}, {kBodyPitchShape, 200},
                {kBodyDecayTime, 50}, {kBodyDecayShape, 30}});
  set(hat, 0, {{kNoiseDecayTime, 8}, {kNoiseDecayShape, 250}});
  for (int r = 0; r < rows; r += 4) {
    set(kick, r, {{kToneTrigger, 220}});
    set(body, r + 2, {{kBodyTrigger, 180}});
    set(hat, r + 1, {{kNoiseTrigger, 90}});
  }
  for (const int m : {kick, body, hat}) builder.Connect(m, 0, 200);
  test::TestEngine t(builder.Build());
  const std::vector<float> out = test::RenderTicks(t.engine, rows, 300);
  float peak = 0.0f;
  for (size_t k = 0; k < out.size(); k += 2) {
    ASSERT_TRUE(std::isfinite(out[k])) << k;
    ASSERT_EQ(out[k], out[k + 1]) << k;
    peak = std::max(peak, std::fabs(out[k]));
  }
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
}  // namespace kzt
