// kzt graph MODULE|SONG: the routing graph in Graphviz DOT.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/module_format.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_options.h"

namespace kzt::tool {

// Reads the module bytes without bounds checks, so `input` must come from a successful load. After
// the header come n type bytes, n further bytes that are skipped here, the connection count, then
// three bytes per connection. With n = 3 the count is at kHeaderSize + 6 and the routes start at
// kHeaderSize + 7.
std::string RoutingGraphDot(const SongInput& input) {
  const uint8_t* m = input.module.data();
  const int n = m[10];
  const uint8_t* types = m + kHeaderSize;
  const int connections = m[kHeaderSize + 2 * n];
  const uint8_t* routes = m + kHeaderSize + 2 * n + 1;
  std::string dot = "digraph routing {\n  rankdir=LR;\n  node [shape=box, fontname=\"sans-serif\"];\n";
  for (int i = 0; i < n; ++i) {
    const char* type = MachineTypeName(types[i]);
    // The shape given here overrides the box set as the default for nodes.
    const std::string shape = IsGenerator(types[i]) ? ", style=filled, fillcolor=\"#dbe9ff\"" : i == 0 ? ", shape=doublecircle" : "";
    // The doubled backslash puts a literal \n into the DOT text, which Graphviz turns into a line
    // break within the label.
    dot += "  m" + std::to_string(i) + " [label=\"" + input.names[i] + "\\n" + (type ? type : "none") + "\"" + shape +
           "];\n";
  }
  for (int c = 0; c < connections; ++c) {
    // Source machine, destination machine, amount.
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
  const int parsed = CommandLine("graph", kUsage, "MODULE").Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;
  SongInput input;
  const int status = ReadSongInput(path, &input);
  if (status != kExitOk) return status;
  const std::string dot = RoutingGraphDot(input);
  // A failed write is reported when the command ends (kzt_main.cpp).
  std::fwrite(dot.data(), 1, dot.size(), stdout);
  return kExitOk;
}

}  // namespace kzt::tool
