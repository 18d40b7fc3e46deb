// MonoSynth: fades and retriggers frame by frame, the filter path, the note
// mailbox between Tick and Work, and block-size independence in a module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "dsp/constants.h"
#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "machines/generators/mono_synth.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using Row = std::vector<uint8_t>;  // 11 bytes: parameters 0..9, then the note
using Param = MonoSynth::Param;

constexpr uint8_t kNoteOffByte = 255;
constexpr uint8_t kLowNote = 1;  // 16.35 Hz: the square stays high for 2 697 frames
constexpr uint8_t kOtherNote = 0x45;
// Oscillator 1 at level byte 254 through filter mode 0: the square's high
// half gives this sample value.
constexpr double kFullLevel = 0.5 * 254 / 255;

// A row that sets only the given parameters and the note byte.
Row MakeRow(uint8_t note, std::initializer_list<std::pair<Param, uint8_t>> params = {}) {
  Row row(MonoSynth::kRowLength, kNoChange);
  row[MonoSynth::kNoteByte] = note;
  for (const auto& [index, value] : params) row[index] = value;
  return row;
}

// Note on a constant signal: oscillator 1 square at level 254, oscillator 2
// mute, filter off.
Row SquareNote(uint8_t note = kLowNote) {
  return MakeRow(note, {{MonoSynth::kOsc1Wave, kWaveSquare},
                        {MonoSynth::kOsc1Level, 254},
                        {MonoSynth::kOsc2Level, 0},
                        {MonoSynth::kFilterMode, kSvfBypass}});
}
// A note-on whose own sound is silent, so only the fading copy is heard.
Row MutedNote() { return MakeRow(kOtherNote, {{MonoSynth::kOsc1Level, 0}}); }
Row NoteOff() { return MakeRow(kNoteOffByte); }

// A MonoSynth made from row-major rows and driven by hand, without a mixer.
class MonoRig {
 public:
  explicit MonoRig(const std::vector<Row>& rows)
      : pattern_(test::ColumnMajor(rows)), synth(static_cast<int>(rows.size()), pattern_.data()) {
  }

  // Applies the next row, then renders `frames` frames.
  std::vector<float> Step(int frames) {
    synth.Tick();
    return Render(frames);
  }

  // One Work call; returns the left channel after checking that Work reports
  // output, overwrites every sample and writes both channels alike.
  std::vector<float> Render(int frames) {
    std::vector<float> buf(2 * static_cast<size_t>(frames), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(synth.Work(buf.data(), frames), 1);
    std::vector<float> left(frames);
    for (int i = 0; i < frames; ++i) {
      left[i] = buf[2 * i];
      EXPECT_EQ(std::memcmp(&buf[2 * i], &buf[2 * i + 1], sizeof(float)), 0) << "frame " << i;
    }
    return left;
  }

 private:
  std::vector<uint8_t> pattern_;

 public:
  MonoSynth synth;
};

TEST(MonoSynthFade, NoteFadesInOver60FramesAndOutOver600) {
  MonoRig rig({SquareNote(), MutedNote()});
  const std::vector<float> in = rig.Step(300);
  const float full = in[60];  // the note's 61st frame is its first unscaled one
  EXPECT_NEAR(full, kFullLevel, 1e-6);
  EXPECT_EQ(in[0], 0.0f);
  // Each fade factor is the frame count times 1/60 or 1/600 rounded to a
  // float, applied in double precision and rounded once.
  for (int j = 1; j < 60; ++j) {
    ASSERT_EQ(in[j], static_cast<float>(static_cast<double>(full) * j * static_cast<double>(1.0f / 60)))
        << "frame " << j;
  }
  for (int j = 61; j < 300; ++j) ASSERT_EQ(in[j], full) << "frame " << j;

  // The next note is muted, so only the copy of the old one is heard.
  const std::vector<float> out = rig.Step(700);
  for (int j = 0; j < 600; ++j) {
    ASSERT_EQ(out[j], static_cast<float>(static_cast<double>(full) * (600 - j) * static_cast<double>(1.0f / 600)))
        << "frame " << j;
  }
  for (int j = 600; j < 700; ++j) ASSERT_EQ(out[j], 0.0f) << "frame " << j;
}

// Each case plays rows (row, frames rendered after it); the frames after the
// last row must follow `share` x full level.
struct RetriggerCase {
  const char* name;
  std::vector<std::pair<Row, int>> steps;
  double (*share)(int frame);
};

double FadeOut(int j) { return j < 600 ? (600.0 - j) / 600 : 0.0; }
double Silent(int) { return 0.0; }

TEST(MonoSynthFade, RetriggerFadesTheCopiedVoice) {
  const RetriggerCase cases[] = {
      {"note-off fades the sounding note over 600 frames", {{SquareNote(), 100}, {NoteOff(), 700}}, FadeOut},
      {"a row's waveform, level and filter mode reach the live voice only",
       {{SquareNote(), 100},
        {NoteOff(), 100},
        {MakeRow(0, {{MonoSynth::kOsc1Wave, kWaveSilence},
                     {MonoSynth::kOsc1Level, 0},
                     {MonoSynth::kFilterMode, kSvfSpare}}),
         600}},
       [](int j) { return FadeOut(j + 100); }},
      {"note-on 30 frames into a note: the copy goes on fading in while it fades out",
       {{SquareNote(), 30}, {MutedNote(), 700}},
       [](int j) { return FadeOut(j) * (j < 30 ? (30.0 + j) / 60 : 1.0); }},
      {"second note-on within 600 frames replaces the first note's fade",
       {{SquareNote(), 100}, {SquareNote(), 300}, {MutedNote(), 700}}, FadeOut},
      {"note-on within 600 frames of a note-off cuts the fading note at once",
       {{SquareNote(), 100}, {NoteOff(), 300}, {MutedNote(), 700}}, Silent},
      {"note-off within 600 frames of a note-off cuts the fading note at once",
       {{SquareNote(), 100}, {NoteOff(), 300}, {NoteOff(), 700}}, Silent},
      {"note-off while nothing plays", {{NoteOff(), 700}}, Silent},
      {"note-off after a finished fade", {{SquareNote(), 100}, {NoteOff(), 700}, {NoteOff(), 700}}, Silent},
  };
  for (const RetriggerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const auto& step : c.steps) rows.push_back(step.first);
    MonoRig rig(rows);
    std::vector<float> out;
    for (const auto& step : c.steps) out = rig.Step(step.second);
    for (size_t j = 0; j < out.size(); ++j) {
      const double expected = kFullLevel * c.share(static_cast<int>(j));
      if (expected == 0.0) {
        ASSERT_EQ(out[j], 0.0f) << "frame " << j;
      } else {
        ASSERT_NEAR(out[j], expected, 1e-6) << "frame " << j;
      }
    }
  }
}

TEST(MonoSynthWork, ReportsOutputAndClearsTheBufferWhenSilent) {
  MonoRig rig(std::vector<Row>{});
  rig.synth.Tick();  // no rows: nothing changes
  EXPECT_EQ(rig.synth.pattern.rowIndex, 0);
  float unused = 1.0f;
  EXPECT_EQ(rig.synth.Work(&unused, 0), 1);
  EXPECT_EQ(unused, 1.0f);
  for (float sample : rig.Render(64)) ASSERT_EQ(sample, 0.0f);
}

TEST(MonoSynthOscillators, FirstOscillatorStartsOnTheSawRow) {
  MonoRig rig({MakeRow(kLowNote, {{MonoSynth::kOsc1Level, 254}, {MonoSynth::kOsc2Level, 0}})});
  const std::vector<float> out = rig.Step(200);
  const double step = rig.synth.liveVoice.osc1Step;
  for (int j = 60; j < 200; ++j) {
    EXPECT_NEAR(out[j], kFullLevel * (j * step - 0.5), 1e-6) << "frame " << j;
  }
}

TEST(MonoSynthOscillators, DetuneIsTakenAtNoteOn) {
  struct Case {
    uint8_t detune;
    double ratio;
  };
  const Case cases[] = {
      {128, 1.0},
      {0, 1.0 / kSemitone},
      {64, std::pow(kSemitone, -0.5)},
      {254, std::pow(kSemitone, 126.0 / 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.detune));
    // The detune byte alone, without a note, leaves the running pitches.
    MonoRig rig({MakeRow(kOtherNote, {{MonoSynth::kOsc2Detune, 128}}),
                 MakeRow(0, {{MonoSynth::kOsc2Detune, c.detune}}), MakeRow(kOtherNote)});
    const MonoVoice& voice = rig.synth.liveVoice;
    rig.Step(10);
    EXPECT_NEAR(voice.osc1Step, rig.synth.noteTable[kOtherNote] / 88200.0, 1e-6 * voice.osc1Step);
    EXPECT_EQ(voice.osc2Step, voice.osc1Step);
    rig.Step(10);
    EXPECT_EQ(voice.osc2Step, voice.osc1Step);
    rig.Step(10);
    EXPECT_NEAR(voice.osc2Step / voice.osc1Step, c.ratio, 1e-6);
  }
}

TEST(MonoSynthOscillators, PhasesAccumulateInDoublePrecision) {
  // A high note for one second: a 32-bit phase would drift by whole cycles.
  MonoRig rig({MakeRow(0x9B, {{MonoSynth::kOsc2Detune, 0}})});
  rig.Step(kSampleRate);
  const MonoVoice& voice = rig.synth.liveVoice;
  EXPECT_GT(voice.osc1Phase, 1000.0);
  EXPECT_NEAR(voice.osc1Phase, static_cast<double>(kSampleRate) * voice.osc1Step, 1e-7);
  EXPECT_NEAR(voice.osc2Phase, static_cast<double>(kSampleRate) * voice.osc2Step, 1e-7);
}

TEST(MonoSynthFilter, ModeZeroNeitherSetsUpNorRunsTheFilter) {
  const Row settings[] = {
      MakeRow(0, {{MonoSynth::kCutoffBase, 0}, {MonoSynth::kResonance, 0}, {MonoSynth::kFilterEnvDepth, 0}}),
      MakeRow(0, {{MonoSynth::kCutoffBase, 40}, {MonoSynth::kResonance, 200}, {MonoSynth::kFilterEnvTime, 0},
                  {MonoSynth::kFilterEnvDepth, 254}}),
      MakeRow(0, {{MonoSynth::kCutoffBase, 254}, {MonoSynth::kResonance, 128}, {MonoSynth::kFilterEnvTime, 9},
                  {MonoSynth::kFilterEnvDepth, 30}}),
  };
  for (const Row& setting : settings) {
    MonoRig rig({setting, SquareNote()});
    rig.Step(0);
    const std::vector<float> out = rig.Step(200);
    EXPECT_EQ(out[0], 0.0f);
    // A filter in the path would scale by its damping and smear the fade-in.
    for (int j = 1; j < 60; ++j) ASSERT_NEAR(out[j], kFullLevel * j / 60, 1e-6) << "frame " << j;
    EXPECT_NEAR(out[60], kFullLevel, 1e-6);
    for (int j = 61; j < 200; ++j) ASSERT_EQ(out[j], out[60]) << "frame " << j;
    const Svf& filter = rig.synth.liveVoice.filter;
    const float fields[] = {filter.coefficient, filter.damping, filter.low, filter.high,
                            filter.band, filter.notch, filter.spare};
    for (float field : fields) EXPECT_EQ(field, 0.0f);
  }
}

TEST(MonoSynthFilter, ModeFiveIsSilentWhileTheFilterRuns) {
  Row note = SquareNote();
  note[MonoSynth::kFilterMode] = kSvfSpare;
  note[MonoSynth::kCutoffBase] = 20;
  MonoRig rig({note});
  for (float sample : rig.Step(500)) ASSERT_EQ(sample, 0.0f);
  const Svf& filter = rig.synth.liveVoice.filter;
  EXPECT_GT(filter.coefficient, 0.0f);
  EXPECT_GT(filter.low, 0.1f);  // integrating the square's high half
  EXPECT_EQ(filter.spare, 0.0f);
}

TEST(MonoSynthFilter, NoteOnClearsTheLiveFilterAndTheCopyKeepsItsState) {
  Row note = SquareNote();
  note[MonoSynth::kFilterMode] = kSvfLowPass;
  note[MonoSynth::kCutoffBase] = 20;
  MonoRig rig({note, MakeRow(kOtherNote)});
  rig.Step(300);
  const Svf before = rig.synth.liveVoice.filter;
  ASSERT_GT(before.low, 0.1f);
  rig.Step(0);  // the note-on happens even in a block of no frames
  const Svf& live = rig.synth.liveVoice.filter;
  EXPECT_EQ(live.low, 0.0f);
  EXPECT_EQ(live.high, 0.0f);
  EXPECT_EQ(live.band, 0.0f);
  EXPECT_EQ(live.coefficient, before.coefficient);
  EXPECT_EQ(rig.synth.fadingVoice.filter.low, before.low);
  EXPECT_EQ(rig.synth.fadingVoice.filter.band, before.band);
}

// The cutoff that the last SvfSetup used, read back from the coefficient.
double CutoffHzOf(const Svf& filter) { return std::asin(filter.coefficient) / 3.5618967e-05f; }

TEST(MonoSynthFilter, CutoffFollowsTheEnvelopeAndIsClampedAt22050Hz) {
  struct Case {
    const char* name;
    uint8_t cutoff, envTime, envDepth;
    int frames;  // the last frame rendered sets up the filter
    double expectedHz, toleranceHz;
  };
  const Case cases[] = {
      {"clamped at envelope position 0", 254, 0, 254, 1, 22050.0, 0.5},
      {"time byte 0 has run out on the second frame", 254, 0, 254, 2, 254 * 86.4705887, 0.5},
      {"below the limit", 100, 0, 50, 1, 100 * 86.4705887 + 5000, 0.5},
      // Half-way through a 0.5 s envelope: the fourth-root curve gives
      // 1 - 0.5^0.25 of the depth (the cubic curve would give 0.875).
      {"fourth-root curve half-way", 0, 128, 200, 11026, (1 - std::pow(0.5, 0.25)) * 20000, 10.0},
      {"run-out envelope leaves the base", 50, 1, 200, 400, 50 * 86.4705887, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonoRig rig({MakeRow(kLowNote, {{MonoSynth::kFilterMode, kSvfLowPass},
                                    {MonoSynth::kCutoffBase, c.cutoff},
                                    {MonoSynth::kResonance, 0},
                                    {MonoSynth::kFilterEnvTime, c.envTime},
                                    {MonoSynth::kFilterEnvDepth, c.envDepth}})});
    rig.Step(c.frames);
    EXPECT_NEAR(CutoffHzOf(rig.synth.liveVoice.filter), c.expectedHz, c.toleranceHz);
  }
}

// --- Through the sequencer and mixer ---------------------------------------

// Master plus one MonoSynth routed to it at full gain; ticks of 661 frames.
struct SynthModule {
  ModuleBuilder builder{250, 16};
  int synth;
  explicit SynthModule(int rowCount, uint16_t startTick = 0) {
    builder.AddMaster();
    synth = builder.AddMachine(kMonoSynth, rowCount, 0, startTick);
    builder.Connect(synth, 0, 255);
    // Rows change nothing and carry no note until a test sets them.
    for (int row = 0; row < rowCount; ++row) builder.SetByte(synth, row, MonoSynth::kNoteByte, 0);
  }
  void SetRow(int row, const Row& bytes) { builder.SetRow(synth, row, bytes); }
};

TEST(MonoSynthSequencer, NoteWrittenWhileNotRenderedActsAtTheFirstRenderedBlock) {
  // Ticks 0..2 lie before the machine's window; it is first rendered in tick 3.
  struct Case {
    const char* name;
    uint8_t notes[3];
    uint8_t heard;  // the note that must start in tick 3; 0 for silence
  };
  const Case cases[] = {
      {"the last of two notes wins", {0x30, kOtherNote, 0}, kOtherNote},
      {"a zero note byte leaves the pending note", {kOtherNote, 0, 0}, kOtherNote},
      {"a later note-off wins", {0x30, kNoteOffByte, 0}, 0},
      {"a later note-on wins over a note-off", {kNoteOffByte, 0x30, 0}, 0x30},
  };
  constexpr int kTicks = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthModule early(kTicks, 4);
    SynthModule reference(kTicks, 4);
    early.SetRow(0, SquareNote(c.notes[0]));
    reference.SetRow(0, SquareNote(0));
    for (int t = 1; t < 3; ++t) early.SetRow(t, MakeRow(c.notes[t]));
    if (c.heard != 0) reference.SetRow(3, MakeRow(c.heard));

    test::TestEngine earlyEngine(early.builder.Build());
    const std::vector<float> got = test::RenderTicks(earlyEngine.engine, kTicks);
    test::TestEngine referenceEngine(reference.builder.Build());
    const std::vector<float> want = test::RenderTicks(referenceEngine.engine, kTicks);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0);
    const size_t tick3 = 2 * 3 * static_cast<size_t>(earlyEngine.engine.SamplesPerTick);
    float peak = 0.0f;
    for (size_t k = tick3; k < got.size(); ++k) peak = std::max(peak, std::fabs(got[k]));
    if (c.heard != 0) {
      EXPECT_EQ(got[tick3], 0.0f);  // the note's first frame
      EXPECT_GT(peak, 0.1f);
    } else {
      EXPECT_EQ(peak, 0.0f);
    }
  }
}

// A short phrase over every waveform, every filter mode, detune and
// envelope settings, with note-offs and retriggers inside fades.
std::vector<uint8_t> PhraseModule() {
  SynthModule m(16);
  m.SetRow(0, {kWaveSaw, kWaveSquare, 200, 150, 140, kSvfLowPass, 60, 180, 40, 120, 0x40});
  m.SetRow(2, MakeRow(0x43, {{MonoSynth::kOsc2Wave, kWaveTriangle}, {MonoSynth::kFilterMode, kSvfHighPass}}));
  m.SetRow(3, MakeRow(kNoteOffByte, {{MonoSynth::kCutoffBase, 120}}));
  m.SetRow(4, MakeRow(0x47, {{MonoSynth::kOsc1Wave, kWaveNoise}, {MonoSynth::kFilterMode, kSvfBandPass},
                             {MonoSynth::kFilterEnvTime, 0}, {MonoSynth::kOsc2Detune, 10}}));
  m.SetRow(6, MakeRow(0x50, {{MonoSynth::kOsc1Wave, kWaveSine}, {MonoSynth::kFilterMode, kSvfNotch},
                             {MonoSynth::kResonance, 250}, {MonoSynth::kFilterEnvDepth, 254}}));
  m.SetRow(7, MakeRow(0x52, {{MonoSynth::kFilterMode, kSvfBypass}, {MonoSynth::kOsc2Level, 254}}));
  m.SetRow(9, MakeRow(kNoteOffByte));
  m.SetRow(10, MakeRow(0x37, {{MonoSynth::kFilterMode, kSvfLowPass}, {MonoSynth::kFilterEnvTime, 254}}));
  m.SetRow(13, MakeRow(0x38, {{MonoSynth::kOsc1Level, 90}}));
  return m.builder.Build();
}

TEST(MonoSynthModule, OutputDoesNotDependOnTheBlockSize) {
  constexpr int kTicks = 18;
  test::TestEngine whole(PhraseModule());
  const std::vector<float> reference = test::RenderTicks(whole.engine, kTicks, 0);
  for (int block : {1, 300}) {
    SCOPED_TRACE(block);
    test::TestEngine split(PhraseModule());
    const std::vector<float> out = test::RenderTicks(split.engine, kTicks, block);
    ASSERT_EQ(out.size(), reference.size());
    EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
  }
}

TEST(MonoSynthModule, PhraseSounds) {
  test::TestEngine render(PhraseModule());
  const std::vector<float> out = test::RenderTicks(render.engine, 18);
  const float peak = test::FinitePeak(out);
  ASSERT_TRUE(std::isfinite(peak));
  EXPECT_GT(peak, 0.05f);
  EXPECT_LT(peak, 2.0f);
}

}  // namespace
}  // namespace kzt
