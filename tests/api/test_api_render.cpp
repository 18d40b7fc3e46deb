// Rendering through the C library gives the module tool's bytes, however the
// caller slices the frames, for any number of engines at once, after seeks,
// and with solo and mute.
#include <algorithm>
#include <vector>

#include "tests/api/api_fixture.h"

namespace kzt::apitest {
namespace {

// Renders songs through the C library and compares the samples with a reference, either the tool's
// output or another engine driven differently. Samples are interleaved stereo, so a vector holds
// two values per frame and a frame position is doubled before it indexes one. An engine keeps its
// position between calls: RenderInChunks goes on from wherever the last render or seek left it.
// Comparisons from the song's start therefore use fresh engines, while the seek checks reuse one.
constexpr int kTicks = 700;  // about 35 seconds of the shipped song

// Renders from the engine's current position and moves it on by `frames`. The last chunk is cut to
// what is left: 5000 frames in chunks of 37 are 135 full chunks and one of 5. `chunk` must not be
// 0, or the loop never ends.
std::vector<int16_t> RenderInChunks(kzt_engine* engine, size_t frames, size_t chunk) {
  std::vector<int16_t> samples(2 * frames);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(chunk, frames - done);
    EXPECT_EQ(kzt_render_s16(engine, samples.data() + 2 * done, n), n);
    done += n;
  }
  return samples;
}

TEST(ApiRender, AnyChunkSizeGivesTheToolsBytes) {
  const std::vector<int16_t> reference = ToolRender(ShippedModulePath(), "--ticks " + std::to_string(kTicks));
  const size_t frames = reference.size() / 2;
  for (size_t chunk : {size_t{1}, size_t{37}, size_t{441}, size_t{4410}}) {
    EnginePtr engine = OpenModuleFile(ShippedModulePath());
    EXPECT_EQ(static_cast<int64_t>(frames), kzt_tick_frame(engine.get(), kTicks));
    EXPECT_TRUE(RenderInChunks(engine.get(), frames, chunk) == reference) << "chunks of " << chunk << " frames";
    EXPECT_EQ(kzt_position(engine.get()), static_cast<int64_t>(frames));
  }
}

TEST(ApiRender, FloatsAreTheSixteenBitSamplesBeforeConversion) {
  EnginePtr pcm = OpenModuleFile(ShippedModulePath());
  EnginePtr floats = OpenModuleFile(ShippedModulePath());
  const size_t frames = 44100;
  const std::vector<int16_t> expected = RenderInChunks(pcm.get(), frames, 1000);
  std::vector<float> samples(2 * frames);
  ASSERT_EQ(kzt_render_f32(floats.get(), samples.data(), frames), frames);
  for (size_t i = 0; i < samples.size(); ++i) {
    // A float of 0.5 becomes 16384, and 1.0 becomes 32768, which the clamp brings down to 32767,
    // the largest 16-bit value. The tolerance of 1 leaves room for how the conversion rounds.
    const double scaled = std::clamp(static_cast<double>(samples[i]) * 32768.0, -32768.0, 32767.0);
    ASSERT_NEAR(scaled, expected[i], 1.0) << "sample " << i;
  }
}

TEST(ApiRender, WholeSongIntoMemoryWithProgress) {
  const std::vector<int16_t> reference = ToolRender(ShippedModulePath(), "");
  EnginePtr engine = OpenModuleFile(ShippedModulePath());
  kzt_song_info info{};
  ASSERT_EQ(kzt_get_song_info(engine.get(), &info), KZT_OK);
  ASSERT_EQ(static_cast<size_t>(2 * info.song_frames), reference.size());
  std::vector<int16_t> song(2 * static_cast<size_t>(info.song_frames));
  // `last` starts at 0, so the first report must already be above 0, and a repeated or falling
  // count clears `ordered` for good.
  struct Progress {
    int64_t last = 0, calls = 0;
    bool ordered = true;
  } progress;
  // A lambda without captures converts to the C function pointer, so its state travels through
  // `user`. Returning 0 lets the render go on; the `stop` callback below returns 1 to end it.
  const kzt_progress_fn track = [](void* user, int64_t done, int64_t total) {
    auto* p = static_cast<Progress*>(user);
    p->ordered = p->ordered && done > p->last && done <= total;
    p->last = done;
    ++p->calls;
    return 0;
  };
  ASSERT_EQ(kzt_render_song(engine.get(), song.data(), song.size() / 2, track, &progress), KZT_OK);
  EXPECT_TRUE(song == reference);
  EXPECT_TRUE(progress.ordered);
  EXPECT_EQ(progress.last, info.song_frames);
  EXPECT_EQ(progress.calls, info.song_ticks);
  // Too small a buffer, and a callback that stops the job.
  EXPECT_EQ(kzt_render_song(engine.get(), song.data(), song.size() / 2 - 1, nullptr, nullptr), KZT_ERROR_ARGUMENT);
  const kzt_progress_fn stop = [](void*, int64_t, int64_t) { return 1; };
  EXPECT_EQ(kzt_render_song(engine.get(), song.data(), song.size() / 2, stop, nullptr), KZT_ERROR_STOPPED);

  // After the song, seeks anywhere are from kept states and still exact.
  for (int64_t tick : {int64_t{4000}, int64_t{0}, int64_t{2500}, info.song_ticks - 40}) {
    ASSERT_EQ(kzt_seek_tick(engine.get(), tick), KZT_OK);
    const int64_t at = kzt_tick_frame(engine.get(), tick);
    const std::vector<int16_t> part = RenderInChunks(engine.get(), 20000, 441);
    const auto from = reference.begin() + 2 * at;
    // Limits the comparison to what the reference still holds, since a start near the song's end
    // may leave fewer than the 40000 samples of `part`.
    const size_t compared = std::min(part.size(), static_cast<size_t>(reference.end() - from));
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + compared, from)) << "after a seek to tick " << tick;
  }
}

TEST(ApiRender, SeeksGiveWhatARenderFromTheStartGives) {
  const std::vector<int16_t> reference = ToolRender(ShippedModulePath(), "--ticks " + std::to_string(kTicks));
  EnginePtr engine = OpenModuleFile(ShippedModulePath());
  kzt_song_info info{};
  kzt_get_song_info(engine.get(), &info);
  struct Seek {
    const char* what;
    int64_t tick;  // the tick the seek lands on
    int (*go)(kzt_engine*, int64_t);
    // In the unit that `go` takes. For kzt_seek_bar it is a bar, so with 32 ticks per bar an
    // argument of 5 lands on tick 160.
    int64_t argument;
  };
  // The rows run in order on one engine, so each later seek starts 5000 frames after the previous
  // landing point. Reordering them changes which seeks go forward and which go back.
  const Seek seeks[] = {
      {"forward to a tick", 333, kzt_seek_tick, 333},
      {"back to a tick", 20, kzt_seek_tick, 20},
      {"to a bar", 5 * info.ticks_per_bar, kzt_seek_bar, 5},
      {"to the start", 0, kzt_seek_tick, 0},
      {"forward past a kept state", 650, kzt_seek_tick, 650},
  };
  for (const Seek& seek : seeks) {
    ASSERT_EQ(seek.go(engine.get(), seek.argument), KZT_OK) << seek.what;
    const int64_t at = kzt_tick_frame(engine.get(), seek.tick);
    EXPECT_EQ(kzt_position(engine.get()), at) << seek.what;
    const std::vector<int16_t> part = RenderInChunks(engine.get(), 5000, 37);
    // std::equal gets no end for the reference, which must therefore reach 5000 frames past the
    // furthest seek. Tick 650 leaves 50 of the 700 ticks for that.
    EXPECT_TRUE(std::equal(part.begin(), part.end(), reference.begin() + 2 * at)) << seek.what;
  }
  EXPECT_EQ(kzt_seek_tick(engine.get(), -1), KZT_ERROR_ARGUMENT);
  // Seeking mid-way through a partly handed-out tick and preparing for
  // seeks keep the position.
  RenderInChunks(engine.get(), 1234, 1234);
  const int64_t before = kzt_position(engine.get());
  ASSERT_EQ(kzt_prepare_seeking(engine.get(), nullptr, nullptr), KZT_OK);
  EXPECT_EQ(kzt_position(engine.get()), before);
  const std::vector<int16_t> part = RenderInChunks(engine.get(), 3000, 441);
  // The 3000 frames after the preparation must continue from `before`, so the sound state has to
  // be back in place as well as the position number.
  EXPECT_TRUE(std::equal(part.begin(), part.end(), reference.begin() + 2 * before));
}

TEST(ApiRender, EnginesInterleavedSoundAsEachAlone) {
  const std::string song = SourcePath("examples/drum_machine.song");
  const size_t frames = 3 * 44100;
  EnginePtr aloneA = OpenModuleFile(ShippedModulePath());
  EnginePtr aloneB = OpenSongFile(song);
  const std::vector<int16_t> expectedA = RenderInChunks(aloneA.get(), frames, 4410);
  const std::vector<int16_t> expectedB = RenderInChunks(aloneB.get(), frames, 4410);
  EnginePtr a = OpenModuleFile(ShippedModulePath());
  EnginePtr b = OpenSongFile(song);
  std::vector<int16_t> gotA(2 * frames), gotB(2 * frames);
  size_t doneA = 0, doneB = 0;
  for (size_t step = 0; doneA < frames || doneB < frames; ++step) {
    // A alternates 441 and 37 frames, while B takes 1 frame at every third step and 1000
    // otherwise. B finishes first; its count is then 0 and its calls ask for no frames while A
    // goes on.
    const size_t nA = std::min<size_t>(step % 2 ? 37 : 441, frames - doneA);
    const size_t nB = std::min<size_t>(step % 3 ? 1000 : 1, frames - doneB);
    kzt_render_s16(a.get(), gotA.data() + 2 * doneA, nA);
    kzt_render_s16(b.get(), gotB.data() + 2 * doneB, nB);
    doneA += nA;
    doneB += nB;
  }
  EXPECT_TRUE(gotA == expectedA);
  EXPECT_TRUE(gotB == expectedB);
}

TEST(ApiRender, SoloAndMuteAsTheTool) {
  const std::string song = SourcePath("examples/mono_lead.song");
  struct Case {
    const char* args;
    const char* mute;
    const char* solo;
  };
  const Case cases[] = {
      {"--mute lead", "lead", nullptr}, {"--solo pad", nullptr, "pad"}, {"--mute echo --solo lead", "echo", "lead"}};
  for (const Case& c : cases) {
    const std::vector<int16_t> reference = ToolRender(song, std::string("--ticks 200 ") + c.args);
    EnginePtr engine = OpenSongFile(song);
    if (c.mute != nullptr) {
      ASSERT_EQ(kzt_set_mute(engine.get(), kzt_find_machine(engine.get(), c.mute), 1), KZT_OK);
    }
    if (c.solo != nullptr) {
      ASSERT_EQ(kzt_set_solo(engine.get(), kzt_find_machine(engine.get(), c.solo), 1), KZT_OK);
    }
    EXPECT_TRUE(RenderInChunks(engine.get(), reference.size() / 2, 441) == reference) << c.args;
  }
  EnginePtr engine = OpenSongFile(song);
  EXPECT_EQ(kzt_set_mute(engine.get(), 99, 1), KZT_ERROR_ARGUMENT);
  EXPECT_EQ(kzt_find_machine(engine.get(), "nobody"), -1);
}

}  // namespace
}  // namespace kzt::apitest
