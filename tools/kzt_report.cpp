// kzt report MODULE|SONG [-o report.html] [--threads N]: one self-contained
// HTML page with the routing, the arrangement, per-machine levels per bar,
// the mix's waveform, spectrogram and loudness, and the measure tables.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/machine_levels.h"
#include "analysis/report_page.h"
#include "engine/engine.h"
#include "machines/registry.h"
#include "platform/atomic_output.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_measurement.h"
#include "tools/kzt_options.h"

namespace kzt::tool {
namespace {

constexpr char kUsage[] =
    "usage: kzt report MODULE|SONG [-o report.html] [--threads N]\n"
    "Renders the song once and writes one self-contained HTML page: the routing\n"
    "graph, the arrangement over bars, each machine's level per bar, the mix's\n"
    "waveform, spectrogram and loudness, and the tables of 'kzt measure'.\n"
    "  -o FILE      output (default: the input with its extension replaced by .html)\n"
    "  --threads N  render each block's machines on N threads (1..64), with the\n"
    "               same page as one; default: one per core\n";

}  // namespace

// Parses, measures the whole song, builds the page in memory and only then opens the output, so a
// song that fails to load leaves no output opened. Each step that does not succeed ends the
// command with its own exit code.
int ReportCommand(int argc, char** argv) {
  std::string path, output;
  long long threads = DefaultThreadsOption();
  const int parsed = CommandLine("report", kUsage, "MODULE")
                         .Text("-o", &output, "-o needs a file name")
                         .Count("--threads", 1, kMaxRenderThreads, &threads, "--threads needs a number from 1 to 64")
                         .Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;
  if (output.empty()) output = ReplaceExtension(path, ".html");

  Measurement m;
  SongInput input;
  analysis::MachineLevelTap tap;
  // Handed to LoadMeasurement so that the tap sits on the engine that gets rendered; the levels
  // come from that same single render. It captures by reference, so input.barTicks is read when
  // the hook runs and must be filled in by then.
  const auto prepare = [&](Engine& engine) {
    tap.Attach(engine, input.barTicks);
    SetRenderThreads(engine, static_cast<int>(threads));
  };
  int status = LoadMeasurement(path, "", "", "report", &m, &input, prepare);
  // A measurement whose bars are seconds has no machines or routing to draw, so it counts as a
  // usage error, not a failure.
  if (status == kExitOk && m.barsAreSeconds) {
    std::fprintf(stderr, "kzt report: %s: give a module or a song source, not a WAV file\n", path.c_str());
    return kExitUsage;
  }
  // The range has to be settled before MeasureRange, since the rows below read firstBar and
  // lastBar from it.
  if (status == kExitOk) status = SetRange(&m, 0, -1, "report");
  if (status != kExitOk) return status;
  MeasureRange(m);
  // A fresh engine for the static parts (graph, windows); nothing is rendered with it.
  Engine engine;
  SetupEngine(engine, input.module.data(), MachineClasses());
  // The tap counts bars on its own, so the count is cut to the timeline's: 33 tapped bars against
  // a timeline of 32 give 32 on the page.
  tap.levels.bars = std::min(tap.levels.bars, m.timeline.barCount());
  const analysis::SongView song{engine, input.module, input.names, input.placements, input.barTicks,
                                m.pcm,  m.timeline,   m.bars};
  // Rows point into m instead of copying its figures, so m must stay unchanged until the page is
  // built. Entry i of sections belongs with entry i of sectionFigures.
  std::vector<analysis::FiguresRow> rows = {{"whole", m.firstBar, m.lastBar, &m.whole}};
  for (size_t i = 0; i < m.sections.size(); ++i) {
    rows.push_back({m.sections[i].name, m.sections[i].firstBar, m.sections[i].lastBar, &m.sectionFigures[i]});
  }
  const std::string html = analysis::ReportPage(path, song, tap.levels, rows);
  // Comes after ReportPage because the song view hands this engine to it.
  ReleaseEngine(engine);

  AtomicOutput out;
  std::string error;
  if (!out.Open(output, &error) || !out.Write(html.data(), html.size(), &error) || !out.Commit(&error)) {
    PrintWriteFailure("report", output, error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kzt::tool
