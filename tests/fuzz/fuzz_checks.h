#pragma once
// The properties the fuzz targets check, shared with the normal test suite,
// which replays every committed corpus file through them. Each check returns
// an empty string when the property holds, else what went wrong.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "machines/registry.h"
#include "engine/module_format.h"
#include "engine/module_reader.h"
#include "engine/module_validate.h"
#include "song/compiler.h"
#include "song/decompiler.h"

namespace kzt::fuzz {

// Ticks rendered per module, and the frames rendered of each tick after the
// first: enough to apply 64 rows to every machine and run each block path,
// small enough that an input takes milliseconds.
inline constexpr int kFuzzTicks = 64;
inline constexpr int kFuzzFramesPerTick = 1024;
// Modules with more machines are validated but not rendered: their mix
// buffers alone (705 600 bytes per machine) would make each run slow, and the
// engine treats every index alike.
inline constexpr int kFuzzMaxRenderedMachines = 64;
// Compiled songs larger than this are checked for validity only.
inline constexpr size_t kFuzzMaxRoundTripBytes = 256 * 1024;

// A small deterministic generator seeded from the input, so that the block
// sizes vary between inputs but a finding always replays the same way.
class InputRandom {
 public:
  InputRandom(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    state_ = h | 1;
  }
  uint32_t Next() {  // xorshift64*
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint32_t>((state_ * 2685821657736338717ull) >> 32);
  }
  // A block size: mostly small and odd-sized, sometimes everything left.
  int BlockSize(int left) {
    const uint32_t r = Next();
    switch (r % 4) {
      case 0: return std::min(left, 1 + static_cast<int>((r >> 8) % 16));
      case 1: return std::min(left, 1 + static_cast<int>((r >> 8) % 700));
      case 2: return std::min(left, 1 + static_cast<int>((r >> 8) % kMixBufferFrames));
      default: return left;
    }
  }

 private:
  uint64_t state_;
};

// Validation of any bytes; when they form a valid module, engine set-up,
// up to 64 ticks rendered in blocks of varied sizes, 16-bit conversion and
// release. The engine must read exactly the bytes the validator accepted.
inline std::string CheckModuleRender(const uint8_t* data, size_t size) {
  if (!ValidateModule(data, size).empty()) return "";
  if (data[10] > kFuzzMaxRenderedMachines) return "";
  const std::vector<uint8_t> module(data, data + size);  // the engine keeps pointers into it
  InputRandom random(data, size);
  static std::vector<float> block(2 * static_cast<size_t>(kMixBufferFrames));
  static std::vector<int16_t> pcm(2 * static_cast<size_t>(kMixBufferFrames));

  Engine engine;
  SetupEngine(engine, module.data(), MachineClasses());
  std::string problem;
  if (const size_t bytesRead = ReadRecords(data, size).back().End(); bytesRead != size) {
    problem = "the reader walked " + std::to_string(bytesRead) + " bytes of a valid module of " +
              std::to_string(size);
  }
  // The first tick is sometimes rendered whole, up to the mix-buffer capacity.
  const bool wholeFirstTick = (random.Next() & 1) != 0;
  for (int tick = 0; problem.empty() && tick < kFuzzTicks; ++tick) {
    AdvanceTick(engine);
    if (engine.SamplesPerTick < 1 || engine.SamplesPerTick > kMixBufferFrames) {
      problem = "tick " + std::to_string(tick) + " has " + std::to_string(engine.SamplesPerTick) + " frames";
      break;
    }
    int left = (tick == 0 && wholeFirstTick) ? engine.SamplesPerTick
                                             : std::min(engine.SamplesPerTick, kFuzzFramesPerTick);
    while (left > 0) {
      const int frames = random.BlockSize(left);
      RenderBlock(engine, block.data(), frames);
      ConvertToPcm16(engine, block.data(), pcm.data(), 2 * frames);
      left -= frames;
    }
  }
  ReleaseEngine(engine);
  return problem;
}

// Any text through the song compiler. A song that compiles must give a valid
// module with a name for every machine, and the song written back for that
// module must compile to the same bytes.
inline std::string CheckSongCompile(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  if (!song::CompileSong(text, &compiled, &errors)) {
    if (errors.empty()) return "the compiler failed without a message";
    for (const song::Diagnostic& error : errors) {
      if (error.message.empty() || error.where.line < 1 || error.where.column < 1) {
        return "a message without text or place: line " + std::to_string(error.where.line) + " column " +
               std::to_string(error.where.column) + " '" + error.message + "'";
      }
    }
    return "";
  }
  const std::vector<uint8_t>& module = compiled.module;
  const std::vector<ModuleProblem> problems = ValidateModule(module.data(), module.size());
  if (!problems.empty()) {
    return "the compiled module is invalid: offset " + std::to_string(problems[0].offset) + ": " +
           problems[0].message;
  }
  if (compiled.machineNames.size() != module[10]) {
    return std::to_string(compiled.machineNames.size()) + " names for " + std::to_string(module[10]) + " machines";
  }
  // A few lines can ask for 65 535 rows on every machine; the round trip of
  // such a module is the decompile target's business.
  if (module.size() > kFuzzMaxRoundTripBytes) return "";
  const std::string written = song::DecompileModule(module.data(), module.size());
  song::CompiledSong again;
  errors.clear();
  if (!song::CompileSong(written, &again, &errors)) {
    return "the decompiled song does not compile: " +
           (errors.empty() ? std::string("no message") : song::FormatDiagnostic("song", errors[0]));
  }
  if (again.module != module) return "the decompiled song compiles to other bytes";
  return "";
}

// Any bytes that form a valid module: decompiled, then compiled again, they
// must give back exactly the same bytes.
inline std::string CheckDecompileRoundTrip(const uint8_t* data, size_t size) {
  if (!ValidateModule(data, size).empty()) return "";
  const std::string written = song::DecompileModule(data, size);
  song::CompiledSong compiled;
  std::vector<song::Diagnostic> errors;
  if (!song::CompileSong(written, &compiled, &errors)) {
    return "the decompiled song does not compile: " +
           (errors.empty() ? std::string("no message") : song::FormatDiagnostic("song", errors[0]));
  }
  const std::vector<uint8_t>& module = compiled.module;
  if (module.size() != size) {
    return "the round trip gives " + std::to_string(module.size()) + " bytes instead of " + std::to_string(size);
  }
  for (size_t i = 0; i < size; ++i) {
    if (module[i] != data[i]) {
      return "the round trip changes byte " + std::to_string(i) + " from " + std::to_string(data[i]) + " to " +
             std::to_string(module[i]);
    }
  }
  return "";
}

}  // namespace kzt::fuzz
