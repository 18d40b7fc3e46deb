#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/engine_walk.h"
#include "engine/module_reader.h"
#include "engine/threaded_walk.h"

namespace kzt {

Engine::Engine() = default;
Engine::~Engine() = default;

namespace {

constexpr int kMixBufferFloats = 2 * kMixBufferFrames;

// Every mix buffer reads as zero at the start of a block. Instead of clearing
// all of them, a buffer is cleared (or written by its first input) only when
// the block first uses it: `filled[b]` says whether buffer b holds this
// block's contents yet. A machine paired with an earlier one by the walk
// plan is worked at that one's slot, by their lockstep kernel, and routed at
// its own.
void RenderGraph(Engine& engine, float* out, int frames, const RouteMask& routes) {
  const WalkPlan& plan = EngineWalk::Plan(engine);
  std::fill(engine.inputFlags.begin(), engine.inputFlags.end(), 0);
  std::vector<uint8_t>& filled = EngineWalk::BufferFilled(engine);
  std::fill(filled.begin(), filled.end(), 0);
  const int count = 2 * frames;
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);
  const int walked = static_cast<int>(plan.order.size());
  const bool pairing = kPairedWalk && engine.pairedWork;
  std::vector<int>& workedEarly = EngineWalk::WorkedEarly(engine);
  if (pairing) std::fill(workedEarly.begin(), workedEarly.end(), -1);
  const int32_t position = engine.TickPosition;
  const auto works = [&](int b) { return plan.Works(engine, b, position, engine.inputFlags[b] != 0); };
  // Effects work in place on their inputs; the generators overwrite.
  const auto prepare = [&](int b) {
    if (!filled[b] && !plan.traits[b].overwritesBuffer) std::memset(engine.mixBuffers[b], 0, bytes);
    filled[b] = 1;
  };
  for (int k = 0; k < walked; ++k) {
    const int b = plan.order[k];
    if (!works(b)) continue;
    float* buffer = engine.mixBuffers[b];
    int produced = 0;
    const int c = pairing ? plan.pairedAt[k] : -1;
    if (pairing && workedEarly[b] >= 0) {
      produced = workedEarly[b];
    } else if (c >= 0 && works(c)) {
      prepare(b);
      prepare(c);
      if (!plan.kernelAt[k](*engine.machines[b], buffer, *engine.machines[c], engine.mixBuffers[c], frames, produced,
                            workedEarly[c])) {
        produced = engine.machines[b]->Work(buffer, frames);
      }
    } else {
      prepare(b);
      produced = engine.machines[b]->Work(buffer, frames);
    }
    if (engine.workObserver) engine.workObserver(engine.workObserverContext, b, buffer, frames);
    if (produced == 0) continue;
    if (!routes.Routes(b)) continue;
    for (const WalkPlan::Route& route : plan.routesFrom[b]) {
      const int d = route.destination;
      if (filled[d]) {
        MixAdd(buffer, engine.mixBuffers[d], route.gain, count);
      } else {
        MixInto(buffer, engine.mixBuffers[d], route.gain, count);
        filled[d] = 1;
      }
      engine.inputFlags[d] = 1;
    }
  }
  if (filled[0]) {
    std::memcpy(out, engine.mixBuffers[0], bytes);
  } else {
    std::memset(out, 0, bytes);
  }
}

}  // namespace

void EngineWalk::Replan(Engine& engine) {
  engine.threadedWalk_.reset();  // it was built for the machines being replaced
  // Every machine that draws noise advances the engine's own index.
  for (auto& machine : engine.machines) {
    if (machine) machine->UseNoise(&engine.NoiseIndex);
  }
  engine.plan_ = std::make_unique<WalkPlan>(PlanWalk(engine, engine.pairKinds_));
}

int SetupEngine(Engine& engine, const uint8_t* module, const MachineRegistry& machines) {
  engine.threadedWalk_.reset();  // it knows the machines about to be replaced
  const ModuleHeader header = ReadModuleHeader(module, SIZE_MAX);
  engine.module = module;
  engine.BPM = header.bpm;
  engine.TPB = header.tpb;
  engine.SamplesPerTick = SamplesPerTickFor(engine.BPM, engine.TPB);
  engine.SongLength = header.songLength;
  const int n = header.machineCount;
  engine.MachineCount = n;
  engine.machines.clear();
  engine.machines.resize(n);
  // Fresh zeroed vectors rather than assign(n, 0): the same contents, and
  // the compact build then needs no fill-assign code for them.
  engine.startTick = std::vector<int32_t>(n);
  engine.endTick = std::vector<int32_t>(n);
  engine.machineTypes = header.types;
  engine.processingOrder = header.order;
  engine.ConnectionCount = header.connectionCount;
  engine.connections = reinterpret_cast<const Connection*>(header.connections);
  engine.masterTrack = MasterTrack{};
  engine.MasterVolume = 254;
  engine.TickPosition = 0;
  engine.NoiseIndex = 0;

  for (const MachineRecord& record : ReadRecords(module)) {
    if (record.type == kMaster) {
      const int length = record.rowCount;
      engine.masterTrack = MasterTrack{length, record.pattern, record.pattern + length, record.pattern + 2 * length};
    } else if (record.HasRecord()) {
      const int i = record.index;
      engine.startTick[i] = record.startTick;
      engine.endTick[i] = record.endTick;
      engine.machines[i] = machines.create(static_cast<uint8_t>(record.type), record.rowCount, record.pattern,
                                           static_cast<uint8_t>(record.trackCount));
    }
  }

  // The mix buffers: one zeroed buffer of 88 200 stereo frames per index.
  // Mapped zero pages: only the part of each buffer that the blocks use
  // becomes resident.
  engine.mixStorage_ = ZeroedFloats(static_cast<size_t>(n) * kMixBufferFloats);
  engine.mixBuffers.resize(n);
  for (int i = 0; i < n; ++i) engine.mixBuffers[i] = engine.mixStorage_.data() + static_cast<size_t>(i) * kMixBufferFloats;
  engine.inputFlags = std::vector<int32_t>(n);
  engine.bufferFilled_ = std::vector<uint8_t>(n);
  if constexpr (kPairedWalk) engine.workedEarly_.assign(n, -1);
  engine.pairKinds_ = machines.pairKinds;
  EngineWalk::Replan(engine);
  return 1;
}

void InstallMachine(Engine& engine, int index, std::unique_ptr<Machine> machine) {
  engine.machines[index] = std::move(machine);
  EngineWalk::Replan(engine);
}

void ReleaseEngine(Engine& engine) {
  engine.threadedWalk_.reset();
  engine.mixBuffers.clear();
  engine.mixStorage_ = ZeroedFloats();
  engine.inputFlags.clear();
  engine.machines.clear();
  engine.startTick.clear();
  engine.endTick.clear();
  engine.plan_.reset();
  engine.bufferFilled_.clear();
  engine.workedEarly_.clear();
}

void AdvanceTick(Engine& engine) {
  for (auto& machine : engine.machines) {
    if (machine) machine->Tick();
  }
  AdvanceMasterTrack(engine);
}

void AdvanceMasterTrack(Engine& engine) {
  const MasterTrack& master = engine.masterTrack;
  if (engine.TickPosition < master.length) {
    const int k = engine.TickPosition;
    if (master.volume[k] != kNoChange) engine.MasterVolume = master.volume[k];
    const Tempo tempo = ApplyMasterEntry(Tempo{engine.BPM, engine.TPB, engine.SamplesPerTick}, master.tpb[k], master.bpm[k]);
    engine.BPM = tempo.bpm;
    engine.TPB = tempo.tpb;
    engine.SamplesPerTick = tempo.samplesPerTick;
  }
  // Held at the largest position instead of overflowing: past every window
  // and master entry (all below 65 536) nothing depends on its value.
  if (engine.TickPosition < INT32_MAX) ++engine.TickPosition;
}

Tempo ApplyMasterEntry(const Tempo& tempo, uint8_t tpbEntry, uint8_t bpmEntry) {
  Tempo next = tempo;
  if (tpbEntry != kNoChange) next.tpb = tpbEntry;
  if (bpmEntry != kNoChange) next.bpm = bpmEntry;
  next.samplesPerTick = SamplesPerTickFor(next.bpm, next.tpb);
  return next;
}

namespace {

// The tempo walk from the engine's current position: visit(samplesPerTick,
// count) for each of the next `ticks` ticks, with one call for all the ticks
// past the master track's end, where the tempo holds.
template <typename Visit>
void VisitTickFrames(const Engine& engine, int64_t ticks, Visit&& visit) {
  Tempo tempo{engine.BPM, engine.TPB, engine.SamplesPerTick};
  const MasterTrack& master = engine.masterTrack;
  for (int64_t i = 0; i < ticks; ++i) {
    const int64_t position = engine.TickPosition + i;
    if (position >= master.length) {
      visit(tempo.samplesPerTick, ticks - i);
      return;
    }
    tempo = ApplyMasterEntry(tempo, master.tpb[position], master.bpm[position]);
    visit(tempo.samplesPerTick, int64_t{1});
  }
}

}  // namespace

uint64_t CountFrames(const Engine& engine, int64_t ticks) {
  uint64_t total = 0;
  VisitTickFrames(engine, ticks, [&](int frames, int64_t count) {
    total += static_cast<uint64_t>(frames) * static_cast<uint64_t>(count);
  });
  return total;
}

int LongestTickFrames(const Engine& engine, int64_t ticks) {
  int longest = 0;
  VisitTickFrames(engine, ticks, [&](int frames, int64_t) { longest = std::max(longest, frames); });
  return longest;
}

void RenderBlock(Engine& engine, float* out, int frames, const RouteMask& routes) {
  while (frames > 0) {
    const int block = std::min(frames, kMixBufferFrames);
    if (ThreadedWalk* threads = EngineWalk::Threads(engine)) {
      RenderThreadedBlock(*threads, engine, out, block, routes);
    } else {
      RenderGraph(engine, out, block, routes);
    }
    out += 2 * static_cast<size_t>(block);
    frames -= block;
  }
}

void MixAdd(const float* src, float* dst, float gain, int count) {
  const double g = gain;
  int k = 0;
#if defined(__SSE2__)
  // A gain of 1 (connection amount 255) leaves the source as the product, and
  // the double sum of two floats rounded once to float is their float sum:
  // 53 bits are at least 2 x 24 + 2, so the two roundings agree.
  if (gain == 1.0f) {
    for (; k + 4 <= count; k += 4) {
      _mm_storeu_ps(dst + k, _mm_add_ps(_mm_loadu_ps(dst + k), _mm_loadu_ps(src + k)));
    }
  }
  // Two lanes at a time, each doing the scalar operations exactly: widen,
  // multiply and add in double, round once to float.
  const __m128d gg = _mm_set1_pd(g);
  for (; k + 2 <= count; k += 2) {
    const __m128d s = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src + k))));
    const __m128d d = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(dst + k))));
    const __m128 r = _mm_cvtpd_ps(_mm_add_pd(d, _mm_mul_pd(s, gg)));
    _mm_store_sd(reinterpret_cast<double*>(dst + k), _mm_castps_pd(r));
  }
#endif
  for (; k < count; ++k) {
    dst[k] = static_cast<float>(dst[k] + src[k] * g);
  }
}

void MixInto(const float* src, float* dst, float gain, int count) {
  const double g = gain;
  int k = 0;
#if defined(__SSE2__)
  // The double product of two floats is exact, so rounding it once gives the
  // float product; adding it to 0 changes only a zero product (a zero source
  // sample, as the gain is neither 0 nor subnormal), which becomes +0.
  if (std::isnormal(gain)) {
    const __m128 gg = _mm_set1_ps(gain);
    const __m128 zero = _mm_setzero_ps();
    const __m128 signBit = _mm_set1_ps(-0.0f);
    for (; k + 4 <= count; k += 4) {
      const __m128 s = _mm_loadu_ps(src + k);
      const __m128 zeroSigns = _mm_and_ps(_mm_cmpeq_ps(s, zero), signBit);
      _mm_storeu_ps(dst + k, _mm_andnot_ps(zeroSigns, _mm_mul_ps(s, gg)));
    }
  }
#endif
  for (; k < count; ++k) {
    const double zero = 0.0;  // +0 + (-0) is +0, as in a cleared buffer
    dst[k] = static_cast<float>(zero + src[k] * g);
  }
}

void ConvertToPcm16(const Engine& engine, const float* in, int16_t* out, int count) {
  ConvertToPcm16(engine.MasterVolume, in, out, count);
}

void ConvertToPcm16(uint8_t masterVolume, const float* in, int16_t* out, int count) {
  const double volume = masterVolume;
  int i = 0;
#if defined(__SSE2__)
  // Four samples at a time, each lane forming the scalar product. NaN becomes
  // 0, and clipping to -32768..32767 before truncating gives what the
  // scalar range tests give.
  const __m128d volumes = _mm_set1_pd(volume);
  const __m128d scale = _mm_set1_pd(127.0);
  const __m128d lowest = _mm_set1_pd(-32768.0);
  const __m128d highest = _mm_set1_pd(32767.0);
  const auto truncated = [&](__m128d pair) {
    const __m128d v = _mm_mul_pd(_mm_mul_pd(volumes, pair), scale);
    const __m128d number = _mm_and_pd(v, _mm_cmpord_pd(v, v));
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(number, lowest), highest));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(in + i);
    const __m128i four = _mm_unpacklo_epi64(truncated(_mm_cvtps_pd(x)), truncated(_mm_cvtps_pd(_mm_movehl_ps(x, x))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four, four));
  }
#endif
  for (; i < count; ++i) {
    const double v = (volume * in[i]) * 127;
    int16_t sample;
    if (v >= 32768.0) {
      sample = 32767;
    } else if (v <= -32769.0) {
      sample = -32768;
    } else if (v == v) {
      sample = static_cast<int16_t>(static_cast<int>(v));
    } else {
      sample = 0;  // NaN
    }
    out[i] = sample;
  }
}

}  // namespace kzt
