/*
 * Lines the recording up with the song by the first frame that sounds in each, then compares the
 * two in place. Three passes share that alignment: one counts the leading equal frames, one looks
 * for silence where the song sounds, and one compares fixed blocks and searches the song nearby
 * for those that differ. An inserted silence can therefore show up twice, as a silent run and as a
 * shift of the blocks after it.
 */
#include "tests/player/recording_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dsp/constants.h"

namespace kzt::test {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr size_t kFrameBytes = 2 * sizeof(int16_t);
// How far from its place a block is looked for in the song (0.5 s).
constexpr size_t kSearchFrames = 22050;

bool SilentFrame(const int16_t* frame) { return frame[0] == 0 && frame[1] == 0; }

size_t FirstSoundFrame(const std::vector<int16_t>& samples) {
  for (size_t frame = 0; 2 * frame + 1 < samples.size(); ++frame) {
    if (!SilentFrame(&samples[2 * frame])) return frame;
  }
  return kNone;
}

// One past the last frame that sounds, or 0 when none does; counting down to 1 keeps the unsigned
// index from wrapping.
size_t EndOfSoundFrame(const std::vector<int16_t>& samples) {
  for (size_t frame = samples.size() / 2; frame > 0; --frame) {
    if (!SilentFrame(&samples[2 * (frame - 1)])) return frame;
  }
  return 0;
}

std::string SongTime(size_t frame) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / kSampleRate);
  return text;
}

// Offset (in frames, relative to `at`) at which the song holds `block`,
// nearest first; kNone when it holds it nowhere within kSearchFrames.
size_t FindNearby(const int16_t* song, size_t songFrames, size_t at, const int16_t* block, long* shift) {
  // Distance 0 is left out because the caller has already compared the block in place. At equal
  // distance the earlier position wins.
  for (size_t distance = 1; distance <= kSearchFrames; ++distance) {
    for (const long sign : {-1L, 1L}) {
      const long candidate = static_cast<long>(at) + sign * static_cast<long>(distance);
      if (candidate < 0 || static_cast<size_t>(candidate) + kCheckBlockFrames > songFrames) continue;
      if (std::memcmp(song + 2 * candidate, block, kCheckBlockFrames * kFrameBytes) == 0) {
        *shift = sign * static_cast<long>(distance);
        return static_cast<size_t>(candidate);
      }
    }
  }
  return kNone;
}

}  // namespace

RecordingCheck CheckRecording(const std::vector<int16_t>& recording, const std::vector<int16_t>& song,
                              size_t tailFrames) {
  RecordingCheck check;
  const size_t recordingSound = FirstSoundFrame(recording);
  const size_t songSound = FirstSoundFrame(song);
  if (recordingSound == kNone || songSound == kNone || recordingSound < songSound) return check;
  check.songFound = true;
  // With sound first at frame 10000 in the recording and 200 in the song, song frame 0 lies at
  // 9800. The check above keeps this from going below zero.
  check.songStartFrame = recordingSound - songSound;

  const size_t soundEnd = EndOfSoundFrame(recording) - check.songStartFrame;
  // The test avoids unsigned wraparound when the sound is shorter than the tail, and the song's
  // length keeps reads of `played` in bounds.
  const size_t compared = std::min(soundEnd > tailFrames ? soundEnd - tailFrames : 0, song.size() / 2);
  check.comparedFrames = compared;
  const int16_t* heard = recording.data() + 2 * check.songStartFrame;
  const int16_t* played = song.data();

  size_t equal = 0;
  while (equal < compared && std::memcmp(heard + 2 * equal, played + 2 * equal, kFrameBytes) == 0) ++equal;
  check.equalPrefixFrames = equal;

  // Silence where the song has sound.
  for (size_t frame = 0; frame < compared;) {
    if (!SilentFrame(heard + 2 * frame)) {
      ++frame;
      continue;
    }
    size_t end = frame;
    while (end < compared && SilentFrame(heard + 2 * end)) ++end;
    bool songSilent = true;
    for (size_t f = frame; f < end && songSilent; ++f) songSilent = SilentFrame(played + 2 * f);
    // Silence counts only if the song sounds somewhere in the same stretch, so the song's own
    // rests pass.
    if (end - frame >= kMinGapFrames && !songSilent) {
      check.faults.push_back("gap: " + std::to_string(end - frame) + " silent frames at " + SongTime(frame));
    }
    frame = end;
  }

  // Blocks that differ: in place, or the song's frames from somewhere else.
  size_t differing = 0;
  long lastShift = 0;
  for (size_t block = 0; block + kCheckBlockFrames <= compared; block += kCheckBlockFrames) {
    const int16_t* got = heard + 2 * block;
    if (std::memcmp(got, played + 2 * block, kCheckBlockFrames * kFrameBytes) == 0) {
      differing = 0;
      lastShift = 0;
      continue;
    }
    differing += kCheckBlockFrames;
    check.longestDifferingFrames = std::max(check.longestDifferingFrames, differing);
    long shift = 0;
    // If 500 frames were lost, the block at b matches the song at b + 500, a positive shift and
    // thus a skip. Later blocks with the same shift add nothing, while a block that matches in
    // place resets it. Shifts are measured from the block's own place, so losing another 200
    // frames is reported as 700. A block found nowhere only lengthens the differing stretch.
    if (FindNearby(played, song.size() / 2, block, got, &shift) != kNone && shift != lastShift) {
      check.faults.push_back((shift > 0 ? "skip: " : "gap: ") + std::to_string(shift > 0 ? shift : -shift) +
                             " frames " + (shift > 0 ? "missing" : "repeated or inserted") + " before " +
                             SongTime(block));
      lastShift = shift;
    }
  }
  return check;
}

}  // namespace kzt::test
