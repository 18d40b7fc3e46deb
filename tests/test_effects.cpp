// Tests of the five effect machines: Distortion, Filter, StereoDelay, Chorus
// and Equalizer, each driven directly through Tick and Work, plus a hand-built
// module that routes a signal through every effect into the master.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dsp/svf.h"
#include "engine/engine.h"
#include "machines/registry.h"
#include "engine/module_builder.h"
#include "machines/effects/chorus.h"
#include "machines/effects/distortion.h"
#include "machines/effects/equalizer.h"
#include "machines/effects/filter.h"
#include "machines/effects/stereo_delay.h"
#include "tests/test_support.h"

namespace kzt {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;
constexpr uint8_t X = kNoChange;
constexpr float kGuard = 1e-24f;

// Module patterns are column-major: byte j of row i at i + j * rowCount.
template <class M>
std::unique_ptr<M> Make(const Rows& rows) {
  const std::vector<uint8_t> bytes = test::ColumnMajor(rows);
  return std::make_unique<M>(static_cast<int>(rows.size()), bytes.data());
}

// Deterministic test signal in -1..1.
std::vector<float> Noise(size_t count, uint32_t seed) {
  std::vector<float> out(count);
  for (float& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0);
  }
  return out;
}

Svf SetUpSvf(float cutoffHz, float resonance) {
  Svf filter;
  SvfSetup(filter, cutoffHz, resonance);
  return filter;
}

void ExpectCoefficients(const Svf& actual, const Svf& expected, const std::string& what) {
  EXPECT_EQ(actual.coefficient, expected.coefficient) << what;
  EXPECT_EQ(actual.damping, expected.damping) << what;
}

// ---------------------------------------------------------------- Distortion

TEST(Distortion, GainThenClip) {
  struct Case {
    const char* name;
    uint8_t drive, clipLevel;
    float input, expected;
  };
  const Case cases[] = {
      // gain 10.960783958435059, threshold 0.9960784912109375
      {"full drive clips", 254, 254, 0.5f, 0.9960784912109375f},
      {"full drive below the threshold", 254, 254, -0.05f, -0.5480391979217529f},
      {"full drive clips negative", 254, 254, -0.5f, -0.9960784912109375f},
      {"clip level 0 silences", 254, 0, 0.3f, 0.0f},
      {"clip level 0 silences without drive", 0, 0, -0.3f, 0.0f},
      {"drive 0 is unity gain", 0, 254, 0.3f, 0.3f},
      {"drive 0 still clips", 0, 254, 1.5f, 0.9960784912109375f},
      {"half clip level", 0, 127, 1.0f, 0.49803924560546875f},
  };
  for (const Case& c : cases) {
    auto machine = Make<Distortion>({{c.drive, c.clipLevel}});
    machine->Tick();
    float buf[2] = {c.input, c.input};
    EXPECT_EQ(machine->Work(buf, 1), 1) << c.name;
    EXPECT_EQ(buf[0], c.expected) << c.name;
    EXPECT_EQ(buf[1], c.expected) << c.name;
  }
}

// A block is worked on in wide steps; each sample must still
// come out bit for bit as when the block is worked one frame at a time,
// including NaN, signed zeros, inputs at the threshold and the block's tail.
TEST(Distortion, BlockMatchesFrameByFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float threshold254 = 0.9960784912109375f;
  const std::vector<float> input = {0.5f,  -0.05f, nan,   -0.0f, 0.0f,  threshold254 / 10.960783958435059f,
                                    -1e30f, 1e-40f, -1e-40f, 2.0f, -0.5f, 0.09f, -0.09f, 0.3f,
                                    -threshold254, threshold254, 1e30f, -2.0f};  // 9 frames
  const uint8_t settings[][2] = {{254, 254}, {0, 254}, {254, 0}, {12, 55}};
  for (const auto& s : settings) {
    auto block = Make<Distortion>({{s[0], s[1]}});
    auto single = Make<Distortion>({{s[0], s[1]}});
    block->Tick();
    single->Tick();
    std::vector<float> whole = input;
    block->Work(whole.data(), static_cast<int>(whole.size() / 2));
    for (size_t i = 0; i < input.size(); i += 2) {
      float frame[2] = {input[i], input[i + 1]};
      single->Work(frame, 1);
      for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(std::bit_cast<uint32_t>(whole[i + c]), std::bit_cast<uint32_t>(frame[c]))
            << "drive " << int(s[0]) << " clip " << int(s[1]) << " sample " << i + c;
      }
    }
  }
}

TEST(Distortion, RowsKeepUnchangedBytesAndLastValues) {
  auto machine = Make<Distortion>({{254, 254}, {X, 127}, {0, X}});
  const uint8_t expected[][2] = {{254, 254}, {254, 127}, {0, 127}, {0, 127}};
  for (const auto& e : expected) {
    machine->Tick();
    EXPECT_EQ(machine->drive(), e[0]);
    EXPECT_EQ(machine->clipLevel(), e[1]);
  }
}

// -------------------------------------------------------------------- Filter

// Each case ticks {1, 33, 200} and then a second row, after marking both
// filters' coefficients so that a set-up shows.
TEST(Filter, SetsUpOnlyWhenARowGivesCutoffOrResonance) {
  // cutoff 33 -> 5707.05859375 Hz and resonance 200 -> 0.7843137383460999,
  // both formed with the double-precision scales.
  const float cutoff33 = 5707.05859375f;
  const float resonance200 = 0.7843137383460999f;
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    std::optional<std::pair<float, float>> setUp;  // expected cutoff Hz, resonance
    uint8_t mode;
  };
  const Case cases[] = {
      {"mode only", {2, X, X}, std::nullopt, 2},
      {"nothing", {X, X, X}, std::nullopt, 1},
      {"resonance only, with the held cutoff", {X, X, 120},
       std::pair{cutoff33, 0.47058823704719543f}, 1},
      {"cutoff only, with the held resonance", {X, 66, X},
       std::pair{11414.1171875f, resonance200}, 1},
      {"same values again", {3, 33, 200}, std::pair{cutoff33, resonance200}, 3},
  };
  for (const Case& c : cases) {
    auto machine = Make<Filter>({{1, 33, 200}, c.row});
    machine->Tick();
    ExpectCoefficients(machine->leftSvf, SetUpSvf(cutoff33, resonance200), c.name);
    ExpectCoefficients(machine->rightSvf, SetUpSvf(cutoff33, resonance200), c.name);

    for (Svf* svf : {&machine->leftSvf, &machine->rightSvf}) svf->coefficient = svf->damping = -7.0f;
    machine->Tick();
    Svf expected;
    expected.coefficient = expected.damping = -7.0f;
    if (c.setUp) expected = SetUpSvf(c.setUp->first, c.setUp->second);
    ExpectCoefficients(machine->leftSvf, expected, c.name);
    ExpectCoefficients(machine->rightSvf, expected, c.name);
    EXPECT_EQ(machine->mode(), c.mode) << c.name;
  }
}

// Each channel runs through its own filter in the row's mode; mode 0 passes
// both channels and leaves the state alone.
TEST(Filter, ChannelsAreFilteredIndependentlyInTheRowMode) {
  const int frames = 300;
  const std::vector<float> left = Noise(frames, 1);
  const std::vector<float> right = Noise(frames, 2);
  for (uint8_t mode = 0; mode <= 5; ++mode) {
    auto machine = Make<Filter>({{mode, 40, 100}});
    machine->Tick();
    Svf refLeft = SetUpSvf(6917.64697265625f, 0.3921568691730499f);
    Svf refRight = refLeft;
    std::vector<float> buf(2 * frames);
    for (int i = 0; i < frames; ++i) {
      buf[2 * i] = left[i];
      buf[2 * i + 1] = right[i];
    }
    EXPECT_EQ(machine->Work(buf.data(), frames), 1);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(buf[2 * i], SvfStep(refLeft, left[i], mode)) << "mode " << int(mode) << " frame " << i;
      ASSERT_EQ(buf[2 * i + 1], SvfStep(refRight, right[i], mode)) << "mode " << int(mode) << " frame " << i;
    }
    if (mode == 0) {
      EXPECT_EQ(machine->leftSvf.low, 0.0f);
      EXPECT_EQ(machine->rightSvf.band, 0.0f);
    }
  }
}

// After a sound, silent blocks (with -0 among the zeros) let the filters
// settle, each channel in its own time; the frames from there on repeat one output pair. Every frame must
// still be what stepping each channel's filter alone gives, also for a
// resonance that keeps ringing, and in a second silent block that starts
// settled.
TEST(Filter, SilentBlocksMatchStepByStep) {
  struct Case {
    uint8_t mode, cutoff, resonance;
  };
  const Case cases[] = {{1, 40, 100}, {2, 200, 0}, {3, 5, 30}, {4, 90, 200}, {5, 40, 100}, {1, 120, 255}};
  const int soundFrames = 300, silentFrames = 6000;
  // The right channel, louder, settles later than the left.
  std::vector<float> sound = Noise(2 * soundFrames, 4);
  for (size_t i = 1; i < sound.size(); i += 2) sound[i] *= 1000.0f;
  for (const Case& c : cases) {
    auto machine = Make<Filter>({{c.mode, c.cutoff, c.resonance}});
    machine->Tick();
    Svf reference[2] = {machine->leftSvf, machine->rightSvf};
    std::vector<float> buf = sound;
    buf.resize(2 * (soundFrames + 2 * silentFrames), 0.0f);
    for (size_t i = buf.size() - 1; i >= sound.size(); i -= 7) buf[i] = -0.0f;
    const std::vector<float> input = buf;
    machine->Work(buf.data(), soundFrames);
    machine->Work(buf.data() + 2 * soundFrames, silentFrames);
    machine->Work(buf.data() + 2 * (soundFrames + silentFrames), silentFrames);
    for (size_t i = 0; i < buf.size(); ++i) {
      const float expected = SvfStep(reference[i % 2], input[i], c.mode);
      ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]), std::bit_cast<uint32_t>(expected))
          << "mode " << int(c.mode) << " sample " << i;
    }
    const Svf* states[2] = {&machine->leftSvf, &machine->rightSvf};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(states[k]->low, reference[k].low) << "mode " << int(c.mode);
      EXPECT_EQ(states[k]->high, reference[k].high) << "mode " << int(c.mode);
      EXPECT_EQ(states[k]->band, reference[k].band) << "mode " << int(c.mode);
      EXPECT_EQ(states[k]->notch, reference[k].notch) << "mode " << int(c.mode);
    }
  }
}

TEST(Filter, SameInputOnBothChannelsGivesSameOutputs) {
  const int frames = 500;
  const std::vector<float> signal = Noise(frames, 3);
  auto machine = Make<Filter>({{3, 90, 230}});
  machine->Tick();
  std::vector<float> buf(2 * frames);
  for (int i = 0; i < frames; ++i) buf[2 * i] = buf[2 * i + 1] = signal[i];
  machine->Work(buf.data(), 200);
  machine->Work(buf.data() + 400, frames - 200);
  for (int i = 0; i < frames; ++i) ASSERT_EQ(buf[2 * i], buf[2 * i + 1]) << "frame " << i;
}

// --------------------------------------------------------------- StereoDelay

// Each channel gets its own impulse, at its own frame, through its own
// settings; both outputs are checked everywhere, so settings, lines or
// outputs that cross from one channel to the other fail here.
TEST(StereoDelay, ImpulseResponse) {
  struct Channel {
    uint8_t dry, wet, length, feedback;
    int impulseFrame;
    float impulse;
  };
  struct Case {
    const char* name;
    Channel left, right;
  };
  const Case cases[] = {
      {"echoes every ring pass", {0, 254, 1, 127, 0, 1.0f}, {0, 254, 1, 127, 5, 0.5f}},
      {"each channel its own settings", {0, 254, 1, 127, 0, 1.0f}, {100, 200, 2, 60, 3, 0.5f}},
      {"feedback on one side only", {0, 254, 1, 0, 0, 1.0f}, {0, 230, 1, 200, 0, 0.75f}},
      {"feedback on the other side only", {0, 230, 1, 200, 0, 0.75f}, {0, 254, 1, 0, 0, 1.0f}},
      {"dry only", {200, 0, 1, 127, 0, 1.0f}, {50, 0, 1, 127, 7, 1.0f}},
      {"length byte 0 acts as 1", {0, 254, 0, 127, 0, 1.0f}, {0, 254, 3, 127, 1, 1.0f}},
      {"length 2 against length 1", {0, 254, 2, 127, 0, 1.0f}, {0, 254, 1, 90, 2, -0.25f}},
  };
  constexpr int kFrames = 2400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes 6 and 7 have no effect whatever their value.
    auto delay = Make<StereoDelay>({{c.left.dry, c.right.dry, c.left.wet, c.right.wet, c.left.length, c.right.length, 77,
                                     200, c.left.feedback, c.right.feedback}});
    delay->Tick();
    std::vector<float> buf(2 * kFrames, 0.0f);
    buf[2 * c.left.impulseFrame] = c.left.impulse;
    buf[2 * c.right.impulseFrame + 1] = c.right.impulse;
    for (int start = 0; start < kFrames; start += 97) {
      EXPECT_EQ(delay->Work(buf.data() + 2 * start, std::min(97, kFrames - start)), 1);
    }
    for (int side = 0; side < 2; ++side) {
      const Channel& ch = side == 0 ? c.left : c.right;
      // The dry impulse, then echoes every ring pass, each feedback/255 of
      // the one before.
      std::vector<double> expected(kFrames, 0.0);
      expected[ch.impulseFrame] = ch.impulse * ch.dry / 255.0;
      const int ring = 340 * std::max<int>(ch.length, 1);
      double echo = ch.impulse * ch.wet / 255.0;
      for (int frame = ch.impulseFrame + ring; frame < kFrames && echo != 0.0; frame += ring) {
        expected[frame] = echo;
        echo *= ch.feedback / 255.0;
      }
      for (int i = 0; i < kFrames; ++i) {
        const float out = buf[2 * i + side];
        if (expected[i] != 0.0) {
          EXPECT_NEAR(out, expected[i], 1e-6) << (side ? "right" : "left") << " frame " << i;
        } else {
          EXPECT_LT(std::fabs(out), 1e-20f) << (side ? "right" : "left") << " frame " << i;
        }
      }
    }
  }
}

// A length change takes effect at the next position step: the slot at the
// current position is still read and written.
TEST(StereoDelay, ShorterRingContinuesFromPositionPlusOneModuloNewLength) {
  struct Case {
    int framesBefore;
    uint8_t oldLength, newLength;
    int32_t nextPos;
  };
  const Case cases[] = {
      {500, 2, 1, 161},
      {679, 2, 1, 0},
      {339, 1, 1, 0},
      {400, 3, 0, 61},
  };
  for (const Case& c : cases) {
    auto delay = Make<StereoDelay>({{0, 0, 254, 0, c.oldLength, 1, 0, 0, 0, 0},
                                    {X, X, X, X, c.newLength, X, X, X, X, X}});
    delay->Tick();
    std::vector<float> buf(2 * c.framesBefore, 0.0f);
    delay->Work(buf.data(), c.framesBefore);
    ASSERT_EQ(delay->posLeft, c.framesBefore);
    delay->lineLeft[c.framesBefore] = 0.5f;

    delay->Tick();
    float frame[2] = {0.25f, 0.0f};
    delay->Work(frame, 1);
    EXPECT_EQ(frame[0], static_cast<float>(0.5 * 254 * 0.00392156862745098)) << c.framesBefore;
    EXPECT_EQ(delay->lineLeft[c.framesBefore], 0.25f) << c.framesBefore;
    EXPECT_EQ(delay->posLeft, c.nextPos) << c.framesBefore;
  }
}

// Nothing is routed into the delay, yet the mixer runs it in every block:
// a signal left in its line echoes into the master.
TEST(StereoDelay, EchoesReachTheMasterWithoutInput) {
  ModuleBuilder builder;
  const int master = builder.AddMaster();
  const int delay = builder.AddMachine(kStereoDelay, 1);
  builder.SetRow(delay, 0, {0, 0, 254, 254, 1, 1, 0, 0, 127, 127});
  builder.Connect(delay, master, 255);
  test::TestEngine fixture(builder.Build());
  auto& machine = static_cast<StereoDelay&>(*fixture.engine.machines[delay]);
  machine.lineLeft[0] = 1.0f;

  const std::vector<float> out = test::RenderTicks(fixture.engine, 1, 100);
  ASSERT_GT(out.size(), 2u * 700);
  EXPECT_EQ(out[0], 0.9960784316062927f);
  EXPECT_EQ(out[2 * 340], 0.49608612060546875f);
  EXPECT_EQ(out[2 * 680], 0.2470703423023224f);
  EXPECT_LT(std::fabs(out[2 * 200]), 1e-20f);
  EXPECT_LT(std::fabs(out[1 + 2 * 340]), 1e-20f);
}

// -------------------------------------------------------------------- Chorus

// Depth 1, rate 0: the wet value is the previous frame's left input. The
// first frame (0.5, 0.1) fills the line; the second is (0.25, -0.75).
TEST(Chorus, MixModes) {
  struct Case {
    uint8_t mode;
    float left, right;
  };
  const Case cases[] = {
      {0, 0.5f, 0.5f},       // wet, wet
      {1, 0.75f, -0.25f},    // L + wet, R + wet
      {2, -0.25f, -1.25f},   // L - wet, R - wet
      {3, 0.25f, 1.25f},     // wet - L, wet - R
      {4, 0.125f, -0.375f},  // L * wet, R * wet
      {5, 0.25f, -0.75f},    // unchanged
      {254, 0.25f, -0.75f},
  };
  for (const Case& c : cases) {
    auto chorus = Make<Chorus>({{0, 1, c.mode}});
    chorus->Tick();
    float buf[4] = {0.5f, 0.1f, 0.25f, -0.75f};
    EXPECT_EQ(chorus->Work(buf, 2), 1);
    EXPECT_EQ(buf[2], c.left) << "mode " << int(c.mode);
    EXPECT_EQ(buf[3], c.right) << "mode " << int(c.mode);
    // Every mode feeds the line with the frames' own left input.
    EXPECT_EQ(chorus->delayLine[0], 0.5f) << int(c.mode);
    EXPECT_EQ(chorus->delayLine[1], 0.25f) << int(c.mode);
    EXPECT_EQ(chorus->writePos, 2);
    EXPECT_EQ(chorus->lfoCounter, 2);
  }
}

// Depth 0 puts the read point on the write point, and the read comes first:
// the wet value is the left input of a whole line (88 200 frames) earlier.
TEST(Chorus, DepthZeroDelaysByTheWholeLine) {
  auto chorus = Make<Chorus>({{200, 0, 0}});
  chorus->Tick();
  const int frames = 88200 + 20;
  const std::vector<float> right = Noise(frames, 4);
  std::vector<float> buf(2 * frames, 0.0f);
  for (int i = 0; i < frames; ++i) buf[2 * i + 1] = right[i];
  buf[2 * 3] = 0.7f;
  for (int start = 0; start < frames; start += 4410) {
    chorus->Work(buf.data() + 2 * start, std::min(4410, frames - start));
  }
  for (int i = 0; i < frames; ++i) {
    const float expected = i == 88203 ? 0.7f : kGuard;
    ASSERT_EQ(buf[2 * i], expected) << "frame " << i;
    ASSERT_EQ(buf[2 * i + 1], expected) << "frame " << i;
  }
}

// The right input never enters the line.
TEST(Chorus, RightInputNeverReachesTheLine) {
  struct Case {
    uint8_t mode;
    bool rightPassesThrough;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}}) {
    auto chorus = Make<Chorus>({{180, 30, c.mode}});
    chorus->Tick();
    const int frames = 400;
    const std::vector<float> right = Noise(frames, 5);
    std::vector<float> buf(2 * frames, 0.0f);
    for (int i = 0; i < frames; ++i) buf[2 * i + 1] = right[i];
    chorus->Work(buf.data(), frames);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(buf[2 * i], kGuard) << "mode " << int(c.mode) << " frame " << i;
      const float expectedRight = c.rightPassesThrough ? static_cast<float>(right[i] + 1e-24) : kGuard;
      ASSERT_EQ(buf[2 * i + 1], expectedRight) << "mode " << int(c.mode) << " frame " << i;
    }
  }
}

// The LFO phase is lfoCounter * step with a signed 32-bit counter that wraps
// from INT32_MAX to INT32_MIN. With a left input ramp (slot j holds j + 1)
// the output tells which slot was read.
TEST(Chorus, LfoCounterWrapsAsTwosComplement) {
  auto chorus = Make<Chorus>({{0, 0, 0}, {254, 254, 0}});
  chorus->Tick();
  std::vector<float> ramp(2 * 604, 0.0f);
  for (int i = 0; i < 604; ++i) ramp[2 * i] = static_cast<float>(i + 1);
  chorus->Work(ramp.data(), 600);

  chorus->Tick();
  chorus->lfoCounter = std::numeric_limits<int32_t>::max() - 1;
  float* tail = ramp.data() + 2 * 600;
  chorus->Work(tail, 4);
  // Delays of 20 and 20 frames before the wrap, 489 and 489 after it
  // (a counter carried on past 2^31 would give 20 and 20 again).
  const float expected[4] = {581.0f, 582.0f, 114.0f, 115.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(tail[2 * k], expected[k]) << "frame " << k;
    EXPECT_EQ(tail[2 * k + 1], expected[k]) << "frame " << k;
  }
  EXPECT_EQ(chorus->lfoCounter, std::numeric_limits<int32_t>::min() + 2);
  EXPECT_EQ(chorus->writePos, 604);
}

// ----------------------------------------------------------------- Equalizer

// Each case ticks a full row and then a second row, after marking the three
// filters' coefficients so that a set-up shows.
TEST(Equalizer, SetsUpOnlyTheBandsARowGives) {
  // Single-precision scales: cutoff 33 -> 5707.05908203125 Hz, 66 ->
  // 11414.1181640625 Hz; resonance 200 -> 0.7843137979507446, 49 ->
  // 0.19215688109397888, 100 -> 0.3921568989753723.
  const Svf low = SetUpSvf(200.0f, 0.7843137979507446f);
  const Svf mid = SetUpSvf(5707.05908203125f, 0.7843137979507446f);
  const Svf high = SetUpSvf(11414.1181640625f, 0.19215688109397888f);
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    std::optional<Svf> low, mid, high;  // expected set-ups; none: untouched
  };
  const Case cases[] = {
      {"gains only", {10, 20, 30, X, X, X, X, X, X}, {}, {}, {}},
      {"low cutoff", {X, X, X, 0, X, X, X, X, X}, SetUpSvf(0.0f, 0.7843137979507446f), {}, {}},
      {"mid resonance", {X, X, X, X, X, X, 100, X, X}, {}, SetUpSvf(5707.05908203125f, 0.3921568989753723f), {}},
      {"high cutoff", {X, X, X, X, X, X, X, 33, X}, {}, {}, SetUpSvf(5707.05908203125f, 0.19215688109397888f)},
      {"same values again", {X, X, X, 100, X, X, 200, X, 49}, low, mid, high},
  };
  for (const Case& c : cases) {
    auto eq = Make<Equalizer>({{128, 128, 128, 100, 200, 33, 200, 66, 49}, c.row});
    eq->Tick();
    ExpectCoefficients(eq->lowSvf, low, c.name);
    ExpectCoefficients(eq->midSvf, mid, c.name);
    ExpectCoefficients(eq->highSvf, high, c.name);

    for (Svf* svf : {&eq->lowSvf, &eq->midSvf, &eq->highSvf}) svf->coefficient = svf->damping = -7.0f;
    eq->Tick();
    Svf untouched;
    untouched.coefficient = untouched.damping = -7.0f;
    ExpectCoefficients(eq->lowSvf, c.low.value_or(untouched), std::string(c.name) + " low");
    ExpectCoefficients(eq->midSvf, c.mid.value_or(untouched), std::string(c.name) + " mid");
    ExpectCoefficients(eq->highSvf, c.high.value_or(untouched), std::string(c.name) + " high");
  }
}

TEST(Equalizer, LowCutoffZeroGivesTheGuardCoefficient) {
  auto eq = Make<Equalizer>({{254, 128, 128, 0, 0, 40, 0, 40, 0}});
  eq->Tick();
  EXPECT_EQ(eq->lowSvf.coefficient, 1e-24f);
  // The low band then adds nothing measurable, even at full gain.
  const std::vector<float> input = Noise(2000, 6);
  std::vector<float> buf = input;
  eq->Work(buf.data(), 1000);
  EXPECT_EQ(buf, input);
}

TEST(Equalizer, NeutralGainsPassTheInputWhileTheFiltersRun) {
  auto eq = Make<Equalizer>({{128, 128, 128, 100, 50, 40, 50, 120, 50}});
  eq->Tick();
  const std::vector<float> input = Noise(2000, 7);
  std::vector<float> buf = input;
  EXPECT_EQ(eq->Work(buf.data(), 1000), 1);
  EXPECT_EQ(buf, input);
  EXPECT_NE(eq->lowSvf.low, 0.0f);
  EXPECT_NE(eq->midSvf.band, 0.0f);
  EXPECT_NE(eq->highSvf.high, 0.0f);
}

// The three filters see left and right samples as one stream, so a band of
// the right channel answers a signal on the left channel alone.
TEST(Equalizer, LeftOnlyInputReachesTheRightChannel) {
  auto eq = Make<Equalizer>({{128, 254, 128, 100, 0, 30, 0, 100, 0}});
  eq->Tick();
  const int frames = 500;
  const std::vector<float> left = Noise(frames, 8);
  std::vector<float> buf(2 * frames, 0.0f);
  for (int i = 0; i < frames; ++i) buf[2 * i] = left[i];
  eq->Work(buf.data(), frames);
  float loudestRight = 0.0f;
  for (int i = 0; i < frames; ++i) loudestRight = std::max(loudestRight, std::fabs(buf[2 * i + 1]));
  EXPECT_GT(loudestRight, 1e-3f);
}

// Output = hp * gHigh + bp * gMid + lo * gLow + x over the interleaved
// stream, with the gains rounded to float from the single-precision 20/127.
// Sound, then two long silent blocks (with -0 among the zeros) in which the
// filters may settle and the output repeat; every sample and the final state
// must be what stepping the three filters one sample at a time gives.
TEST(Equalizer, MixesTheBandOutputsWithFloatGains) {
  struct Case {
    uint8_t lowResonance, midResonance, highResonance;
    float lowResonanceUnit, midResonanceUnit, highResonanceUnit;
  };
  const Case cases[] = {
      {200, 200, 49, 0.7843137979507446f, 0.7843137979507446f, 0.19215688109397888f},
      {0, 0, 0, 0.0f, 0.0f, 0.0f},  // settles within the first silent block
  };
  const double gainLow = -18.1102352142334f;
  const double gainMid = -13.070865631103516f;
  const double gainHigh = 18.1102352142334f;
  const int silentFrames = 30000;
  std::vector<float> input = Noise(600, 9);
  input.resize(600 + 4 * silentFrames, 0.0f);
  for (size_t i = input.size() - 1; i >= 600; i -= 7) input[i] = -0.0f;

  for (const Case& c : cases) {
    auto eq = Make<Equalizer>({{13, 45, 243, 100, c.lowResonance, 33, c.midResonance, 66, c.highResonance}});
    eq->Tick();
    Svf low = SetUpSvf(200.0f, c.lowResonanceUnit);
    Svf mid = SetUpSvf(5707.05908203125f, c.midResonanceUnit);
    Svf high = SetUpSvf(11414.1181640625f, c.highResonanceUnit);
    std::vector<float> buf = input;
    eq->Work(buf.data(), 120);
    eq->Work(buf.data() + 240, 180);
    eq->Work(buf.data() + 600, silentFrames);
    eq->Work(buf.data() + 600 + 2 * silentFrames, silentFrames);
    for (size_t i = 0; i < input.size(); ++i) {
      const float x = input[i];
      const double lo = SvfStep(low, x, kSvfLowPass);
      const double bp = SvfStep(mid, x, kSvfBandPass);
      const double hp = SvfStep(high, x, kSvfHighPass);
      ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]),
                std::bit_cast<uint32_t>(static_cast<float>(hp * gainHigh + bp * gainMid + lo * gainLow + x)))
          << "resonance " << int(c.lowResonance) << " sample " << i;
    }
    for (const auto& [state, reference] : {std::pair{&eq->lowSvf, &low}, {&eq->midSvf, &mid}, {&eq->highSvf, &high}}) {
      EXPECT_EQ(state->low, reference->low);
      EXPECT_EQ(state->band, reference->band);
      EXPECT_EQ(state->high, reference->high);
    }
  }
}

// ------------------------------------------------------------- all effects

struct EffectRow {
  uint8_t type;
  std::vector<uint8_t> row;
};

const EffectRow kEffectRows[] = {
    {kDistortion, {200, 100}},
    {kFilter, {1, 40, 100}},
    {kStereoDelay, {100, 120, 200, 180, 1, 1, 0, 0, 100, 90}},
    {kChorus, {100, 20, 1}},
    {kEqualizer, {200, 60, 30, 50, 100, 40, 100, 120, 100}},
};

// A Work call of 0 (or fewer) frames returns 1, leaves the buffer untouched
// and moves no state: the next block comes out as if it had not happened.
TEST(Effects, EmptyBlockChangesNothing) {
  const int frames = 400;
  for (const EffectRow& e : kEffectRows) {
    for (int emptyFrames : {0, -1}) {
      const std::vector<uint8_t> pattern = test::ColumnMajor({e.row});
      auto probed = CreateMachine(e.type, 1, pattern.data(), 0);
      auto reference = CreateMachine(e.type, 1, pattern.data(), 0);
      ASSERT_TRUE(probed && reference);
      probed->Tick();
      reference->Tick();

      std::vector<float> a = Noise(2 * frames, 10);
      std::vector<float> b = a;
      probed->Work(a.data(), frames);
      reference->Work(b.data(), frames);

      std::vector<float> untouched = Noise(8, 11);
      std::vector<float> probe = untouched;
      EXPECT_EQ(probed->Work(probe.data(), emptyFrames), 1) << MachineTypeName(e.type);
      EXPECT_EQ(probe, untouched) << MachineTypeName(e.type);

      a = Noise(2 * frames, 12);
      b = a;
      probed->Work(a.data(), frames);
      reference->Work(b.data(), frames);
      EXPECT_EQ(a, b) << MachineTypeName(e.type) << " frames " << emptyFrames;
    }
  }
}

// A hand-built module routes the echoes of a StereoDelay through every other
// effect type into the master: StereoDelay -> Distortion -> Filter -> Chorus
// -> Equalizer -> master. The delay runs in every block, so the chain sounds
// with no generator at all.
TEST(Effects, ChainOfEveryEffectRendersFiniteSound) {
  ModuleBuilder builder;
  const int master = builder.AddMaster();
  const int delay = builder.AddMachine(kStereoDelay, 1);
  builder.SetRow(delay, 0, {0, 0, 254, 254, 3, 5, 0, 0, 240, 240});
  int previous = delay;
  for (const EffectRow& e : kEffectRows) {
    if (e.type == kStereoDelay) continue;
    const int index = builder.AddMachine(e.type, 1);
    builder.SetRow(index, 0, e.row);
    builder.Connect(previous, index, 255);
    previous = index;
  }
  builder.Connect(previous, master, 200);
  test::TestEngine fixture(builder.Build());
  ASSERT_EQ(fixture.engine.MachineCount, 6);
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(fixture.engine.machines[i]) << i;

  auto& echo = static_cast<StereoDelay&>(*fixture.engine.machines[delay]);
  const std::vector<float> burst = Noise(2 * 300, 13);
  for (int i = 0; i < 300; ++i) {
    echo.lineLeft[i] = 0.5f * burst[2 * i];
    echo.lineRight[i] = 0.5f * burst[2 * i + 1];
  }

  const std::vector<float> out = test::RenderTicks(fixture.engine, 20, 1000);
  float loudest = 0.0f;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    loudest = std::max(loudest, std::fabs(v));
  }
  EXPECT_GT(loudest, 0.01f);
  // The echoes still sound in the last tick.
  float lastTickLoudest = 0.0f;
  const size_t tickFloats = 2 * static_cast<size_t>(fixture.engine.SamplesPerTick);
  for (size_t i = out.size() - tickFloats; i < out.size(); ++i) {
    lastTickLoudest = std::max(lastTickLoudest, std::fabs(out[i]));
  }
  EXPECT_GT(lastTickLoudest, 1e-4f);
}

}  // namespace
}  // namespace kzt
