#pragma once
// A replaced song in `kzt play` (after a save). The new song is set up at the
// playing song's last snapshot before the first tick at which the two differ
// and fast-forwarded in slices between the writes of the old one, towards a
// tick that starts just after the play cursor, which moves on while the old
// song plays. Once it has reached such a tick, the ring is rewritten from
// there, the new song fading in over the old one's first frames of that
// tick, and the new song plays on.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/play_fast_forward.h"
#include "tools/play_lead.h"

namespace kzt::tool {

class SongReplacement {
 public:
  // Fast-forwards render on `renderThreads` threads and keep snapshots every
  // `snapshotSpacingFrames` song frames (0: none).
  SongReplacement(int renderThreads, int64_t snapshotSpacingFrames)
      : renderThreads_(renderThreads), snapshotSpacingFrames_(snapshotSpacingFrames) {}

  // From any thread: replace the playing song by `module`, with `routes` as
  // its route mask. A later request supersedes one not yet switched to.
  void Request(std::vector<uint8_t> module, const RouteMask& routes);

  // Writer thread: takes up the latest request and fast-forwards the new
  // song for a slice. True, with the tick to switch at in `at`, when it
  // stands before a tick that is still far enough ahead of the cursor, whose
  // mark is at least `deviceFrames` (what the device may be copying out of
  // the ring) plus a slack ahead of it and before `endTick`.
  bool Prepare(const PlayingSong& playing, PlayLead& lead, int64_t deviceFrames, int64_t endTick, float* block,
               TickMark* at);
  // Rewrites the ring from `at` with the new song's first frames of that
  // tick, faded in over the old song's, staged in `lead`, and makes the new
  // song the playing one.
  void Switch(PlayingSong& playing, PlayLead& lead, const TickMark& at, float* block);

  // True while a new song is being fast-forwarded.
  bool Pending() const { return current_ != nullptr; }

 private:
  struct Song {
    std::vector<uint8_t> module;
    RouteMask routes;
    SideEngine side;
    int64_t sameUntil = 0;  // the first tick at which it differs from the playing song
    Snapshots snapshots;    // of this song, taken while it was fast-forwarded
  };

  int renderThreads_;
  int64_t snapshotSpacingFrames_;
  std::unique_ptr<Song> current_;  // writer thread only
  std::mutex requestLock_;
  std::unique_ptr<Song> request_;
};

}  // namespace kzt::tool
