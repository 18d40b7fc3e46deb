/*
 * Turns a path into a SongInput and renders a song into memory. ReadSongInput reads the file and
 * hands its bytes to LoadSongInput, which compiles a song source or validates a module and fills
 * the same struct either way. The names found there let ResolveSoloAndMute turn machine lists into
 * a route mask, which RenderToMemory takes along with an engine the caller has set up.
 */
#include "tools/kzt_input.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/tick_driver.h"
#include "engine/module_format.h"
#include "engine/module_validate.h"
#include "tools/kzt_common.h"
#include "song/vocabulary.h"

namespace kzt::tool {

int LoadSongInput(const std::string& path, std::vector<uint8_t> bytes, SongInput* input) {
  // The content decides, not the file's extension. The source text is stored before compiling, so
  // it is set even when the compile fails.
  if (LooksLikeSongSource(bytes)) {
    input->sourceText.assign(bytes.begin(), bytes.end());
    song::CompiledSong compiled;
    std::vector<song::Diagnostic> errors;
    if (!song::CompileSong(input->sourceText, &compiled, &errors)) {
      PrintSongErrors(path, errors);
      return kExitFailure;
    }
    input->module = std::move(compiled.module);
    input->names = std::move(compiled.machineNames);
    input->fromSource = true;
    input->barTicks = compiled.barTicks;
    input->placements = std::move(compiled.placements);
    return kExitOk;
  }
  // Later problems often follow from the first; only `validate` lists them all.
  const std::vector<ModuleProblem> problems = ValidateModule(bytes.data(), bytes.size());
  if (!problems.empty()) {
    const ModuleProblem& first = problems.front();
    std::fprintf(stderr, "%s: offset %zu: %s\n", path.c_str(), first.offset, first.message.c_str());
    return kExitFailure;
  }
  input->module = std::move(bytes);
  // Taken after the move, since `bytes` no longer holds the module.
  const uint8_t* m = input->module.data();
  // Names are appended, so `input` must arrive with an empty list for positions to match machine
  // indices.
  for (int i = 0; i < m[10]; ++i) input->names.push_back(song::GeneratedMachineName(m[kHeaderSize + i], i));
  // Byte 5 is the ticks per beat: 4 of them give a bar of 16 ticks.
  input->barTicks = 4 * static_cast<int64_t>(m[5]);
  return kExitOk;
}

int ReadSongInput(const std::string& path, SongInput* input) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(path, &bytes, &reason)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return kExitFailure;
  }
  return LoadSongInput(path, std::move(bytes), input);
}

int ResolveSoloAndMute(const std::vector<uint8_t>& module, const std::vector<std::string>& names,
                       const std::string& soloList, const std::string& muteList, const char* command,
                       const std::string& path, RouteMask* routes) {
  std::vector<int> solo, mute;
  std::string unknown;
  // An empty list means the option was not given; ResolveMachines would take it as one empty item.
  // Solo is resolved first, so if both lists hold an unknown name, only the solo one is reported.
  if ((!soloList.empty() && !ResolveMachines(soloList, names, &solo, &unknown)) ||
      (!muteList.empty() && !ResolveMachines(muteList, names, &mute, &unknown))) {
    std::string known;
    for (const std::string& name : names) known += " " + name;
    std::fprintf(stderr, "kzt %s: no machine '%s' in %s; its machines are:%s\n", command, unknown.c_str(),
                 path.c_str(), known.c_str());
    return kExitUsage;
  }
  *routes = SoloAndMuteMask(module.data(), solo, mute);
  return kExitOk;
}

void RenderToMemory(Engine& engine, const RouteMask& routes, int64_t ticks, std::vector<int16_t>* samples,
                    std::vector<size_t>* tickStartFrame) {
  samples->clear();
  tickStartFrame->clear();
  // Two floats per frame, left and right interleaved.
  std::unique_ptr<float[]> buffer(new float[2 * static_cast<size_t>(kMixBufferFrames)]);
  // Together with the total pushed after each tick this makes ticks + 1 entries: three ticks of
  // 100 frames give 0, 100, 200, 300.
  tickStartFrame->push_back(0);
  DriveTicks(
      engine, ticks, 0, buffer.get(),
      [&](const float* block, int frames, uint8_t masterVolume) {
        const size_t at = samples->size();
        samples->resize(at + 2 * static_cast<size_t>(frames));
        // The write address is computed after the resize, which may move the samples. The count is
        // in samples, hence twice the frames.
        ConvertToPcm16(masterVolume, block, samples->data() + at, 2 * frames);
        return true;
      },
      [&](int64_t) {
        tickStartFrame->push_back(samples->size() / 2);
        return true;
      },
      routes);
}

}  // namespace kzt::tool
