// kzt graph MODULE|SONG: the routing graph in Graphviz DOT.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/module_format.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"

namespace kzt::tool {

std::string RoutingGraphDot(const SongInput& input) {
  const uint8_t* m = input.module.data();
  const int n = m[10];
  const uint8_t* types = m + kHeaderSize;
  const int connections = m[kHeaderSize + 2 * n];
  const uint8_t* routes = m + kHeaderSize + 2 * n + 1;
  std::string dot = "digraph routing {\n  rankdir=LR;\n  node [shape=box, fontname=\"sans-serif\"];\n";
  for (int i = 0; i < n; ++i) {
    const char* type = MachineTypeName(types[i]);
    const std::string shape = IsGenerator(types[i]) ? ", style=filled, fillcolor=\"#dbe9ff\"" : i == 0 ? ", shape=doublecircle" : "";
    dot += "  m" + std::to_string(i) + " [label=\"" + input.names[i] + "\\n" + (type ? type : "none") + "\"" + shape +
           "];\n";
  }
  for (int c = 0; c < connections; ++c) {
    const uint8_t* r = routes + 3 * c;
    dot += "  m" + std::to_string(r[0]) + " -> m" + std::to_string(r[1]) + " [label=\"" + std::to_string(r[2]) + "\"];\n";
  }
  return dot + "}\n";
}

int GraphCommand(int argc, char** argv) {
  constexpr char kUsage[] =
      "usage: kzt graph MODULE|SONG\n"
      "Prints the routing graph in Graphviz DOT: machines by name and type\n"
      "(generators filled, the master a double circle), routes labelled with\n"
      "their amounts (0..255). Draw it with e.g. 'dot -Tsvg'.\n";
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if ((arg.size() > 1 && arg[0] == '-') || !path.empty()) {
      std::fprintf(stderr, "kzt graph: unexpected '%s'\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    }
    path = arg;
  }
  if (path.empty()) {
    std::fprintf(stderr, "kzt graph: no MODULE given\n%s", kUsage);
    return kExitUsage;
  }
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(path, &bytes, &reason)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return kExitFailure;
  }
  SongInput input;
  const int status = LoadSongInput(path, std::move(bytes), &input);
  if (status != kExitOk) return status;
  const std::string dot = RoutingGraphDot(input);
  std::fwrite(dot.data(), 1, dot.size(), stdout);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace kzt::tool
