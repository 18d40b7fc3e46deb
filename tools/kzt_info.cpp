// kzt info MODULE and kzt validate MODULE.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "engine/engine.h"
#include "engine/module_format.h"
#include "engine/module_reader.h"
#include "tools/kzt_common.h"
#include "tools/kzt_options.h"

namespace kzt::tool {

int ValidateCommand(int argc, char** argv) {
  static const char kUsage[] =
      "usage: kzt validate MODULE\n"
      "Checks a module file against every rule the engine relies on. Each problem\n"
      "is printed as 'MODULE: offset N: message'.\n"
      "Exit status: 0 valid, 1 invalid, 2 usage error or unreadable file.\n";
  std::string path;
  const int parsed = CommandLine(argv[0], kUsage, "MODULE").Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;
  std::vector<uint8_t> bytes;
  const int status = LoadModule(path, &bytes, kExitUsage, Report::kEveryProblem);
  if (status == kExitOk) std::printf("%s: valid module, %zu bytes\n", path.c_str(), bytes.size());
  return status;
}

int InfoCommand(int argc, char** argv) {
  static const char kUsage[] =
      "usage: kzt info MODULE\n"
      "Shows the header, the machines (index, type, tracks T, rows R, row length W,\n"
      "active window), the processing order, the connections and the master track.\n";
  std::string path;
  const int parsed = CommandLine(argv[0], kUsage, "MODULE").Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;
  std::vector<uint8_t> bytes;
  const int status = LoadModule(path, &bytes, kExitFailure);
  if (status != kExitOk) return status;

  // The readers return plain values with no error path, so LoadModule must have accepted the bytes
  // first.
  const ModuleHeader header = ReadModuleHeader(bytes.data(), bytes.size());
  const std::vector<MachineRecord> records = ReadRecords(bytes.data(), bytes.size());
  const int n = header.machineCount;
  // The song plays at the tempo the master track's first entry sets, which
  // may differ from the header's; its length in time follows every entry,
  // as the renderer counts the frames it writes.
  const MachineRecord& master = records.front();
  // The header's tempo is the starting point, and remains the tempo throughout if the master track
  // has no entries.
  Tempo tempo{header.bpm, header.tpb, SamplesPerTickFor(header.bpm, header.tpb)};
  // A negative length counts as 0, which keeps the unsigned frame arithmetic below from wrapping.
  const int64_t ticks = header.songLength > 0 ? header.songLength : 0;
  // Entries past the end of the song are never played, so they add no frames.
  const int64_t entries = std::min<int64_t>(master.rowCount, ticks);
  uint64_t frames = 0;
  Tempo first = tempo;
  for (int64_t k = 0; k < entries; ++k) {
    // Each entry builds on the tempo before it, so they are applied in order, and before the
    // tick's frames are added: entry 0 already governs tick 0.
    tempo = ApplyMasterEntry(tempo, master.At(static_cast<int>(k), 1), master.At(static_cast<int>(k), 2));
    if (k == 0) first = tempo;
    frames += static_cast<uint64_t>(tempo.samplesPerTick);
  }
  // Ticks after the last entry keep its tempo. A song of 100 ticks with 4 entries adds 96 ticks at
  // the final frames per tick.
  frames += static_cast<uint64_t>(ticks - entries) * static_cast<uint64_t>(tempo.samplesPerTick);
  std::printf("module       %s\n", path.c_str());
  std::printf("tempo        %d BPM, %d ticks per beat, %d frames per tick\n", first.bpm, first.tpb, first.samplesPerTick);
  if (first.bpm != header.bpm || first.tpb != header.tpb) {
    std::printf("             set by the master track at tick 0; the header says %d BPM, %d ticks per beat\n",
                header.bpm, header.tpb);
  }
  // Two tests are needed to notice a tempo change. Ticks of 1000, 1200 and 1000 frames end as they
  // began, but their sum 3200 differs from 3 * 1000. Ticks of 1000, 1200 and 800 frames sum to
  // 3000, but the last differs from the first.
  std::printf("song length  %d ticks (%.2f s%s)\n", header.songLength, static_cast<double>(frames) / kSampleRate,
              tempo.samplesPerTick != first.samplesPerTick || frames != static_cast<uint64_t>(ticks) * first.samplesPerTick
                  ? ", with the master track's tempo changes"
                  : "");
  std::printf("machines     %d\n\n", n);
  std::printf("  index  type  name           T      R   W  window\n");
  int masterLength = 0;
  for (const MachineRecord& record : records) {
    const char* name = MachineTypeName(record.type);
    // Tested before HasRecord() so that the master never gets the columns of an ordinary machine;
    // its row count is kept for the "master track" line instead.
    if (record.type == kMaster) {
      masterLength = record.rowCount;
      std::printf("  %5d  %4d  %-11s    -      -   -  -\n", record.index, record.type, name);
    } else if (record.HasRecord()) {
      std::printf("  %5d  %4d  %-11s  %3d  %5d  %2d  %d-%d\n", record.index, record.type, name, record.trackCount,
                  record.rowCount, record.rowLength, record.startTick, record.endTick);
    } else {
      std::printf("  %5d  %4d  %-11s    -      -   -  -\n", record.index, record.type, "(none)");
    }
  }
  std::printf("\norder        ");
  // The last index brings the line break, the others a space.
  for (int k = 0; k < n; ++k) std::printf("%d%s", header.order[k], k + 1 < n ? " " : "\n");
  std::printf("connections  %d\n", header.connectionCount);
  for (int k = 0; k < header.connectionCount; ++k) {
    // Three bytes per connection, as in RoutingGraphDot: source, destination, amount.
    const uint8_t* r = header.connections + 3 * k;
    std::printf("  %3d  %3d -> %-3d  amount %3d\n", k, r[0], r[1], r[2]);
  }
  std::printf("master track %d entries\n", masterLength);
  // A first figure below the second means that bytes follow the last record.
  std::printf("bytes read   %zu of %zu\n", records.back().End(), bytes.size());
  return kExitOk;
}

}  // namespace kzt::tool
