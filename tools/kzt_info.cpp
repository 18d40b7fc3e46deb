// kzt info MODULE and kzt validate MODULE.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/module_format.h"
#include "engine/module_reader.h"
#include "tools/kzt_common.h"

namespace kzt::tool {
namespace {

// Parses "CMD [--help] MODULE"; returns -1 when the command should go on with
// *path set, else the exit status.
int ParseSingleModule(int argc, char** argv, const char* usage, std::string* path) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(usage, stdout);
      return kExitOk;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kzt %s: unknown option '%s'\n%s", argv[0], argv[i], usage);
      return kExitUsage;
    }
    positional.push_back(argv[i]);
  }
  if (positional.size() != 1) {
    std::fprintf(stderr, "kzt %s: expected one MODULE\n%s", argv[0], usage);
    return kExitUsage;
  }
  *path = positional[0];
  return -1;
}

}  // namespace

int ValidateCommand(int argc, char** argv) {
  static const char kUsage[] =
      "usage: kzt validate MODULE\n"
      "Checks a module file against every rule the engine relies on. Each problem\n"
      "is printed as 'MODULE: offset N: message'.\n"
      "Exit status: 0 valid, 1 invalid, 2 usage error or unreadable file.\n";
  std::string path;
  const int parsed = ParseSingleModule(argc, argv, kUsage, &path);
  if (parsed >= 0) return parsed;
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
  const int parsed = ParseSingleModule(argc, argv, kUsage, &path);
  if (parsed >= 0) return parsed;
  std::vector<uint8_t> bytes;
  const int status = LoadModule(path, &bytes, kExitFailure);
  if (status != kExitOk) return status;

  const ModuleHeader header = ReadModuleHeader(bytes.data(), bytes.size());
  const std::vector<MachineRecord> records = ReadRecords(bytes.data(), bytes.size());
  const int n = header.machineCount;
  const int framesPerTick = SamplesPerTickFor(header.bpm, header.tpb);
  std::printf("module       %s\n", path.c_str());
  std::printf("tempo        %d BPM, %d ticks per beat, %d frames per tick\n", header.bpm, header.tpb, framesPerTick);
  std::printf("song length  %d ticks (%.2f s)\n", header.songLength,
              header.songLength * static_cast<double>(framesPerTick) / 44100.0);
  std::printf("machines     %d\n\n", n);
  std::printf("  index  type  name           T      R   W  window\n");
  int masterLength = 0;
  for (const MachineRecord& record : records) {
    const char* name = MachineTypeName(record.type);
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
  for (int k = 0; k < n; ++k) std::printf("%d%s", header.order[k], k + 1 < n ? " " : "\n");
  std::printf("connections  %d\n", header.connectionCount);
  for (int k = 0; k < header.connectionCount; ++k) {
    const uint8_t* r = header.connections + 3 * k;
    std::printf("  %3d  %3d -> %-3d  amount %3d\n", k, r[0], r[1], r[2]);
  }
  std::printf("master track %d entries\n", masterLength);
  std::printf("bytes read   %zu of %zu\n", records.back().End(), bytes.size());
  return kExitOk;
}

}  // namespace kzt::tool
