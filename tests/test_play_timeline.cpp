// Bars, beats and sections for the live player: the positions typed on its
// command line, the sections a song source names and where the section keys
// jump.
#include <gtest/gtest.h>

#include <string>

#include "dsp/constants.h"
#include "song/compiler.h"
#include "tools/play_timeline.h"

namespace kzt::tool {
namespace {

// The timeline `kzt play` makes of a source: bars as long as the compiler's.
Timeline CompiledTimeline(std::string_view source) {
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  // EXPECT rather than ASSERT, since this helper returns a value; a source that fails to compile
  // marks the test failed and still yields a timeline.
  EXPECT_TRUE(song::CompileSong(source, &compiled, &errors)) << source;
  return TimelineFromSource(source, compiled.barTicks);
}

TEST(PlayTimeline, PositionsAreBarsBarsWithTicksOrTicks) {
  struct Case {
    const char* text;
    bool ok;
    int64_t tick;
  };
  // With 32 ticks a bar, "3.5" is 3 * 32 + 5 = 101. The limit of 320 is itself a valid position,
  // so "10" and a tick of 320 pass, while "10.1" and "@321" both mean 321 and fail.
  const Case cases[] = {
      {"0", true, 0},       {"3", true, 96},        {"3.5", true, 101},  {"@260", true, 260},
      {"@0", true, 0},      {"10", true, 320},      {"10.1", false, 0},  {"@321", false, 0},
      {"", false, 0},       {"x", false, 0},        {"3.", false, 0},    {"-1", false, 0},
      {"3.5.1", false, 0},  {"@", false, 0},        {"2x", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -1, so a parse that reports success without writing the tick is caught.
    int64_t tick = -1;
    EXPECT_EQ(ParsePlayPosition(c.text, 32, 320, &tick), c.ok);
    // The tick is compared only on success; what a failed parse leaves in it is not pinned down.
    if (c.ok) {
      EXPECT_EQ(tick, c.tick);
    }
  }
}

// The block holds the awkward inputs: a description that runs on with a number in it, a one-bar
// section listed ahead of an earlier one, and a look-alike line after the blank comment line that
// closes the block.
constexpr char kSource[] = R"(# demo
#
# Sections (bars):
#   0- 7  intro      the pads alone
#   8-15  groove     hats, and a line that goes
#                    on here with 99 in it
#  31     pickup     one bar
#  16-30  build
#
#  40     notasection  after the block's end
song bpm=130 tpb=9 bar=32 length=48   # 32 ticks a bar
)";

TEST(PlayTimeline, ReadsTheBarLengthAndTheSectionBlockOfASource) {
  const Timeline timeline = CompiledTimeline(kSource);
  EXPECT_EQ(timeline.ticksPerBar, 32);
  // A beat is a quarter of the 32-tick bar, 8 ticks, even though the source says tpb=9.
  EXPECT_EQ(timeline.ticksPerBeat, 8);
  // Must be an ASSERT, because the loop below indexes four sections.
  ASSERT_EQ(timeline.sections.size(), 4u);
  const char* names[] = {"intro", "groove", "build", "pickup"};
  // Ordered by start bar, not as listed: build at 16 comes before pickup at 31.
  const int64_t starts[] = {0, 8, 16, 31};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(timeline.sections[i].name, names[i]);
    EXPECT_EQ(timeline.sections[i].startBar, starts[i]);
  }

  const Timeline plain = CompiledTimeline("song bpm=120 tpb=6 length=4\n");
  EXPECT_EQ(plain.ticksPerBar, 24);
  EXPECT_EQ(plain.ticksPerBeat, 6);
  EXPECT_TRUE(plain.sections.empty());
}

TEST(PlayTimeline, SectionKeysJumpBetweenSectionStartsOrEightBars) {
  const Timeline named = CompiledTimeline(kSource);
  const Timeline plain = TimelineForModule(8);  // 32 ticks a bar
  struct Case {
    const Timeline* timeline;
    int64_t tick;
    int direction;
    int64_t expected;
  };
  // Without sections a jump drops the ticks within the bar and moves eight bars, so bar 10 tick 5
  // goes to bar 18 or bar 2. Results are held within the limits: 3 - 8 gives 0 and 45 + 8 gives
  // 47.
  const Case cases[] = {
      {&named, 10 * 32 + 5, +1, 16 * 32},  // groove -> build
      {&named, 10 * 32 + 5, -1, 0},        // groove -> intro
      {&named, 3 * 32, -1, 0},             // intro stays at the start
      {&named, 35 * 32, +1, 47 * 32},      // after the last section: the end
      {&named, 35 * 32, -1, 16 * 32},      // pickup -> build
      {&plain, 10 * 32 + 5, +1, 18 * 32},
      {&plain, 10 * 32 + 5, -1, 2 * 32},
      {&plain, 3 * 32, -1, 0},
      {&plain, 45 * 32, +1, 47 * 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tick " << c.tick << " direction " << c.direction);
    EXPECT_EQ(SectionStep(*c.timeline, c.tick, c.direction, 0, 47 * 32), c.expected);
  }
}

TEST(PlayTimeline, StatusShowsBarBeatTickTimeAndSection) {
  const Timeline timeline = CompiledTimeline(kSource);
  // Tick 273 is 17 ticks into bar 8, and 17 / 8 is two whole beats, shown as beat 3: bars count
  // from 0, beats from 1.
  EXPECT_EQ(FormatStatus(timeline, 8 * 32 + 17, kSampleRate * 75 + kSampleRate / 4, false),
            "bar    8.3  tick    273    1:15.250  groove");
  EXPECT_EQ(FormatStatus(TimelineForModule(9), 0, 0, true), "bar    0.1  tick      0    0:00.000    (paused)");
}

}  // namespace
}  // namespace kzt::tool
