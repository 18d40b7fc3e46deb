// The parts of `kzt play`'s writer that keep state of their own: the lead it
// keeps written ahead of the play cursor, with the marks of the ticks in it,
// and the store of engine snapshots.
#include <gtest/gtest.h>

#include <vector>

#include "engine/module_builder.h"
#include "tests/test_support.h"
#include "tools/play_lead.h"
#include "tools/play_snapshots.h"

namespace kzt::tool {
namespace {

// Moves the play cursor as the device does, by playing `frames` frames.
void PlayFrames(SoundRing& ring, int frames) {
  std::vector<uint8_t> scratch(static_cast<size_t>(frames) * kRingBytesPerFrame);
  ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));
}

// Stages `frames` frames whose samples count on from `firstSample`, so a
// frame written twice, out of place or not at all shows in the ring.
std::vector<int16_t> StageCounting(PlayLead& lead, int frames, int firstSample) {
  std::vector<int16_t>& staged = lead.Stage();
  staged.resize(2 * static_cast<size_t>(frames));
  for (size_t i = 0; i < staged.size(); ++i) staged[i] = static_cast<int16_t>(firstSample + static_cast<int>(i));
  return staged;
}

std::vector<int16_t> RingSamples(SoundRing& ring, int32_t position, int frames) {
  std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
  CopyOutOfRing(ring, position, samples.data(), frames);
  return samples;
}

std::vector<int16_t> Part(const std::vector<int16_t>& samples, int firstFrame, int frames) {
  return std::vector<int16_t>(samples.begin() + 2 * firstFrame, samples.begin() + 2 * (firstFrame + frames));
}

TEST(PlayLead, WritesOneSecondAheadOfTheCursorAndGoesOnWhereItStopped) {
  SoundRing ring;
  PlayLead lead(ring);
  const std::vector<int16_t> first = StageCounting(lead, 60000, 0);
  EXPECT_FALSE(lead.WriteStaged()) << "more staged than the lead takes";
  EXPECT_EQ(lead.Written(), kPlayLeadFrames);
  EXPECT_EQ(RingSamples(ring, 0, 44100), Part(first, 0, 44100));

  PlayFrames(ring, 10000);
  EXPECT_EQ(lead.UpdatePlayed(), 10000);
  EXPECT_EQ(lead.Ahead(), 34100);
  EXPECT_FALSE(lead.WriteStaged());
  EXPECT_EQ(lead.Written(), 54100);
  EXPECT_EQ(RingSamples(ring, 44100, 10000), Part(first, 44100, 10000));

  PlayFrames(ring, 20000);
  lead.UpdatePlayed();
  EXPECT_TRUE(lead.WriteStaged());
  EXPECT_FALSE(lead.HasStaged());
  EXPECT_EQ(RingSamples(ring, 54100, 5900), Part(first, 54100, 5900));

  // The cursor overtakes the writer (a stall): writing goes on at the
  // cursor, across the ring's end.
  PlayFrames(ring, 40000);
  lead.UpdatePlayed();
  EXPECT_EQ(lead.Played(), 70000);
  const std::vector<int16_t> second = StageCounting(lead, 40000, 1000);
  EXPECT_TRUE(lead.WriteStaged());
  EXPECT_EQ(lead.Written(), 110000);
  EXPECT_EQ(RingSamples(ring, 70000, 18200), Part(second, 0, 18200));
  EXPECT_EQ(RingSamples(ring, 0, 21800), Part(second, 18200, 21800));
  EXPECT_EQ(RingSamples(ring, 21800, 100), Part(first, 21800, 100)) << "written past the block's end";
}

// Ten ticks of 1 000 frames written, the cursor 2 500 frames in.
struct TenTicks {
  TenTicks() {
    for (int64_t tick = 0; tick < 10; ++tick) {
      lead.Mark(TickMark{lead.Written(), tick, 1000 * tick});
      StageCounting(lead, 1000, 0);
      lead.WriteStaged();
    }
    PlayFrames(ring, 2500);
    lead.UpdatePlayed();
  }
  SoundRing ring;
  PlayLead lead{ring};
};

TEST(PlayLead, MarksTellTheTickHeardAndTheTicksFarEnoughAheadToSwitchAt) {
  TenTicks ticks;
  TickMark heard{};
  ASSERT_TRUE(ticks.lead.Heard(&heard));
  EXPECT_EQ(heard.tick, 2);
  EXPECT_EQ(heard.songFrame, 2500);

  struct Case {
    int64_t margin, firstFrames;
    bool found;
    int64_t tick;
  };
  const Case cases[] = {
      {0, 0, true, 3},          // the next tick to start
      {3000, 441, true, 6},     // the first at or after frame 5 500
      {6500, 1000, true, 9},    // the last tick, whole in the ring
      {6500, 1001, false, 0},   // its first frames are not all written
      {7000, 0, false, 0},      // none starts that far ahead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "margin " << c.margin << " first frames " << c.firstFrames);
    TickMark found{};
    ASSERT_EQ(ticks.lead.TickAhead(c.margin, c.firstFrames, &found), c.found);
    if (c.found) {
      EXPECT_EQ(found.tick, c.tick);
    }
  }
}

TEST(PlayLead, RewindAndRewriteForgetTheTicksWrittenAfterwards) {
  TenTicks rewound;
  rewound.lead.Rewind();
  EXPECT_EQ(rewound.lead.Written(), 2500);
  TickMark found{};
  EXPECT_FALSE(rewound.lead.TickAhead(0, 0, &found)) << "a tick after the cursor is still marked";
  ASSERT_TRUE(rewound.lead.Heard(&found));
  EXPECT_EQ(found.tick, 2);

  TenTicks rewritten;
  rewritten.lead.RewriteFrom(TickMark{5000, 40, 123456});
  EXPECT_EQ(rewritten.lead.Written(), 5000);
  ASSERT_TRUE(rewritten.lead.TickAhead(2000, 0, &found));
  EXPECT_EQ(found.tick, 40) << "the ticks from frame 5 000 on are the new song's";
  EXPECT_EQ(found.songFrame, 123456);
}

// A small engine to take snapshots of; what they hold is not looked at.
std::vector<uint8_t> SmallModule() {
  ModuleBuilder builder(130, 9, 100);
  builder.AddMaster();
  builder.AddMachine(kMonoSynth, 1, 1, 0, 65535);
  builder.Connect(1, 0, 255);
  return builder.Build();
}

std::vector<int64_t> Ticks(const Snapshots& snapshots) {
  std::vector<int64_t> ticks;
  for (const Snapshot& snapshot : snapshots.kept) ticks.push_back(snapshot.tick);
  return ticks;
}

TEST(PlaySnapshots, KeptAtTheirSpacingThinnedOutOnALongSongAndFoundBeforeATick) {
  test::TestEngine small(SmallModule());
  Snapshots snapshots;
  snapshots.spacingFrames = 100;
  // Ticks of 50 frames: one snapshot every second tick, from tick 2.
  for (int64_t tick = 0; tick <= 64; ++tick) snapshots.Consider(small.engine, tick, 50 * tick);
  ASSERT_EQ(snapshots.kept.size(), 32u);
  EXPECT_EQ(snapshots.kept.front().tick, 2);
  EXPECT_EQ(snapshots.kept.back().tick, 64);

  // The 33rd (tick 66) drops every second one, itself too, and doubles the
  // spacing from there.
  snapshots.Consider(small.engine, 66, 3300);
  ASSERT_EQ(snapshots.kept.size(), 16u);
  EXPECT_EQ(snapshots.kept.front().tick, 4);
  EXPECT_EQ(snapshots.kept.back().tick, 64);
  EXPECT_EQ(snapshots.spacingFrames, 200);
  snapshots.Consider(small.engine, 68, 3400);
  EXPECT_EQ(snapshots.kept.back().tick, 64) << "taken at the old spacing";
  snapshots.Consider(small.engine, 70, 3500, 4);
  EXPECT_EQ(snapshots.kept.back().tick, 64) << "taken before four spacings";
  snapshots.Consider(small.engine, 70, 3500);
  EXPECT_EQ(snapshots.kept.back().tick, 70);

  EXPECT_EQ(snapshots.Before(3), nullptr);
  EXPECT_EQ(snapshots.Before(4)->tick, 4);
  EXPECT_EQ(snapshots.Before(11)->tick, 8);
  EXPECT_EQ(snapshots.Before(69)->tick, 64);
  EXPECT_EQ(snapshots.Before(1000)->tick, 70);
}

TEST(PlaySnapshots, MergeKeepsTheSharedOnesAndAppendsTheReplacementsOwn) {
  test::TestEngine small(SmallModule());
  Snapshots playing, replacement;
  playing.spacingFrames = replacement.spacingFrames = 1;
  for (int64_t tick : {10, 20, 30, 40}) playing.Consider(small.engine, tick, tick);
  for (int64_t tick : {20, 25, 35}) replacement.Consider(small.engine, tick, tick);
  playing.Merge(22, replacement);
  EXPECT_EQ(Ticks(playing), (std::vector<int64_t>{10, 20, 25, 35}));
}

}  // namespace
}  // namespace kzt::tool
