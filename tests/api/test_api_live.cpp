// Live playback through SDL's disk driver, which writes what it plays to a
// file in real time: the file holds the song's bytes, and the frame the
// library says is heard lies within the device buffer just written.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/api/api_fixture.h"

namespace kzt::apitest {
namespace {

constexpr int64_t kDeviceBufferFrames = 8192;  // what the sound layer asks SDL for
// Scheduling on a busy machine: the suite runs two tests at a time, and the
// sanitizer build slows every thread; 25 ms was seen to be too tight there.
constexpr int64_t kSlackFrames = 44100 * 100 / 1000;

int64_t FileFrames(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size / 4 : 0;
}

TEST(ApiLive, HeardPositionFollowsTheWrittenSamples) {
  const std::string out = ProcessTempFile("kzt_api_live.raw");
  std::remove(out.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  EnginePtr engine = OpenModuleFile(ShippedModulePath());
  ASSERT_EQ(kzt_seek_bar(engine.get(), 8), KZT_OK);
  const int64_t start = kzt_position(engine.get());
  kzt_live* live = nullptr;
  kzt_error error{};
  ASSERT_EQ(kzt_live_start(engine.get(), &live, &error), KZT_OK) << error.message;

  int64_t last = start, checked = 0, beats = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    const int64_t before = FileFrames(out);
    const int64_t heard = kzt_live_position(live) - start;
    const int64_t after = FileFrames(out);
    EXPECT_GE(heard + start, last) << "the heard frame went back";
    last = heard + start;
    if (before > 0) {
      EXPECT_GE(heard, before - kDeviceBufferFrames - kSlackFrames);
      EXPECT_LE(heard, after + kSlackFrames);
      ++checked;
    }
    struct Beats {
      int64_t count = 0, latest = 0;
    } seen;
    const kzt_event_fn onBeat = [](void* user, const kzt_event* e) {
      auto* b = static_cast<Beats*>(user);
      ++b->count;
      b->latest = e->frame;
    };
    kzt_live_poll(live, KZT_EVENT_MASK(KZT_EVENT_BEAT), onBeat, &seen);
    EXPECT_LE(seen.latest, kzt_live_position(live));
    beats += seen.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(checked, 20);
  // 146.25 beats a minute: three or four in 1.5 s, less the buffer's latency.
  EXPECT_GE(beats, 2);

  // Paused, the device plays silence and the heard frame stands still.
  ASSERT_EQ(kzt_live_pause(live, 1), KZT_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const int64_t paused = kzt_live_position(live);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(kzt_live_position(live), paused);
  ASSERT_EQ(kzt_live_pause(live, 0), KZT_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_GT(kzt_live_position(live), paused);
  kzt_live_stop(live);

  // Up to the pause the file holds the song from bar 8 exactly.
  const std::vector<uint8_t> played = ReadFile(out);
  std::remove(out.c_str());
  EnginePtr reference = OpenModuleFile(ShippedModulePath());
  kzt_seek_bar(reference.get(), 8);
  const size_t frames = static_cast<size_t>(paused - start);
  ASSERT_GE(played.size() / 4, frames);
  std::vector<int16_t> expected(2 * frames);
  kzt_render_s16(reference.get(), expected.data(), frames);
  EXPECT_EQ(std::memcmp(played.data(), expected.data(), 4 * frames), 0);
}

}  // namespace
}  // namespace kzt::apitest
