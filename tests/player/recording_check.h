#pragma once
// Compares a recording of what the player played (16-bit stereo frames, with
// silence before and after) against the song as the renderer wrote it, and
// finds the faults of a live stream: gaps (silence inserted), skips (frames
// lost) and a start that is not the song's first frame.
//
// The live writer renders blocks whose lengths depend on timing, and a few
// sounds depend on where a block begins, so after a while short stretches may
// differ in place from the one-block-per-tick render. Those stretches match
// the song nowhere nearby; a block that matches the song at another offset
// betrays a gap or a skip before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzt::test {

inline constexpr size_t kCheckBlockFrames = 441;  // 10 ms
// Runs of silent frames at least this long count as gaps (0.7 ms; the song
// itself never has one where the recording is compared, else it is skipped).
inline constexpr size_t kMinGapFrames = 32;

struct RecordingCheck {
  bool songFound = false;        // the recording has sound, starting at the song's first sound
  size_t songStartFrame = 0;     // recording frame that holds song frame 0
  size_t comparedFrames = 0;     // song frames compared, from frame 0
  size_t equalPrefixFrames = 0;  // leading song frames recorded byte for byte
  std::vector<std::string> faults;  // each gap and skip, with its place in the song
  size_t longestDifferingFrames = 0;  // longest stretch of blocks differing in place
};

// `recording` and `song` are interleaved left/right samples. The last
// `tailFrames` of sound in the recording are left out of the comparison (the
// player may be stopped in the middle of a device buffer).
RecordingCheck CheckRecording(const std::vector<int16_t>& recording, const std::vector<int16_t>& song,
                              size_t tailFrames);

}  // namespace kzt::test
