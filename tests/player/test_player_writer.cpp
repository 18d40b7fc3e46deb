// The writer: its passes against a play cursor moved by the test, and the
// thread's start and stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "data/embedded_module.h"
#include "machines/registry.h"
#include "player/console_clock.h"
#include "player/stream_output.h"
#include "player/thread_sleep.h"
#include "tests/player/player_fixture.h"

namespace kzt::test {
namespace {

// Samples of `ticks` ticks of a fresh RampEngine, rendered by the plain
// driver loop: what the ring must carry, in order.
std::vector<int16_t> ReferencePcm(int ticks) {
  RampEngine reference;
  return RenderTicksPcm(reference.engine(), ticks);
}

// StopWriterThread, ending the whole test program if it does not return:
// a stop that waits for a word nobody will write again would hang forever.
void StopWithin(StreamOutput& output, int seconds) {
  std::atomic<bool> stopped{false};
  std::thread watchdog([&] {
    for (int waited = 0; !stopped.load() && waited < seconds * 100; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!stopped.load()) {
      std::fprintf(stderr, "StopWriterThread did not return within %d s\n", seconds);
      std::_Exit(1);
    }
  });
  StopWriterThread(output);
  stopped = true;
  watchdog.join();
}

TEST(PlayerStreamOutput, FirstPassBeginsTheFirstTickWithoutRendering) {
  Engine engine;
  SetupEngine(engine, kEmbeddedModule, MachineClasses());
  FakeStream stream;
  StreamOutput& output = stream.output;
  output.engine = &engine;
  std::vector<uint8_t> scratch(1000 * kRingBytesPerFrame);
  output.ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));  // room for 1 000 frames

  EXPECT_EQ(WriterPass(output), 0);
  EXPECT_EQ(engine.TickPosition, 1);
  EXPECT_EQ(output.TickFramesLeft, 2261);
  EXPECT_EQ(output.FrameCounter.load(), -88200);
  EXPECT_EQ(output.WritePosition.load(), 0);
  ReleaseEngine(engine);
}

TEST(PlayerStreamOutput, BlockAtTheRingEndWrapsToTheStart) {
  RampEngine ramp;
  FakeStream stream;
  StreamOutput& output = stream.output;
  output.engine = &ramp.engine();
  output.WritePosition = 88000;
  WriterPass(output);  // begins the first tick
  std::vector<uint8_t> scratch(100 * kRingBytesPerFrame);
  output.ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));  // cursor at frame 100

  EXPECT_EQ(WriterPass(output), 300);
  EXPECT_EQ(output.WritePosition.load(), 100);
  EXPECT_EQ(output.FrameCounter.load(), -88200 + 300);
  EXPECT_EQ(output.TickFramesLeft, 2261 - 300);

  const std::vector<int16_t> expected = ReferencePcm(1);
  RingRegions whole;
  ASSERT_TRUE(output.ring.Lock(0, kRingBytes, &whole));
  const auto* ring = static_cast<const int16_t*>(whole.first);
  EXPECT_EQ(std::memcmp(ring + 2 * 88000, expected.data(), 200 * 4), 0);
  EXPECT_EQ(std::memcmp(ring, expected.data() + 2 * 200, 100 * 4), 0);
  output.ring.Unlock(whole);
}

// The test plays the device: it takes chunks from the ring and lets the
// writer fill what was played, as the callback and the writer thread do.
TEST(PlayerStreamOutput, DeviceHearsOneLapOfSilenceThenTheSongInOrder) {
  RampEngine ramp;
  FakeStream stream;
  StreamOutput& output = stream.output;
  output.engine = &ramp.engine();
  WriterPass(output);

  const int chunkFrames[] = {512, 1000, 37, 2261, 4096};
  std::vector<int16_t> heard;
  size_t chunkIndex = 0;
  auto playAndRefill = [&](int frames) {
    std::vector<int16_t> chunk(2 * static_cast<size_t>(frames));
    output.ring.Play(chunk.data(), static_cast<uint32_t>(frames) * kRingBytesPerFrame);
    heard.insert(heard.end(), chunk.begin(), chunk.end());
    while (FreeFrames(output, output.WritePosition) > 0) WriterPass(output);
  };
  auto playUntil = [&](int totalFrames) {
    while (static_cast<int>(heard.size() / 2) < totalFrames) {
      const int left = totalFrames - static_cast<int>(heard.size() / 2);
      playAndRefill(std::min(chunkFrames[chunkIndex++ % 5], left));
    }
  };

  playUntil(kRingFrames);
  EXPECT_EQ(output.FrameCounter.load(), 0) << "one lap written";
  EXPECT_EQ(output.WritePosition.load(), 0);
  playUntil(3 * kRingFrames);
  EXPECT_EQ(SongFrameAtPlayCursor(output), 2 * kRingFrames);

  for (size_t i = 0; i < 2 * static_cast<size_t>(kRingFrames); ++i) ASSERT_EQ(heard[i], 0) << "sample " << i;
  const std::vector<int16_t> expected = ReferencePcm(2 * kRingFrames / 2261 + 1);
  ASSERT_TRUE(std::equal(heard.begin() + 2 * kRingFrames, heard.end(), expected.begin()))
      << "the second and third laps are not the song's first four seconds";

  // Each block lies inside one tick and every finished tick is whole.
  std::vector<int> framesPerTick(static_cast<size_t>(ramp.machine->ticks) + 1, 0);
  for (size_t b = 0; b < ramp.machine->blockTicks.size(); ++b) {
    framesPerTick[static_cast<size_t>(ramp.machine->blockTicks[b])] += ramp.machine->blockFrames[b];
  }
  for (int tick = 1; tick < ramp.machine->ticks; ++tick) ASSERT_EQ(framesPerTick[tick], 2261) << "tick " << tick;
}

TEST(PlayerStreamOutput, StopRequestedBeforeTheFirstPassStillPlaysOnePass) {
  RampEngine ramp;
  FakeStream stream;
  StreamOutput& output = stream.output;
  output.StopState = kStopRequested;

  StartWriterThread(output, ramp.engine());
  StopWithin(output, 60);

  EXPECT_EQ(output.StopState.load(), kStopped);
  EXPECT_EQ(stream.device->starts, 1);
  EXPECT_EQ(stream.device->stops, 1);
  EXPECT_EQ(ramp.machine->ticks, 1);
  EXPECT_EQ(output.TickFramesLeft, 2261);
  EXPECT_TRUE(output.playbackError.empty());
}

TEST(PlayerStreamOutput, PlaybackThatCannotStartReportsStoppedWithoutRendering) {
  RampEngine ramp;
  FakeStream stream;
  StreamOutput& output = stream.output;
  stream.device->startSucceeds = false;

  StartWriterThread(output, ramp.engine());
  // The writer gives up on its own; the stop that follows must not wait for
  // a word it will never write again.
  for (int waited = 0; output.StopState.load() != kStopped && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(output.StopState.load(), kStopped);
  StopWithin(output, 60);

  EXPECT_EQ(output.StopState.load(), kStopped);
  EXPECT_EQ(output.playbackError, "the test refused playback");
  EXPECT_EQ(ramp.machine->ticks, 0);
  EXPECT_EQ(stream.device->stops, 0);
}

// The loops' sleep wakes on the system timer's ticks: never earlier than
// asked, and a loop of 3 ms sleeps wakes at most 64 times a second.
TEST(PlayerThreadSleep, WakesOnTheTimerTicksAndNeverEarly) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point before = Clock::now();
  SleepMs(3);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(3));
  SleepMs(1);  // on a tick now
  const Clock::time_point start = Clock::now();
  constexpr int kPasses = 16;
  for (int i = 0; i < kPasses; ++i) SleepMs(kWriterSleepMs);
  EXPECT_GE(Clock::now() - start, (kPasses - 1) * kTimerPeriod);
}

}  // namespace
}  // namespace kzt::test
