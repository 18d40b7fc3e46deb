#include "tools/play_replacement.h"

#include <algorithm>

#include "engine/engine_snapshot.h"
#include "engine/module_format.h"

namespace kzt::tool {
namespace {

// Frames over which the old song fades into its replacement.
constexpr int kCrossfadeFrames = 441;
// How far after the play cursor a replacement may take over: past the
// device's buffer (a callback may be copying that much out of the ring at
// that moment) by this much, chosen before the last slice of fast-forward,
// and by at least a tenth of it when the ring is rewritten.
constexpr int64_t kSwitchSlackFrames = 4410;

// Fades from `old` into `pcm` (both interleaved stereo) over their first
// `frames` frames.
void FadeIn(const int16_t* old, int16_t* pcm, int frames) {
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int from = old[2 * i + c], to = pcm[2 * i + c];
      pcm[2 * i + c] = static_cast<int16_t>(from + (to - from) * i / frames);
    }
  }
}

}  // namespace

void SongReplacement::Request(std::vector<uint8_t> module, const RouteMask& routes) {
  auto request = std::make_unique<Song>();
  request->module = std::move(module);
  request->routes = routes;
  std::lock_guard<std::mutex> hold(requestLock_);
  request_ = std::move(request);
}

bool SongReplacement::Prepare(const PlayingSong& playing, PlayLead& lead, int64_t deviceFrames, int64_t endTick,
                              float* block, TickMark* at) {
  {
    std::lock_guard<std::mutex> hold(requestLock_);
    if (request_) current_ = std::move(request_);
  }
  if (!current_) return false;
  Song& next = *current_;
  // The new song takes over at a tick a little after the play cursor, so the
  // change is heard as soon as it is ready.
  if (!lead.TickAhead(deviceFrames + kSwitchSlackFrames, kCrossfadeFrames, at)) return false;
  if (at->tick >= endTick) return false;
  if (next.side.engine && next.side.nextTick > at->tick) next.side.Release();  // the playing song jumped back
  if (!next.side.engine) {
    // The playing song's snapshots up to the first difference are the new
    // song's too.
    next.sameUntil = FirstDifferingTick(playing.module.data(), next.module.data());
    next.side.SetUp(next.module, playing.snapshots, std::min(next.sameUntil, at->tick), renderThreads_);
    next.snapshots.spacingFrames = snapshotSpacingFrames_;
    next.snapshots.lastFrame = next.side.songFrame;
  }
  if (!next.side.Advance(at->tick, next.routes, block, &next.snapshots)) return false;
  // The fast-forward took time: take the tick only if it is still ahead.
  TickMark still{};
  return lead.TickAhead(deviceFrames + kSwitchSlackFrames / 10, kCrossfadeFrames, &still) && still.tick <= at->tick;
}

void SongReplacement::Switch(PlayingSong& playing, PlayLead& lead, const TickMark& at, float* block) {
  Song& next = *current_;
  std::vector<int16_t> old(2 * static_cast<size_t>(kCrossfadeFrames));
  lead.CopyWritten(at.streamFrame, old.data(), kCrossfadeFrames);

  playing.Install(std::move(next.side.engine), next.routes);
  const int n = playing.ticks->Render(block, kMixBufferFrames);
  std::vector<int16_t>& staged = lead.Stage();
  staged.resize(2 * static_cast<size_t>(n));
  ConvertToPcm16(*playing.engine, block, staged.data(), 2 * n);
  FadeIn(old.data(), staged.data(), std::min(kCrossfadeFrames, n));
  lead.RewriteFrom(TickMark{at.streamFrame, at.tick, next.side.songFrame});

  playing.snapshots.Merge(next.sameUntil, next.snapshots);
  playing.module.swap(next.module);
  playing.songFrame = next.side.songFrame + n;
  playing.nextTick = at.tick + 1;
  current_.reset();
}

}  // namespace kzt::tool
