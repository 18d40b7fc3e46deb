// A lost sound device: how it is noticed, the back-off between tries to
// reopen it, and that the new device goes on from the frame the old one
// stopped at. The writer's passes are played by hand with a clock the test
// sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "player/device_recovery.h"
#include "player/stream_output.h"
#include "tests/player/player_fixture.h"

namespace kzt::test {
namespace {

constexpr int kPassMs = 16;  // the writer's pass, as its sleep makes it

// Moves the play cursor `frames` on, as a device callback does.
void PlayFrames(SoundRing& ring, int frames, std::vector<int16_t>* heard = nullptr) {
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  ring.Play(pcm.data(), static_cast<uint32_t>(pcm.size() * sizeof(int16_t)));
  if (heard != nullptr) heard->insert(heard->end(), pcm.begin(), pcm.end());
}

struct LossCase {
  const char* name;
  bool deviceSaysLost;
  bool cursorMoves;
  bool playing;
  int holdAtMs;  // a pass that comes this late after the one before (the writer was held); 0: none
  int lostAtMs;  // when the loss is noticed; -1: never within 10 s
};

TEST(PlayerDeviceRecovery, NoticesALossFromTheDeviceOrACursorThatStandsStillWhilePlaying) {
  const LossCase cases[] = {
      {"the device says it is lost", true, true, true, 0, 0},
      {"the cursor stands still while playing", false, false, true, 0, 4000},
      {"the cursor stands still while paused", false, false, false, 0, -1},
      {"the cursor moves", false, true, true, 0, -1},
      {"the writer was held for 6 s, the cursor still", false, false, true, 992, 992 + 6000 + 4000},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStream stream;
    StreamOutput& output = stream.output;
    std::string error;
    if (c.playing) {
      ASSERT_TRUE(output.control.Start(&error));
    }
    int noticedAt = -1;
    for (int now = 0; now <= 14000 && noticedAt < 0; now += kPassMs) {
      if (c.holdAtMs > 0 && now == c.holdAtMs) now += 6000;
      if (c.cursorMoves) PlayFrames(output.ring, 700);
      stream.device->lost = c.deviceSaysLost;
      if (output.recovery->Pass(now, c.playing)) noticedAt = now;
    }
    if (c.lostAtMs < 0) {
      EXPECT_EQ(noticedAt, -1);
      EXPECT_TRUE(output.device);
    } else {
      // Within a pass of the expected time.
      EXPECT_GE(noticedAt, c.lostAtMs);
      EXPECT_LT(noticedAt, c.lostAtMs + 2 * kPassMs);
      EXPECT_TRUE(output.recovery->Lost());
      EXPECT_EQ(output.recovery->Losses(), 1);
      EXPECT_FALSE(output.device) << "a lost device is closed, so its back end starts afresh";
      EXPECT_FALSE(output.control.Playing());
    }
  }
}

struct BackOffCase {
  const char* name;
  int refusals;        // opens refused before one succeeds
  bool startSucceeds;  // whether the reopened devices start
  bool wantPlaying;
  std::vector<int> tryMs;  // after the loss, when each open is tried (first 6)
  bool recovered;
};

TEST(PlayerDeviceRecovery, ReopensWithADoublingBackOffUntilADevicePlays) {
  const BackOffCase cases[] = {
      {"the first try opens", 0, true, true, {250}, true},
      {"three refused", 3, true, true, {250, 750, 1750, 3750}, true},
      {"the wait stops growing at 2 s", 9, true, true, {250, 750, 1750, 3750, 5750, 7750}, false},
      {"opens but will not start", 0, false, true, {250, 750, 1750, 3750, 5750, 7750}, false},
      {"paused: opened, not started", 0, false, false, {250}, true},
  };
  for (const BackOffCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStream stream;
    StreamOutput& output = stream.output;
    std::string error;
    ASSERT_TRUE(output.control.Start(&error));
    stream.device->lost = true;
    ASSERT_TRUE(output.recovery->Pass(0, c.wantPlaying));
    stream.refusals = c.refusals;
    stream.devicesStart = c.startSucceeds;
    std::vector<int> tries;
    for (int now = 1; now <= 8000; ++now) {
      const int before = stream.refusals + stream.opens;
      const bool lost = output.recovery->Pass(now, c.wantPlaying);
      if (stream.refusals + stream.opens != before) tries.push_back(now);
      if (!lost) break;
    }
    tries.resize(std::min<size_t>(tries.size(), 6));
    EXPECT_EQ(tries, c.tryMs);
    EXPECT_EQ(!output.recovery->Lost(), c.recovered);
    if (c.recovered) {
      ASSERT_TRUE(output.device);
      EXPECT_EQ(output.device.get(), stream.device);
      EXPECT_EQ(output.control.Playing(), c.wantPlaying);
      EXPECT_EQ(output.recovery->FailedTries(), c.refusals);
    } else {
      EXPECT_GE(output.recovery->FailedTries(), 6);
      EXPECT_FALSE(output.recovery->LastError().empty());
    }
  }
}

// The writer keeps the ring and its cursor through the loss: the reopened
// device plays on from the frame the lost one stopped at, with nothing
// repeated and nothing of the song skipped.
TEST(PlayerDeviceRecovery, ReopenedDeviceGoesOnFromTheFrameTheLostOneStoppedAt) {
  RampEngine ramp;
  FakeStream stream;
  StreamOutput& output = stream.output;
  output.engine = &ramp.engine();
  std::string error;
  ASSERT_TRUE(output.control.Start(&error));

  std::vector<int16_t> heard;
  int now = 0;
  const auto pass = [&] {
    now += kPassMs;
    if (!output.recovery->Pass(now, true)) WriterPass(output);
  };
  // A lap of silence, then 1.5 s of the song.
  pass();
  for (int played = 0; played < kRingFrames + 66150; played += 735) {
    PlayFrames(output.ring, 735, &heard);
    pass();
  }
  stream.device->lost = true;
  stream.refusals = 2;
  pass();
  ASSERT_TRUE(output.recovery->Lost());
  while (output.recovery->Lost()) pass();
  EXPECT_EQ(stream.opens, 2);
  for (int played = 0; played < 44100; played += 735) {
    PlayFrames(output.ring, 735, &heard);
    pass();
  }

  const std::vector<int16_t> expected = RenderTicksPcm(RampEngine().engine(), 60);
  const size_t songSamples = heard.size() - 2 * static_cast<size_t>(kRingFrames);
  ASSERT_LE(songSamples, expected.size());
  EXPECT_EQ(std::memcmp(heard.data() + 2 * kRingFrames, expected.data(), songSamples * sizeof(int16_t)), 0);
}

}  // namespace
}  // namespace kzt::test
