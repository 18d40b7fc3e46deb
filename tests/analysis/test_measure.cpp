// The measurements on short synthetic signals whose figures are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/measure.h"
#include "dsp/constants.h"

namespace kzt::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUnchecked = -999;

// Two channels given as functions of time in seconds, full scale 1.0,
// rounded to 16 bits.
using Channel = std::function<double(double)>;

StereoPcm Make(double seconds, const Channel& left, const Channel& right) {
  StereoPcm pcm;
  const size_t frames = static_cast<size_t>(seconds * kSampleRate);
  pcm.samples.resize(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kSampleRate;
    pcm.samples[2 * f] = static_cast<int16_t>(std::lround(std::clamp(left(t) * 32768, -32768.0, 32767.0)));
    pcm.samples[2 * f + 1] = static_cast<int16_t>(std::lround(std::clamp(right(t) * 32768, -32768.0, 32767.0)));
  }
  return pcm;
}

Channel Sine(double hz, double dbfs) {
  const double amplitude = std::pow(10.0, dbfs / 20);
  return [=](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t); };
}
Channel Sum(Channel a, Channel b) {
  return [=](double t) { return a(t) + b(t); };
}
Channel Constant(double v) {
  return [=](double) { return v; };
}

FrameSpan All(const StereoPcm& pcm) { return {0, pcm.frames()}; }

// Compares a figure, NaN and infinities included.
void ExpectFigure(double expected, double actual, double tolerance, const std::string& what) {
  if (expected == kUnchecked) return;
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
  } else if (std::isinf(expected)) {
    EXPECT_EQ(expected, actual) << what;
  } else {
    EXPECT_NEAR(expected, actual, tolerance) << what;
  }
}

struct SignalCase {
  std::string name;
  Channel left, right;
  double lufs, truePeak, samplePeak, correlation, sideToMid;
  double dcLeft, dcRight;
};

TEST(MeasureSpanTest, KnownSignals) {
  const std::vector<SignalCase> cases = {
      // A 1 kHz sine at -20 dBFS on both channels reads -20 LUFS; its peaks are -20 dB.
      {"sine -20 dBFS", Sine(1000, -20), Sine(1000, -20), -20.0, -20.0, -20.0, 1.0, -kInf, 0, 0},
      // Silence has no loudness, no peak and no stereo image.
      {"silence", Constant(0), Constant(0), kNaN, kNaN, -kInf, kNaN, kNaN, 0, 0},
      // Hard left: the other side shares nothing, side and mid are equal.
      {"hard left", Sine(1000, -20), Constant(0), -23.0, -20.0, -20.0, 0.0, 0.0, 0, 0},
      // A DC offset under a quiet tone: the meter's filter takes DC out (the
      // true peak overshoots the step at the start).
      {"dc offset", Sum(Constant(0.25), Sine(1000, -40)), Sum(Constant(-0.1), Sine(1000, -40)), -40.0, kUnchecked, -11.70,
       -0.995, 7.32, 0.25, -0.1},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StereoPcm pcm = Make(10, c.left, c.right);
    const Figures f = MeasureSpan(pcm, All(pcm));
    ExpectFigure(c.lufs, f.loudness.integratedLufs, 0.1, "integrated loudness");
    ExpectFigure(c.truePeak, f.loudness.truePeakDbtp, 0.1, "true peak");
    ExpectFigure(c.samplePeak, f.samples.samplePeakDbfs, 0.01, "sample peak");
    ExpectFigure(c.correlation, f.samples.correlation, 0.01, "correlation");
    ExpectFigure(c.sideToMid, f.samples.sideToMidDb, 0.01, "side to mid");
    EXPECT_NEAR(c.dcLeft, f.samples.dcOffset[0], 1e-4);
    EXPECT_NEAR(c.dcRight, f.samples.dcOffset[1], 1e-4);
  }
}

TEST(MeasureSpanTest, OppositePhasesAreAllSide) {
  const Channel up = Sine(500, -10);
  const StereoPcm pcm = Make(4, up, [&](double t) { return -up(t); });
  const SampleFigures s = MeasureSamples(pcm, All(pcm));
  EXPECT_NEAR(-1.0, s.correlation, 1e-9);
  EXPECT_EQ(kInf, s.sideToMidDb);
}

TEST(MeasureSpanTest, FullScaleSquareIsAllCeiling) {
  // 100 Hz square at the 16-bit limits: every sample is at full scale, and
  // each half period is one flat run per channel.
  const Channel square = [](double t) { return std::fmod(t * 100, 1.0) < 0.5 ? 1.0 : -1.0; };
  const StereoPcm pcm = Make(1, square, square);
  const SampleFigures s = MeasureSamples(pcm, All(pcm));
  EXPECT_NEAR(0.0, s.samplePeakDbfs, 1e-9);
  EXPECT_EQ(pcm.samples.size(), s.fullScaleSamples);
  EXPECT_EQ(pcm.samples.size(), s.nearFullScaleSamples);
  EXPECT_EQ(pcm.frames(), s.nearFullScaleAt.size());
  EXPECT_EQ(2u * 200u, s.flatRuns);
  // Only the negative half reaches -32768, the peak magnitude.
  EXPECT_EQ(static_cast<size_t>(std::count(pcm.samples.begin(), pcm.samples.end(), -32768)), s.peakSamples);
  EXPECT_GT(s.peakSamples, pcm.samples.size() / 3);
  const LoudnessFigures l = MeasureLoudness(pcm, All(pcm));
  EXPECT_GT(l.truePeakDbtp, -0.1);
}

// The short-term loudness is read every 100 ms: a drop of 10 dB after 3 s
// moves through 31 readings, and the 10th and 95th percentiles (ranks 3 and
// 29 from the quiet end) fall inside the slope, (2.8 PA + 0.2 PB) /
// (0.2 PA + 2.8 PB) with PB = PA / 10, where one reading per second would
// only see the two levels (10 LU).
TEST(LoudnessRangeTest, FollowsShortTermLoudnessEvery100Ms) {
  struct Case {
    std::string name;
    double seconds;
    Channel tone;
    double rangeLu;
  };
  const Channel step = [](double t) { return t < 3 ? Sine(1000, -20)(t) : Sine(1000, -30)(t); };
  const Case cases[] = {
      {"10 dB step after 3 s", 6, step, 10 * std::log10(2.82 / 0.48)},
      {"steady tone", 6, Sine(1000, -20), 0.0},
      {"silence", 6, Constant(0), 0.0},
      {"shorter than one window", 2.9, Sine(1000, -20), kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StereoPcm pcm = Make(c.seconds, c.tone, c.tone);
    ExpectFigure(c.rangeLu, MeasureLoudness(pcm, All(pcm)).rangeLu, 0.05, "loudness range");
  }
}

TEST(LoudnessRangeTest, GatesThenTakesTheTenthAndNinetyFifthPercentile) {
  struct Case {
    std::string name;
    std::vector<double> shortTerm;
    double rangeLu;
  };
  std::vector<double> ramp;  // -30, -29, ... -10: ranks round(2.1) = 2 and round(19.95) = 20 of 1..21
  for (int lufs = -30; lufs <= -10; ++lufs) ramp.push_back(lufs);
  std::vector<double> withQuiet = ramp;  // under -70 LUFS: left out
  withQuiet.insert(withQuiet.end(), {-75, -80, -90, -100, -120});
  std::vector<double> twoLevels(10, -10.0);  // -40 lies more than 20 LU under the mean
  twoLevels.insert(twoLevels.end(), 10, -40.0);
  const Case cases[] = {
      {"ramp", ramp, 18.0},
      {"ramp and values under the absolute gate", withQuiet, 18.0},
      {"values under the relative gate", twoLevels, 0.0},
      {"nothing above the absolute gate", {-71, -80}, 0.0},
      {"one value", {-23}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.rangeLu, LoudnessRange(c.shortTerm), 1e-9) << c.name;
  }
}

TEST(MeasureSpanTest, FlatRunsNeedThreeEqualLoudSamples) {
  struct Case {
    std::vector<int16_t> left;
    size_t runs;
    std::vector<size_t> at;
  };
  const Case cases[] = {
      {{0, 30000, 30000, 30000, 0}, 1, {1}},
      {{0, 30000, 30000, 0, 30000, 30000}, 0, {}},         // two in a row is a peak, not a run
      {{29999, 29999, 29999, 29999}, 0, {}},               // below the level
      {{-31000, -31000, -31000, -31000, -31000}, 1, {0}},  // a long run counts once
      {{30000, 30000, 30000, 30001, 30001, 30001}, 2, {0, 3}},
  };
  for (const Case& c : cases) {
    StereoPcm pcm;
    for (int16_t x : c.left) {
      pcm.samples.push_back(x);
      pcm.samples.push_back(0);
    }
    const SampleFigures s = MeasureSamples(pcm, All(pcm));
    EXPECT_EQ(c.runs, s.flatRuns) << ::testing::PrintToString(c.left);
    EXPECT_EQ(c.at, s.flatRunsAt) << ::testing::PrintToString(c.left);
  }
}

TEST(MeasureSpectrumTest, BandSharesAndLevels) {
  // Equal tones in two bands share the power half and half; each band's
  // level is its tone's mean square.
  const StereoPcm pcm = Make(3, Sum(Sine(100, -12), Sine(3000, -12)), Sum(Sine(100, -12), Sine(3000, -12)));
  const SpectrumFigures f = MeasureSpectrum(pcm, All(pcm), StandardBands());
  const std::vector<double> shares = {0, 0, 0.5, 0, 0, 0.5, 0};
  for (size_t b = 0; b < shares.size(); ++b) EXPECT_NEAR(shares[b], f.bands[b].share, 0.002) << BandLabel(b);
  EXPECT_NEAR(-15.01, f.bands[2].levelDb, 0.05);
  EXPECT_NEAR(-15.01, f.bands[5].levelDb, 0.05);

  // 30 Hz counts in both the 20-40 Hz band and the band below 60 Hz (the
  // window leaks a little of it below 20 Hz).
  const StereoPcm low = Make(3, Sine(30, -6), Sine(30, -6));
  const SpectrumFigures g = MeasureSpectrum(low, All(low), StandardBands());
  EXPECT_NEAR(1.0, g.bands[0].share, 0.01);
  EXPECT_NEAR(1.0, g.bands[1].share, 0.002);
}

TEST(MeasureSpectrumTest, LowCorrelationOnlySeesTheLowBand) {
  // The low tone is the same on both sides, the high one opposite: the
  // whole signal does not correlate, its part below 150 Hz fully does.
  const Channel low = Sine(80, -12), high = Sine(1000, -12);
  const StereoPcm pcm = Make(3, Sum(low, high), [&](double t) { return low(t) - high(t); });
  EXPECT_NEAR(0.0, MeasureSamples(pcm, All(pcm)).correlation, 0.01);
  EXPECT_NEAR(1.0, MeasureSpectrum(pcm, All(pcm), StandardBands()).lowCorrelation, 0.01);
  // A DC offset on one side alone is no low-band content.
  const StereoPcm offset = Make(3, Sum(Constant(0.2), Sum(low, high)), Sum(low, high));
  EXPECT_NEAR(1.0, MeasureSpectrum(offset, All(offset), StandardBands()).lowCorrelation, 0.01);
}

TEST(MeasureBarsTest, EachBarHasItsOwnLoudness) {
  // Two seconds at -20 dBFS, two at -30, as bars of one second each.
  const Channel tone = [](double t) { return (t < 2 ? 0.1 : 0.0316227766) * std::sin(2 * std::numbers::pi * 1000 * t); };
  const StereoPcm pcm = Make(4, tone, tone);
  const Timeline timeline = EvenTimeline(pcm.frames(), kSampleRate);
  ASSERT_EQ(4, timeline.barCount());
  const std::vector<BarFigures> bars = MeasureBars(pcm, timeline, 1, 3);
  ASSERT_EQ(3u, bars.size());
  const double expected[] = {-20, -30, -30};
  for (size_t i = 0; i < bars.size(); ++i) {
    EXPECT_NEAR(expected[i], bars[i].loudness.lufs, 0.1) << "bar " << i + 1;
    EXPECT_NEAR(expected[i], bars[i].level.peakDbfs, 0.01) << "bar " << i + 1;
    EXPECT_NEAR(expected[i] - 3.01, bars[i].level.rmsDbfs, 0.01) << "bar " << i + 1;
  }
  EXPECT_EQ(3, timeline.BarAt(pcm.frames() + 10));
  EXPECT_EQ(1, timeline.BarAt(kSampleRate));
}

TEST(MeasureBarsTest, BarsLongerThanTheShortTermWindowAreMeasuredWhole) {
  // Bars of 4 s: the first 2 s at -20 dBFS and 2 s at -30, then 4 s at -30.
  const Channel tone = [](double t) { return (t < 2 ? 0.1 : 0.0316227766) * std::sin(2 * std::numbers::pi * 1000 * t); };
  const StereoPcm pcm = Make(8, tone, tone);
  const std::vector<BarFigures> bars = MeasureBars(pcm, EvenTimeline(pcm.frames(), 4 * kSampleRate), 0, 1);
  ASSERT_EQ(2u, bars.size());
  EXPECT_NEAR(10 * std::log10((0.01 + 0.001) / 2), bars[0].loudness.lufs, 0.05);
  EXPECT_NEAR(-30, bars[1].loudness.lufs, 0.05);
}

std::vector<uint8_t> WavBytes(int format, int channels, int bits, const std::vector<int16_t>& samples,
                              bool extraChunk) {
  std::vector<uint8_t> b;
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  u32(0);
  tag("WAVE");
  if (extraChunk) {
    tag("LIST");
    u32(3);
    b.insert(b.end(), {1, 2, 3, 0});  // odd size, padded
  }
  tag("fmt ");
  u32(16);
  u16(static_cast<uint16_t>(format));
  u16(static_cast<uint16_t>(channels));
  u32(kSampleRate);
  u32(kSampleRate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(static_cast<uint16_t>(bits));
  tag("data");
  u32(static_cast<uint32_t>(samples.size() * 2));
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return b;
}

TEST(ReadWavTest, ReadsPcmAndRefusesTheRest) {
  StereoPcm pcm;
  std::string reason;
  ASSERT_TRUE(ReadWav(WavBytes(1, 2, 16, {1, -2, 3, -4}, true), &pcm, &reason)) << reason;
  EXPECT_EQ((std::vector<int16_t>{1, -2, 3, -4}), pcm.samples);
  ASSERT_TRUE(ReadWav(WavBytes(1, 1, 16, {7, -8}, false), &pcm, &reason)) << reason;
  EXPECT_EQ((std::vector<int16_t>{7, 7, -8, -8}), pcm.samples);

  struct Bad {
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const std::vector<Bad> bad = {
      {WavBytes(3, 2, 16, {0, 0}, false), "only 16-bit PCM"},  // float samples
      {WavBytes(1, 2, 24, {0, 0}, false), "only 16-bit PCM"},
      {WavBytes(1, 6, 16, {0, 0}, false), "only 16-bit PCM"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/WAVE"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(ReadWav(b.bytes, &pcm, &reason));
    EXPECT_NE(std::string::npos, reason.find(b.reason)) << reason;
  }
}

}  // namespace
}  // namespace kzt::analysis
