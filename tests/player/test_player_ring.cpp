// The sound ring, free-space arithmetic and the split of a block that wraps
// past the ring's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "player/stream_output.h"
#include "tests/player/player_fixture.h"

namespace kzt::test {
namespace {

// Checks the ring's byte arithmetic from both sides: Play moves the cursor and reads, while Lock
// and WriteBlockToRing hand out and fill space that may wrap. Locking the whole ring yields its
// start address, which the tests keep after Unlock to inspect the memory directly. FreeFrames
// links the two sides by comparing the play cursor with a write position. The last test repeats
// this with a device buffer in place of the ring's own memory. Offsets and sizes are in bytes,
// positions in frames of 4 bytes.
uint8_t* RingBase(SoundRing& ring) {
  RingRegions whole;
  EXPECT_TRUE(ring.Lock(0, kRingBytes, &whole));
  ring.Unlock(whole);
  return static_cast<uint8_t*>(whole.first);
}

// Moves the play cursor by playing `frames` frames into a scratch buffer.
void PlayFrames(SoundRing& ring, int frames) {
  std::vector<uint8_t> scratch(static_cast<size_t>(frames) * kRingBytesPerFrame);
  ring.Play(scratch.data(), static_cast<uint32_t>(scratch.size()));
}

// The two expected parts add up to size; secondBytes is 0 when the span does not wrap.
struct LockCase {
  uint32_t offset, size, firstBytes, secondBytes;
};

TEST(PlayerSoundRing, LockSplitsOnlyWhereTheRingWraps) {
  const LockCase cases[] = {
      {0, 1200, 1200, 0},
      {352000, 1200, 800, 400},  // 300 frames at frame 88 000
      {351600, 1200, 1200, 0},   // ends exactly at the ring's end
      {0, kRingBytes, kRingBytes, 0},
      {4, kRingBytes, kRingBytes - 4, 4},
  };
  // At offset 352000 the ring of 352800 bytes has 800 left, so a lock of 1200 gives 800 there and
  // 400 at the base. A span that ends exactly at the ring's end has no second region, and its
  // pointer is null.
  for (const LockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
    SoundRing ring;
    uint8_t* base = RingBase(ring);
    RingRegions regions;
    ASSERT_TRUE(ring.Lock(c.offset, c.size, &regions));
    EXPECT_EQ(regions.first, base + c.offset);
    EXPECT_EQ(regions.firstBytes, c.firstBytes);
    EXPECT_EQ(regions.secondBytes, c.secondBytes);
    EXPECT_EQ(regions.second, c.secondBytes > 0 ? base : nullptr);
    ring.Unlock(regions);
  }
}

TEST(PlayerSoundRing, LockRefusesSpansOutsideTheRing) {
  SoundRing ring;
  RingRegions regions;
  // An offset equal to the ring's size is refused, not wrapped to 0.
  EXPECT_FALSE(ring.Lock(kRingBytes, 4, &regions));
  EXPECT_FALSE(ring.Lock(0, kRingBytes + 4, &regions));
}

TEST(PlayerSoundRing, PlayLoopsRoundTheRingAndMovesTheCursor) {
  SoundRing ring;
  auto* frames = reinterpret_cast<uint32_t*>(RingBase(ring));
  // Each frame holds its own index, so what is heard tells where it was read: heard[199] is 88199,
  // heard[200] is 0, and the cursor ends at frame 100, byte 400.
  for (uint32_t i = 0; i < kRingFrames; ++i) frames[i] = i;

  PlayFrames(ring, 88000);
  EXPECT_EQ(ring.PlayPositionBytes(), 352000u);
  std::vector<uint32_t> heard(300);
  ring.Play(heard.data(), 300 * kRingBytesPerFrame);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(heard[i], (88000 + i) % kRingFrames) << i;
  EXPECT_EQ(ring.PlayPositionBytes(), 400u);
}

struct FreeFramesCase {
  int playFrame;
  int32_t writePosition;
  int expected;
};

// The count is the play frame minus the write position, plus 88200 if negative: 0 - 88000 gives
// 200. Equal cursors mean no room, not a whole free ring. A distance above half the ring, 44100
// frames, gives 0, so 44101 yields nothing.
TEST(PlayerStreamOutput, FreeFramesCountsPlayedSpaceUpToHalfTheRing) {
  const FreeFramesCase cases[] = {
      {0, 0, 0},          {100, 0, 100},     {0, 88000, 200},   {100, 50, 50},
      {50000, 0, 0},      {44100, 0, 44100}, {44101, 0, 0},     {88199, 88199, 0},
  };
  for (const FreeFramesCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "play " << c.playFrame << " write " << c.writePosition);
    FakeStream stream;
    PlayFrames(stream.output.ring, c.playFrame);
    EXPECT_EQ(FreeFrames(stream.output, c.writePosition), c.expected);
  }
}

TEST(PlayerStreamOutput, WrappedBlockIsConvertedIntoBothRegionsInOrder) {
  SoundRing ring;
  uint8_t* base = RingBase(ring);
  std::memset(base, 0x5a, kRingBytes);
  std::vector<float> block(600);
  // The samples rise steadily from -0.4 to about 0.456, so swapped or repeated regions would not
  // match.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) / 700.0f - 0.4f;
  Engine engine;  // only its MasterVolume (254) is used
  std::vector<int16_t> expected(600);
  ConvertToPcm16(engine, block.data(), expected.data(), 600);

  WriteBlockToRing(engine, block.data(), ring, 88000, 300);

  EXPECT_EQ(std::memcmp(base + 352000, expected.data(), 800), 0) << "first region: samples 0..399";
  EXPECT_EQ(std::memcmp(base, expected.data() + 400, 400), 0) << "second region: samples 400..599";
  // The fill pattern must survive between the two regions, from the end of the wrapped part to the
  // start of the first.
  for (uint32_t i = 400; i < 352000; ++i) ASSERT_EQ(base[i], 0x5a) << "byte " << i << " overwritten";
}

// A device that keeps the samples itself (DirectSound's buffer on Windows):
// its own memory, a play cursor the test sets, and the locks it handed out.
struct FakeDeviceBuffer final : DeviceRingBuffer {
  // Splits at the ring's end as SoundRing does, and records each request. It does no range check:
  // offsetBytes must be below kRingBytes, and sizeBytes no larger than it.
  bool Lock(uint32_t offsetBytes, uint32_t sizeBytes, RingRegions* regions) override {
    locks.push_back({offsetBytes, sizeBytes});
    const uint32_t untilEnd = kRingBytes - offsetBytes;
    regions->first = memory.data() + offsetBytes;
    regions->firstBytes = std::min(sizeBytes, untilEnd);
    regions->secondBytes = sizeBytes - regions->firstBytes;
    regions->second = regions->secondBytes > 0 ? memory.data() : nullptr;
    return true;
  }
  void Unlock(const RingRegions&) override { ++unlocks; }
  uint32_t PlayPositionBytes() const override { return cursorBytes; }

  std::vector<uint8_t> memory = std::vector<uint8_t>(kRingBytes, 0x5a);
  uint32_t cursorBytes = 0;
  std::vector<std::pair<uint32_t, uint32_t>> locks;  // offset, size
  int unlocks = 0;
};

TEST(PlayerStreamOutput, ADevicesOwnBufferTakesTheLocksAndGivesThePlayCursor) {
  FakeStream stream;
  SoundRing& ring = stream.output.ring;
  FakeDeviceBuffer device;
  ring.UseDeviceBuffer(&device);

  device.cursorBytes = 400;  // frame 100
  EXPECT_EQ(FreeFrames(stream.output, 0), 100);
  device.cursorBytes = 0;
  EXPECT_EQ(FreeFrames(stream.output, 88000), 200);

  // 300 frames at frame 88 000: 1 200 bytes at byte 352 000, split 800 + 400.
  std::vector<float> block(600, 0.25f);
  std::vector<int16_t> expected(600);
  Engine engine;  // only its MasterVolume is used
  ConvertToPcm16(engine, block.data(), expected.data(), 600);
  WriteBlockToRing(engine, block.data(), ring, 88000, 300);
  // One lock covers the wrapped block, as the split comes back in the regions. The count also
  // shows that the FreeFrames calls above took no lock.
  ASSERT_EQ(device.locks.size(), 1u);
  EXPECT_EQ(device.locks[0], std::make_pair(352000u, 1200u));
  EXPECT_EQ(device.unlocks, 1);
  EXPECT_EQ(std::memcmp(device.memory.data() + 352000, expected.data(), 800), 0);
  EXPECT_EQ(std::memcmp(device.memory.data(), expected.data() + 400, 400), 0);
  // Byte 400 is the first one past the wrapped part, so it keeps the fill pattern.
  EXPECT_EQ(device.memory[400], 0x5a);

  // Let go: the ring's own memory and cursor again.
  ring.UseDeviceBuffer(nullptr);
  EXPECT_EQ(ring.PlayPositionBytes(), 0u);
  RingRegions regions;
  ASSERT_TRUE(ring.Lock(0, 4, &regions));
  EXPECT_NE(regions.first, device.memory.data());
  ring.Unlock(regions);
  // Still one lock, so the Lock above did not reach the device.
  EXPECT_EQ(device.locks.size(), 1u);
}

}  // namespace
}  // namespace kzt::test
