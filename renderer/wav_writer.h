#pragma once
// The offline render loop that writes a song as a WAV file, shared by the
// renderer and kzt render.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine.h"
#include "platform/atomic_output.h"
#include "renderer/wav_header.h"

namespace kzt {

// Renders `ticks` ticks of a freshly set-up engine as a WAV file into
// `output`: the header, then per tick AdvanceTick and RenderBlock calls of at
// most `blockFrames` frames (0: one block per tick), converted to 16 bits.
// The tick driver chooses the path: on several threads (SetRenderThreads)
// whole ticks overlap, the next tick's machines running while this tick is
// written.
// `onProgress` is called with each new progress value q = 60 * i / ticks
// after tick i is written. `routes` says whose outputs are routed on. Returns
// false with `error` set on a write failure or when the data would not fit a
// WAV file.
// `onSamples`, when given, sees every block's interleaved 16-bit samples in
// order, as they are written (on a worker thread when rendering on several).
using SampleObserver = std::function<void(const int16_t* samples, int frames)>;
bool RenderWav(Engine& engine, AtomicOutput& output, int64_t ticks, int blockFrames,
               const std::function<void(int)>& onProgress, std::string* error,
               const RouteMask& routes = RouteMask(), const SampleObserver& onSamples = {});

}  // namespace kzt
