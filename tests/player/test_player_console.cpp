// The millisecond clock against an injected time source, the counter line
// and the banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/constants.h"
#include "player/banner.h"
#include "player/console_clock.h"
#include "tests/player/player_fixture.h"

namespace kzt::test {
namespace {

// One count per millisecond, moved by the test.
struct FakeTime final : TimeSource {
  int64_t Counter() override { return now; }
  int64_t Frequency() override { return 1000; }
  int64_t now = 0;
};

// Song frames whose audio time is a round number of milliseconds.
constexpr int32_t kFrameOf1000Ms = kSampleRate;
constexpr int32_t kFrameOf1100Ms = kSampleRate * 11 / 10;
constexpr int32_t kFrameOf2000Ms = 2 * kSampleRate;

TEST(PlayerClock, AudioTimeIsTruncatedAndNeverNegative) {
  struct Case {
    int32_t songFrame, ms;
  };
  const Case cases[] = {{-88200, 0}, {-1, 0}, {0, 0}, {44, 0}, {45, 1},
                        {kFrameOf1000Ms, 1000}, {kFrameOf1100Ms, 1100}, {kFrameOf2000Ms, 2000}};
  for (const Case& c : cases) EXPECT_EQ(AudioMilliseconds(c.songFrame), c.ms) << "frame " << c.songFrame;
}

TEST(PlayerClock, OneUpdateShowsCounterTimeAndCorrectsOnlyBeyond500Ms) {
  struct Case {
    int64_t elapsedMs;
    int32_t songFrame;
    int32_t shown, correction;
  };
  const Case cases[] = {
      {3000, kFrameOf1000Ms, 1000, 0},     // in step with the audio
      {3700, kFrameOf1100Ms, 1700, -600},  // 600 ms ahead of it
      {3500, kFrameOf1000Ms, 1500, 0},     // exactly 500 ahead
      {3500, kFrameOf2000Ms, 1500, 0},     // exactly 500 behind
      {3501, kFrameOf1000Ms, 1501, -501},
      {1000, kFrameOf1000Ms, 0, 1000},     // counter time still negative: shown as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "elapsed " << c.elapsedMs << " ms, frame " << c.songFrame);
    FakeTime time;
    ClockState clock;
    StartClock(clock, time);
    time.now = c.elapsedMs;
    EXPECT_EQ(MillisecondClock(clock, c.songFrame, time), c.shown);
    EXPECT_EQ(clock.ClockCorrection, c.correction);
  }
}

TEST(PlayerClock, CorrectionTakesEffectFromTheNextCall) {
  FakeTime time;
  ClockState clock;
  StartClock(clock, time);
  time.now = 3700;
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1100Ms, time), 1700);
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1100Ms, time), 1100);
  time.now = 3750;
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1100Ms + 2205, time), 1150);
  EXPECT_EQ(clock.ClockCorrection, -600);
}

TEST(PlayerClock, SilentStartLeavesTheCounterUnsampled) {
  FakeTime time;
  time.now = 500;
  ClockState clock;
  StartClock(clock, time);
  time.now = 2400;
  EXPECT_EQ(MillisecondClock(clock, 44, time), 0);
  EXPECT_EQ(clock.LastCounter, 500);
  EXPECT_EQ(clock.ElapsedSeconds, 0.0);
  // The first update with audio accounts for the whole time since the start.
  time.now = 3500;
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1000Ms, time), 1000);
  EXPECT_EQ(clock.LastCounter, 3500);
  EXPECT_EQ(clock.ClockCorrection, 0);
}

TEST(PlayerClock, DeviceLatencyDelaysTheCounterToWhatIsHeard) {
  // 8 820 frames: the device plays each frame 200 ms after taking it, so 3.2 s
  // after the start the cursor is at 1 200 ms of audio and 1 000 ms are heard.
  FakeTime time;
  ClockState clock;
  StartClock(clock, time, 8820);
  time.now = 3200;
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1100Ms + 4410, time), 1000);
  EXPECT_EQ(clock.ClockCorrection, 0);
}

TEST(PlayerClock, SongFrameAddsFreeFramesUnlessABlockIsBeingWritten) {
  FakeStream stream;
  StreamOutput& output = stream.output;
  std::vector<uint8_t> scratch(100 * kRingBytesPerFrame);
  output.ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));
  output.FrameCounter = 1000;
  EXPECT_EQ(SongFrameAtPlayCursor(output), 1100);
  output.WritingFlag = 1;
  EXPECT_EQ(SongFrameAtPlayCursor(output), 1000);
}

TEST(PlayerClock, StaysDefinedWhenItsCountersReachTheirLimits) {
  // After about 13.5 hours FrameCounter passes INT32_MAX; the song frame at
  // the play cursor wraps with it instead of overflowing.
  FakeStream stream;
  StreamOutput& output = stream.output;
  std::vector<uint8_t> scratch(100 * kRingBytesPerFrame);
  output.ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));
  output.FrameCounter = INT32_MAX - 50;
  EXPECT_EQ(SongFrameAtPlayCursor(output), INT32_MIN + 49);
  // After 24.8 days the counter time no longer fits the display: it is held
  // at the largest count.
  FakeTime time;
  ClockState clock;
  StartClock(clock, time);
  time.now = 2'200'000'000'000;
  EXPECT_EQ(MillisecondClock(clock, kFrameOf1000Ms, time), INT32_MAX);
}

std::string RowWithMarkerAt(int position) {
  std::string row(kCounterRowLength, '.');
  row[static_cast<size_t>(position)] = '*';
  return row;
}

TEST(PlayerConsole, MarkerSteps20MsAndSweepsTheRowEvery1200Ms) {
  struct Case {
    int32_t ms;
    int position;
  };
  const Case cases[] = {{0, 0}, {19, 0}, {20, 1}, {1180, 59}, {1199, 59}, {1200, 0}, {1234567, 48}};
  for (const Case& c : cases) {
    char line[kCounterLineBufferSize];
    FormatCounterLine(c.ms, line);
    EXPECT_EQ(std::string(line).substr(11, 60), RowWithMarkerAt(c.position)) << c.ms << " ms";
  }
}

TEST(PlayerConsole, CounterLineIsRightAlignedAndEndsWithACarriageReturn) {
  struct Case {
    int32_t ms;
    const char* count;
  };
  const Case cases[] = {{1234567, "   1234567"}, {0, "         0"}, {2147483647, "2147483647"}};
  for (const Case& c : cases) {
    char line[kCounterLineBufferSize];
    const int length = FormatCounterLine(c.ms, line);
    EXPECT_EQ(std::string(line, static_cast<size_t>(length)),
              std::string(c.count) + " " + RowWithMarkerAt(MarkerPosition(c.ms)) + "\r");
  }
}

std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
    lines.emplace_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

TEST(PlayerConsole, BannerIsFramedCentredAndEndsWithTheCounterHeading) {
  const std::vector<std::string> lines = SplitCrLf(Banner());
  const std::string rule(75, '-');
  ASSERT_EQ(lines.size(), 20u);
  for (size_t frame : {0u, 9u, 15u, 17u}) EXPECT_EQ(lines[frame], rule) << "line " << frame;
  for (size_t i = 1; i <= 8; ++i) {
    const std::string& line = lines[i];
    const size_t left = line.find_first_not_of(' ');
    ASSERT_NE(left, std::string::npos) << "line " << i << " is empty";
    EXPECT_NE(line.back(), ' ');
    const size_t right = 75 - line.size();
    EXPECT_LE(left > right ? left - right : right - left, 1u) << "line " << i << " not centred: " << line;
  }
  for (size_t i = 10; i <= 14; ++i) EXPECT_FALSE(lines[i].empty()) << "greeting line " << i;
  EXPECT_NE(lines[16].find("://"), std::string::npos);
  EXPECT_EQ(lines[18], "This below is the millisec counter:");
  EXPECT_EQ(lines[19], "");
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 75u);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace kzt::test
