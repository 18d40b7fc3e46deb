// Bad module bytes, bad song text and bad arguments give status codes and
// messages, never a crash (the suite also runs under the sanitizers).
#include <random>
#include <vector>

#include "engine/module_builder.h"
#include "engine/module_format.h"
#include "tests/api/api_fixture.h"

namespace kzt::apitest {
namespace {

// Opens `bytes`; an accepted module must render.
void OpenAndPlay(const std::vector<uint8_t>& bytes, const char* what, size_t at) {
  kzt_engine* engine = nullptr;
  kzt_error error{};
  // Set to -1 rather than left zeroed, so the comparison with status below shows whether the call
  // filled the field in, on success too.
  error.code = -1;
  const int status = kzt_open_module(bytes.data(), bytes.size(), &engine, &error);
  // Damage can leave a module that still opens, so both results pass. A failed ASSERT leaves only
  // this helper, and the caller's loop goes on to the next input.
  ASSERT_TRUE(status == KZT_OK || status == KZT_ERROR_MODULE) << what << " " << at << ": " << status;
  EXPECT_EQ(error.code, status) << what << " " << at;
  if (status != KZT_OK) {
    EXPECT_EQ(engine, nullptr);
    EXPECT_NE(error.message[0], '\0') << what << " " << at;
    return;
  }
  // Two samples per frame: 500 frames fill the array exactly, and even a damaged module that opens
  // must deliver them all.
  int16_t samples[2 * 500];
  EXPECT_EQ(kzt_render_s16(engine, samples, 500), 500u) << what << " " << at;
  kzt_close(engine);
}

// A small module that uses every part of the format: a master track with
// tempo entries, a synth with notes, a drum, a delay and the routes.
std::vector<uint8_t> SmallModule() {
  ModuleBuilder builder(120, 8, 16);
  builder.AddMaster({200, kNoChange}, {kNoChange, 6}, {kNoChange, 140});
  const int synth = builder.AddMachine(kMonoSynth, 16, 0, 0, 12);
  const int drum = builder.AddMachine(kDrumSynth, 8);
  const int delay = builder.AddMachine(kStereoDelay, 1, 0, 0, 65535, 60);
  builder.SetByte(synth, 0, ByteIndex(kMonoSynth, "note"), 65);
  builder.SetByte(synth, 4, ByteIndex(kMonoSynth, "note"), kNoChange);
  builder.SetByte(drum, 0, ByteIndex(kDrumSynth, "tone"), 200);
  // Connect takes the indices AddMachine returned. The synth reaches machine 0 through the delay,
  // the drum directly.
  builder.Connect(synth, delay, 200);
  builder.Connect(delay, 0, 255);
  builder.Connect(drum, 0, 180);
  return builder.Build();
}

TEST(ApiBadInput, DamagedModulesGiveErrorCodes) {
  const std::vector<uint8_t> module = SmallModule();
  kzt_engine* whole = nullptr;
  // Without this check, a module refused even when undamaged would let every case below pass
  // without testing anything.
  ASSERT_EQ(kzt_open_module(module.data(), module.size(), &whole, nullptr), KZT_OK);
  kzt_close(whole);
  // Starts at length 0, where data() may be null; OpenAndPlay does not accept the argument error
  // even then.
  for (size_t length = 0; length < module.size(); ++length) {
    OpenAndPlay(std::vector<uint8_t>(module.begin(), module.begin() + length), "truncated to", length);
  }
  for (size_t at = 0; at < module.size(); ++at) {
    // The lowest bit, the highest bit and all bits: a byte of 65 becomes 64, 193 or 190.
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> flipped = module;
      flipped[at] ^= mask;
      OpenAndPlay(flipped, "flipped at", at);
    }
  }
  // The fixed seed gives the same buffers on every run, so a reported index can be reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> noise(random() % 600);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    // The fourth byte copied is the literal's terminating zero; the size check keeps the copy
    // inside short buffers.
    if (i % 2 == 0 && noise.size() >= 4) std::copy_n("KZD", 4, noise.begin());  // past the signature
    OpenAndPlay(noise, "random", static_cast<size_t>(i));
  }
}

TEST(ApiBadInput, ErrorsSayWhatAndWhere) {
  kzt_engine* engine = nullptr;
  kzt_error error{};
  const uint8_t notAModule[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(kzt_open_module(notAModule, sizeof notAModule, &engine, &error), KZT_ERROR_MODULE);
  EXPECT_EQ(error.offset, 0u);
  EXPECT_EQ(engine, nullptr);
  const char song[] = "song bpm=120 tpb=8 bar=16 length=4\nmachine lead NoSuchSynth\n";
  EXPECT_EQ(kzt_open_song(song, sizeof song - 1, &engine, &error), KZT_ERROR_SONG);
  EXPECT_EQ(error.line, 2);
  EXPECT_GT(error.column, 0);
  EXPECT_NE(std::string(error.message).find("2:"), std::string::npos) << error.message;
  // Null pointers, with and without a place for the error.
  EXPECT_EQ(kzt_open_module(nullptr, 10, &engine, &error), KZT_ERROR_ARGUMENT);
  // These bytes alone would give KZT_ERROR_MODULE, so this result shows that the missing engine
  // pointer takes precedence.
  EXPECT_EQ(kzt_open_module(notAModule, sizeof notAModule, nullptr, nullptr), KZT_ERROR_ARGUMENT);
  EXPECT_EQ(kzt_open_song(nullptr, 3, &engine, nullptr), KZT_ERROR_ARGUMENT);
  // Calls that return a count have no status to give, so a null engine shows as 0.
  EXPECT_EQ(kzt_render_s16(nullptr, nullptr, 10), 0u);
  EXPECT_EQ(kzt_get_song_info(nullptr, nullptr), KZT_ERROR_ARGUMENT);
  EXPECT_EQ(kzt_events(nullptr, 0, 100, KZT_EVENTS_ALL, nullptr, 0), 0u);
  EXPECT_EQ(kzt_seek_tick(nullptr, 0), KZT_ERROR_ARGUMENT);
  kzt_close(nullptr);
  EXPECT_STREQ(kzt_status_text(KZT_ERROR_MODULE), "the module is invalid");
  EXPECT_STREQ(kzt_version(), "1.0.0");
}

}  // namespace
}  // namespace kzt::apitest
