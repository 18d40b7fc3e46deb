#pragma once
// The writer behind `kzt play`. It renders the song a whole tick at a time
// (one RenderBlock per tick, split only at the mix buffers' capacity, like
// `kzt render`), so every sample heard is the sample the WAV export holds,
// and keeps about a second of it ahead of the sound ring's play cursor.
// Starting at a later tick fast-forwards a fresh engine from tick 0 by
// rendering without output. A looped range is recorded on its first pass and
// replayed from the recording, so every pass is the first one's bytes and
// the seam has no gap. Pause stops the device (the cursor stands still,
// nothing already written is lost); a jump fast-forwards again and rewrites
// the ring from the cursor on. A replaced song (after a save) is set up and
// fast-forwarded in slices between the writes of the old one, until it has
// reached a tick that starts just after the play cursor; the ring is
// rewritten from there, the new song fading in over the old one's first
// frames of that tick.
//
// Every fast-forward and the playing song leave snapshots of the engine
// about every ten seconds of song (a fast-forward that someone waits for
// only every forty seconds until its last thirty, as each copy costs about
// as much as rendering a second of song). A later fast-forward (a jump, a restart,
// a loop seam) starts from the last snapshot before its target instead of
// tick 0, and so does a replaced song, from the last snapshot before the
// first tick at which it differs from the playing one: an edit near the
// play position is heard after rendering a few seconds of song at most.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_snapshot.h"
#include "player/stream_output.h"

namespace kzt::tool {

// Frames kept written ahead of the play cursor.
inline constexpr int64_t kPlayLeadFrames = kSampleRate;

struct PlayRange {
  int64_t fromTick = 0;
  int64_t toTick = 0;  // exclusive
  bool loop = false;
};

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
  void Replace(std::vector<uint8_t> module, const RouteMask& routes);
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
  struct TickMark {
    int64_t streamFrame;  // frames played by the device before this tick sounds
    int64_t tick;
    int64_t songFrame;    // frames of the song before this tick
  };

  void Run();
  void UpdatePlayed();
  void FastForwardTo(int64_t tick);
  void Jump(int64_t tick);
  bool NextChunk();
  bool WriteStaged();
  void Mark(const TickMark& mark);
  bool TickAhead(int64_t margin, TickMark* found);
  bool PrepareReplacement();
  void SwitchToReplacement(const TickMark& at);
  void ResetRecording();

  // An engine between two ticks, with the song frames before that tick.
  struct Snapshot {
    int64_t tick = 0;
    int64_t songFrame = 0;
    EngineSnapshot state;
  };
  // The snapshots of one song, in tick order.
  struct Snapshots {
    std::vector<Snapshot> kept;
    int64_t spacingFrames = 0;  // song frames between two snapshots; 0: none
    int64_t lastFrame = 0;      // song frames before the last one taken (or the start)
    // Takes a snapshot of `engine`, standing before `tick`, when the last
    // one is `stretch` spacings behind or more.
    void Consider(const Engine& engine, int64_t tick, int64_t songFrame, int stretch = 1);
    // The last snapshot at or before `tick`, or null.
    const Snapshot* Before(int64_t tick) const;
  };

  // A replacement song being fast-forwarded on this thread between writes of
  // the playing one.
  struct Replacement {
    std::vector<uint8_t> module;
    RouteMask routes;
    std::unique_ptr<Engine> engine;
    int64_t nextTick = 0;
    int64_t songFrame = 0;
    int64_t sameUntil = 0;  // the first tick at which it differs from the playing song
    Snapshots snapshots;    // of this song, taken while it was fast-forwarded
  };
  std::unique_ptr<Replacement> replacement_;
  // The range's start for the next loop seam, when the loop is not recorded.
  std::unique_ptr<Replacement> seam_;
  void PrepareSeamEngine();
  bool TakeSeamEngine();
  void DropSeamEngine();
  void StartRecordingAt(int64_t tick);
  // Sets `engine` up for `module` at the last snapshot at or before `tick`
  // (or at tick 0) and for fast-forward on every render thread; fills in the
  // tick it stands before and the song frames before it.
  void SetUpForFastForward(Engine& engine, const std::vector<uint8_t>& module, const Snapshots& snapshots,
                           int64_t tick, int64_t* nextTick, int64_t* songFrame);
  std::mutex replaceLock_;
  std::unique_ptr<Replacement> replaceRequest_;
  std::atomic<int> switches_{0};

  StreamOutput& output_;
  std::vector<uint8_t> module_;
  RouteMask routes_;
  PlayRange range_;
  int renderThreads_;
  int64_t snapshotSpacingFrames_;

  // Writer thread only.
  Snapshots snapshots_;  // of the playing song
  std::unique_ptr<Engine> engine_;
  int64_t nextTick_ = 0;      // index of the next tick to begin
  int32_t tickFramesLeft_ = 0;
  int64_t songFrame_ = 0;     // song frames rendered so far
  std::unique_ptr<float[]> block_;
  std::vector<int16_t> staged_;  // converted frames not yet in the ring
  size_t stagedOffset_ = 0;      // in frames
  int64_t written_ = 0;          // stream frames written into the ring
  uint32_t lastCursor_ = 0;
  bool deviceRunning_ = false;
  // The loop's first pass: its samples and tick marks (stream frames counted
  // from the pass's start).
  bool recording_ = false;
  bool replaying_ = false;
  std::vector<int16_t> recording_pcm_;
  std::vector<TickMark> recordingMarks_;
  size_t replayFrame_ = 0;
  size_t replayMark_ = 0;

  std::atomic<int64_t> played_{0};  // stream frames played by the device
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

  std::mutex marksLock_;
  std::deque<TickMark> marks_;  // ticks written to the ring, oldest first
  std::thread thread_;
};

}  // namespace kzt::tool
