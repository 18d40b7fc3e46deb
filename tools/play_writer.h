#pragma once
// The writer behind `kzt play`. It renders the song a whole tick at a time
// (one RenderBlock per tick, split only at the mix buffers' capacity, like
// `kzt render`), so every sample heard is the sample the WAV export holds,
// and keeps about a second of it ahead of the sound ring's play cursor
// (play_lead.h). Starting at a later tick fast-forwards a fresh engine by
// rendering without output, from the last snapshot before that tick
// (play_fast_forward.h, play_snapshots.h). A looped range is recorded on its
// first pass and replayed (play_loop_seam.h). Pause stops the device (the
// cursor stands still, nothing already written is lost); a jump
// fast-forwards again and rewrites the ring from the cursor on. A device
// that goes away is reopened (DeviceRecovery) with everything written kept,
// so the song goes on from the cursor once it plays again. A replaced
// song (after a save) takes over a little after the play cursor, fading in
// (play_replacement.h).
//
// Every fast-forward and the playing song leave snapshots of the engine
// about every ten seconds of song (a fast-forward that someone waits for
// only every forty seconds until its last thirty, as each copy costs about
// as much as rendering a second of song). A later fast-forward (a jump, a
// restart, a loop seam) starts from the last snapshot before its target
// instead of tick 0, and so does a replaced song, from the last snapshot
// before the first tick at which it differs from the playing one: an edit
// near the play position is heard after rendering a few seconds of song at
// most.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "player/device_control.h"
#include "player/stream_output.h"
#include "tools/play_fast_forward.h"
#include "tools/play_lead.h"
#include "tools/play_loop_seam.h"
#include "tools/play_replacement.h"
#include "tools/play_snapshots.h"

namespace kzt::tool {

class PlayWriter {
 public:
  // `routes` is the song's route mask (mute and solo). Fast-forwards render
  // each block on `renderThreads` threads. Snapshots are taken every
  // `snapshotSpacingFrames` song frames; 0 takes none.
  PlayWriter(StreamOutput& output, std::vector<uint8_t> module, const RouteMask& routes, PlayRange range,
             int renderThreads, int64_t snapshotSpacingFrames = kDefaultSnapshotSpacingFrames);

  // Song frames between two snapshots by default: a fast-forward from the
  // last one before a position renders at most this much song. A snapshot of
  // the shipped song holds about 4.5 MB, nearly all of it the delay lines
  // (the pattern rows are shared).
  static constexpr int64_t kDefaultSnapshotSpacingFrames = 10 * kSampleRate;
  ~PlayWriter();
  PlayWriter(const PlayWriter&) = delete;
  PlayWriter& operator=(const PlayWriter&) = delete;

  // Starts the writer thread: it sets up the engine and fast-forwards it to
  // the range's start while the caller opens the sound device; once
  // DeviceOpened is called it writes the first frames and starts playback.
  void Start();
  // The output's device is open: playback may start.
  void DeviceOpened() { deviceOpened_.store(true, std::memory_order_release); }
  // Stops the thread and the device; safe to call more than once.
  void Stop();

  // Requests from the console thread, carried out by the writer.
  void SetPaused(bool paused) { pauseRequested_.store(paused, std::memory_order_release); }
  void JumpTo(int64_t tick) { jumpRequest_.store(tick, std::memory_order_release); }
  // Replaces the song at the tick being rendered; `routes` is the new song's
  // route mask. A later replacement supersedes one not yet switched to.
  void Replace(std::vector<uint8_t> module, const RouteMask& routes) { replacement_.Request(std::move(module), routes); }
  // Replacements switched to so far.
  int Switches() const { return switches_.load(std::memory_order_acquire); }

  struct Heard {
    int64_t tick = 0;       // the tick at the play cursor
    int64_t songFrame = 0;  // frames of the song before the play cursor
    bool paused = false;
  };
  Heard Position();
  // True once a range without loop has been played to its end.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // True while the sound device is lost and being reopened; `failedTries`
  // reopens have failed since it was lost.
  bool DeviceLost(int* failedTries = nullptr) const;
  // True when playback could not start; the reason is in PlaybackError.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  const std::string& PlaybackError() const { return playbackError_; }

  // When the phases of the start and of each switch to a saved song ended,
  // for `kzt play --timing`. Read after Stop.
  using Clock = std::chrono::steady_clock;
  struct Timings {
    Clock::time_point engineSetUp;      // tables built, machines created
    Clock::time_point fastForwarded;    // the engine stands at the range's start
    Clock::time_point deviceStarted;    // the first frames written, the device started
    Clock::time_point firstFramesTaken; // the device has taken frames from the ring
    int64_t fastForwardTicks = 0;
    struct Switch {
      Clock::time_point switched;  // the ring rewritten from the switch's tick on
      Clock::time_point taken;     // the device has taken that tick's first frame
    };
    std::vector<Switch> switches;
  };
  const Timings& TimingsAfterStop() const { return timings_; }

 private:
  void Run();
  void UpdatePlayed();
  void FastForwardTo(int64_t tick);
  void Jump(int64_t tick);
  bool NextChunk();
  // Fast-forwards a replacement for a slice and switches to it once ready.
  bool SwitchWhenReady();

  StreamOutput& output_;
  PlayRange range_;
  int renderThreads_;

  // Writer thread only.
  PlayingSong song_;
  PlayLead lead_;
  LoopSeam seam_;
  SongReplacement replacement_;
  DeviceControl& device_;  // the output's, replaced when a lost device is reopened
  std::unique_ptr<float[]> block_;

  std::atomic<int> switches_{0};
  std::atomic<bool> pauseRequested_{false};
  std::atomic<int64_t> jumpRequest_{-1};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> paused_{false};
  std::string playbackError_;

  std::atomic<bool> deviceOpened_{false};
  Timings timings_;                // writer thread only until Stop
  int64_t switchFrame_ = -1;       // stream frame of the last switch until the device took it
  bool firstFramesTaken_ = false;
  std::thread thread_;
};

}  // namespace kzt::tool
