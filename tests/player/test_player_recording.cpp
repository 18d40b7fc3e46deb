// The recording check that judges the real sound server test: each fault of
// a live stream, made by hand in a recording of a signal with distinct
// frames, must be found, and the differences that are by design must not be
// taken for one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/constants.h"
#include "tests/player/recording_check.h"

namespace kzt::test {
namespace {

constexpr size_t kSongFrames = 3 * kSampleRate;
constexpr size_t kLeadFrames = 5000;   // silence recorded before the player starts
constexpr size_t kTailFrames = 4410;   // left out at the end of the sound
constexpr size_t kFaultFrame = 66150;  // 1.5 s into the song

// A song that starts with 100 silent frames and never repeats a block.
std::vector<int16_t> DistinctSong() {
  std::vector<int16_t> song(2 * kSongFrames, 0);
  uint32_t state = 12345;
  for (size_t i = 200; i < song.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    song[i] = static_cast<int16_t>((state >> 16) | 1);  // never 0
  }
  return song;
}

using Samples = std::vector<int16_t>;

TEST(RecordingCheck, FindsGapsAndSkipsButNotDifferencesInPlace) {
  const Samples song = DistinctSong();
  const auto at = [](Samples& s, size_t songFrame) { return s.begin() + 2 * (kLeadFrames + songFrame); };
  struct Case {
    const char* name;
    std::function<void(Samples&)> change;
    bool faulty;
    size_t equalPrefix;
  };
  const Case cases[] = {
      {"clean", [](Samples&) {}, false, kSongFrames - kTailFrames},
      {"silence inserted", [&](Samples& s) { s.insert(at(s, kFaultFrame), 2 * 2000, 0); }, true, kFaultFrame},
      {"silence over the song", [&](Samples& s) { std::fill(at(s, kFaultFrame), at(s, kFaultFrame + 64), 0); },
       true, kFaultFrame},
      {"frames lost", [&](Samples& s) { s.erase(at(s, kFaultFrame), at(s, kFaultFrame + 300)); }, true,
       kFaultFrame},
      {"frames repeated", [&](Samples& s) {
         const Samples again(at(s, kFaultFrame - 500), at(s, kFaultFrame));
         s.insert(at(s, kFaultFrame), again.begin(), again.end());
       }, true, kFaultFrame},
      {"a stretch differing in place", [&](Samples& s) {
         for (auto it = at(s, kFaultFrame); it != at(s, kFaultFrame + 3000); ++it) *it = static_cast<int16_t>(*it ^ 4);
       }, false, kFaultFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Samples recording(2 * kLeadFrames, 0);
    recording.insert(recording.end(), song.begin(), song.end());
    recording.insert(recording.end(), 2 * 20000, 0);  // silence after the stop
    c.change(recording);
    const RecordingCheck check = CheckRecording(recording, song, kTailFrames);
    ASSERT_TRUE(check.songFound);
    EXPECT_EQ(check.songStartFrame, kLeadFrames);
    EXPECT_EQ(check.equalPrefixFrames, c.equalPrefix);
    EXPECT_EQ(!check.faults.empty(), c.faulty) << (check.faults.empty() ? "" : check.faults[0]);
  }
}

TEST(RecordingCheck, ARecordingWithoutTheSongsStartIsNotTakenForIt) {
  const Samples song = DistinctSong();
  EXPECT_FALSE(CheckRecording(Samples(2 * kSampleRate, 0), song, kTailFrames).songFound);
  // The song's first sound recorded earlier than the song could have it.
  Samples early(song.begin() + 2 * 100, song.end());
  EXPECT_FALSE(CheckRecording(early, song, kTailFrames).songFound);
}

}  // namespace
}  // namespace kzt::test
