#include "engine/engine.h"

#include <algorithm>
#include <cstring>

#include "dsp/envelope_curves.h"
#include "dsp/random.h"
#include "dsp/wave_tables.h"
#include "engine/machine_factory.h"

namespace kzt {
namespace {

constexpr int kMixBufferFloats = 2 * kMixBufferFrames;

void ClearMixBuffers(Engine& engine, int frames) {
  const size_t floats = 2 * static_cast<size_t>(frames);
  for (float* buffer : engine.mixBuffers) std::memset(buffer, 0, floats * sizeof(float));
  std::fill(engine.inputFlags.begin(), engine.inputFlags.end(), 0);
}

bool IsProcessed(const Engine& engine, int b) {
  if (!engine.machines[b]) return false;
  const int type = engine.machineTypes[b];
  if (IsGenerator(type) && engine.startTick[b] <= engine.TickPosition &&
      engine.TickPosition <= engine.endTick[b]) {
    return true;
  }
  if (type == kStereoDelay) return true;
  return engine.inputFlags[b] != 0;
}

void RenderGraph(Engine& engine, float* out, int frames) {
  ClearMixBuffers(engine, frames);
  const int count = 2 * frames;
  const int walked = engine.MachineCount - 1;  // every entry but the master at the end
  for (int k = 0; k < walked; ++k) {
    const int b = engine.processingOrder[k];
    if (!IsProcessed(engine, b)) continue;
    const int produced = engine.machines[b]->Work(engine.mixBuffers[b], frames, 1.0f);
    if (engine.workObserver) engine.workObserver(engine.workObserverContext, b, engine.mixBuffers[b], frames);
    if (produced == 0) continue;
    if (engine.routeMuted[b]) continue;
    for (int c = 0; c < engine.ConnectionCount; ++c) {
      const Connection& connection = engine.connections[c];
      if (connection.source != b) continue;
      const float gain = static_cast<float>(connection.amount * static_cast<double>(1.0f / 255.0f));
      MixAdd(engine.mixBuffers[b], engine.mixBuffers[connection.destination], gain, count);
      engine.inputFlags[connection.destination] = 1;
    }
  }
  std::memcpy(out, engine.mixBuffers[0], static_cast<size_t>(count) * sizeof(float));
}

}  // namespace

int SetupEngine(Engine& engine, const uint8_t* module) {
  ResetRandom();
  BuildWaveTables();
  BuildEnvelopeCurves();
  BuildNoiseBuffer(0);

  engine.module = module;
  engine.BPM = module[4];
  engine.TPB = module[5];
  engine.SamplesPerTick = SamplesPerTickFor(engine.BPM, engine.TPB);
  engine.SongLength = ReadI32(module + 6);
  const int n = module[10];
  engine.MachineCount = n;
  engine.machines.clear();
  engine.machines.resize(n);
  engine.startTick.assign(n, 0);
  engine.endTick.assign(n, 0);
  engine.machineTypes = module + kHeaderSize;
  engine.processingOrder = module + kHeaderSize + n;
  engine.ConnectionCount = module[kHeaderSize + 2 * n];
  engine.connections = reinterpret_cast<const Connection*>(module + kHeaderSize + 2 * n + 1);
  engine.masterTrack = MasterTrack{};
  engine.MasterVolume = 254;
  engine.TickPosition = 0;

  size_t cursor = kHeaderSize + 2 * static_cast<size_t>(n) + 1 + 3 * static_cast<size_t>(engine.ConnectionCount);
  for (int i = 0; i < n; ++i) {
    const int type = engine.machineTypes[i];
    const uint8_t* record = module + cursor;
    if (type == kMaster) {
      const int length = ReadU16(record);
      engine.masterTrack = MasterTrack{length, record + 2, record + 2 + length, record + 2 + 2 * length};
      cursor += 2 + 3 * static_cast<size_t>(length);
    } else if (HasMachineRecord(type)) {
      engine.startTick[i] = ReadU16(record);
      engine.endTick[i] = ReadU16(record + 2);
      const int rowCount = ReadU16(record + 4);
      const uint8_t trackCount = record[6];
      engine.machines[i] = CreateMachine(static_cast<uint8_t>(type), rowCount,
                                         record + kMachineRecordHeader, trackCount);
      cursor += kMachineRecordHeader + static_cast<size_t>(rowCount) * RowLength(type, trackCount);
    }
  }
  engine.bytesRead = cursor;

  // AllocateMixBuffers: one zeroed buffer of 88 200 stereo frames per index.
  engine.mixStorage_.reset(new float[static_cast<size_t>(n) * kMixBufferFloats]());
  engine.mixBuffers.resize(n);
  for (int i = 0; i < n; ++i) engine.mixBuffers[i] = engine.mixStorage_.get() + static_cast<size_t>(i) * kMixBufferFloats;
  engine.inputFlags.assign(n, 0);
  engine.routeMuted.assign(n, 0);
  return 1;
}

void ReleaseEngine(Engine& engine) {
  engine.mixBuffers.clear();
  engine.mixStorage_.reset();
  engine.inputFlags.clear();
  engine.machines.clear();
  engine.startTick.clear();
  engine.endTick.clear();
  engine.routeMuted.clear();
}

void AdvanceTick(Engine& engine) {
  for (auto& machine : engine.machines) {
    if (machine) machine->Tick();
  }
  const MasterTrack& master = engine.masterTrack;
  if (engine.TickPosition < master.length) {
    const int k = engine.TickPosition;
    if (master.volume[k] != kNoChange) engine.MasterVolume = master.volume[k];
    if (master.tpb[k] != kNoChange) engine.TPB = master.tpb[k];
    if (master.bpm[k] != kNoChange) engine.BPM = master.bpm[k];
    engine.SamplesPerTick = SamplesPerTickFor(engine.BPM, engine.TPB);
  }
  // Held at the largest position instead of overflowing: past every window
  // and master entry (all below 65 536) nothing depends on its value.
  if (engine.TickPosition < INT32_MAX) ++engine.TickPosition;
}

void RenderBlock(Engine& engine, float* out, int frames) {
  while (frames > 0) {
    const int block = std::min(frames, kMixBufferFrames);
    RenderGraph(engine, out, block);
    out += 2 * static_cast<size_t>(block);
    frames -= block;
  }
}

void MixAdd(const float* src, float* dst, float gain, int count) {
  const double g = gain;
  for (int k = 0; k < count; ++k) {
    dst[k] = static_cast<float>(dst[k] + src[k] * g);
  }
}

void ConvertToPcm16(const Engine& engine, const float* in, int16_t* out, int count) {
  const double volume = engine.MasterVolume;
  for (int i = 0; i < count; ++i) {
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
