// kzt measure WAV|MODULE|SONG [--from BAR] [--to BAR] [--json] [--solo NAMES] [--mute NAMES] [--threads N]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "machines/registry.h"
#include "tools/kzt_common.h"
#include "tools/kzt_input.h"
#include "tools/kzt_measurement.h"
#include "tools/kzt_options.h"
#include "tools/play_timeline.h"

namespace kzt::tool {
namespace {

// Printed by CommandLine for --help and after each usage error. The limits it quotes, such as
// 1..64 threads and first bar 0, are set again in MeasureCommand's option chain, so a change to
// one needs the same change in the other.
constexpr char kUsage[] =
    "usage: kzt measure WAV|MODULE|SONG [--from BAR] [--to BAR] [--json]\n"
    "                                   [--solo NAME[,NAME...]] [--mute NAME[,NAME...]] [--threads N]\n"
    "Renders MODULE or SONG as 'kzt render' does (or reads a 16-bit PCM WAV file)\n"
    "and prints its loudness (EBU R128), peaks, samples at full scale, flat runs,\n"
    "DC offset, the power in frequency bands and the stereo image: for the whole\n"
    "range, for each section of a song source, and the loudness of every bar.\n"
    "  --from BAR   first bar measured (default 0)\n"
    "  --to BAR     last bar measured, included (default the last bar)\n"
    "  --json       one JSON document instead of text tables\n"
    "  --solo NAMES, --mute NAMES   as for 'kzt render'\n"
    "  --threads N  render on N threads (1..64), with the same figures as one;\n"
    "               default: one per core\n"
    "Bars are the song source's bars, or four beats of the module's ticks per\n"
    "beat; a WAV file is measured in seconds instead of bars.\n";

// The sections the source's comment block names; without one, a section
// from every bar at which an `arrange` row places patterns (part1, part2...).
std::vector<analysis::Section> SongSections(const SongInput& input, int barCount) {
  std::vector<std::pair<int, std::string>> starts;  // bar, name
  for (const Section& s : TimelineFromSource(input.sourceText, input.barTicks).sections) {
    starts.push_back({static_cast<int>(s.startBar), s.name});
  }
  if (starts.empty()) {
    // Bar 0 gets a start even when no pattern is placed there, so the sections cover the song from
    // its beginning. Names stay empty until the duplicates are gone: two patterns placed in one
    // bar must compare equal for std::unique to drop one.
    starts.push_back({0, ""});
    for (const song::PlacedPattern& p : input.placements) {
      starts.push_back({static_cast<int>(p.startTick / input.barTicks), ""});
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // With 64 ticks to a bar, patterns at ticks 0, 64, 70 and 256 lie in bars 0, 1, 1 and 4, which
    // leaves part1 at 0, part2 at 1 and part3 at 4.
    for (size_t i = 0; i < starts.size(); ++i) starts[i].second = "part" + std::to_string(i + 1);
  }
  std::vector<analysis::Section> sections;
  // Relies on the starts ascending: the first one at or past barCount ends the loop, as the later
  // ones lie outside too.
  for (size_t i = 0; i < starts.size() && starts[i].first < barCount; ++i) {
    // A section lasts until the bar before the next start, and the last one until the end of the
    // song. Starts 0, 1 and 4 in a song of 8 bars give 0-0, 1-3 and 4-7.
    const int last = i + 1 < starts.size() ? std::min(starts[i + 1].first, barCount) - 1 : barCount - 1;
    // Two starts in the same bar put `last` one below the first of them, and that empty section is
    // dropped.
    if (last >= starts[i].first) sections.push_back({starts[i].second, starts[i].first, last});
  }
  return sections;
}

// True when the file at `path` begins as a WAV file does. A file that cannot
// be read is left to ReadSongInput, which says why.
bool IsWavFile(const std::string& path) {
  char magic[4] = {};
  std::ifstream file(path, std::ios::binary);
  // A file shorter than four bytes fails the read and so counts as no WAV file.
  return file.read(magic, sizeof magic) && std::memcmp(magic, "RIFF", sizeof magic) == 0;
}

}  // namespace

// A WAV file only fills `pcm` and an even timeline, leaving `input` untouched and the sections
// empty. Anything else is read into `input` and rendered into `pcm`, and the timeline comes from
// the frames at which the ticks began. The range is left at its defaults, so SetRange has to
// follow before MeasureRange.
int LoadMeasurement(const std::string& path, const std::string& soloList, const std::string& muteList,
                    const char* command, Measurement* m, SongInput* input,
                    const std::function<void(Engine&)>& prepare) {
  m->path = path;
  if (IsWavFile(path)) {
    if (!soloList.empty() || !muteList.empty()) {
      std::fprintf(stderr, "kzt %s: --solo and --mute need a module or a song source\n", command);
      return kExitUsage;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ReadWholeFile(path, &bytes, &reason) || !analysis::ReadWav(bytes, &m->pcm, &reason)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
      return kExitFailure;
    }
    // One bar for every sampleRate frames makes each bar a second long.
    m->timeline = analysis::EvenTimeline(m->pcm.frames(), static_cast<size_t>(m->pcm.sampleRate));
    m->barsAreSeconds = true;
    return kExitOk;
  }
  const int loaded = ReadSongInput(path, input);
  if (loaded != kExitOk) return loaded;
  auto engine = std::make_unique<Engine>();
  SetupEngine(*engine, input->module.data(), MachineClasses());
  RouteMask routes;
  const int routed = ResolveSoloAndMute(input->module, input->names, soloList, muteList, command, path, &routes);
  if (routed != kExitOk) return routed;
  // Runs after SetupEngine, because it is handed a ready engine, and before the render, because
  // MeasureCommand uses it to set the render threads.
  if (prepare) prepare(*engine);
  std::vector<size_t> tickStartFrame;
  RenderToMemory(*engine, routes, engine->SongLength > 0 ? engine->SongLength : 0, &m->pcm.samples, &tickStartFrame);
  m->timeline = SongTimeline(tickStartFrame, input->barTicks);
  if (input->fromSource) m->timeline.sections = SongSections(*input, m->timeline.barCount());
  // A copy, because MeasureRange clips m->sections to the measured range while the timeline keeps
  // the sections in full.
  m->sections = m->timeline.sections;
  return kExitOk;
}

// Bars count from 0, so a song of 8 bars takes 0 to 7: 2 to -1 becomes 2-7, and 2 to 8 is refused.
// The comparison is made in long long, before the values are narrowed to int. `from` is expected
// to be 0 or more, which the minimum of --from ensures.
int SetRange(Measurement* m, long long from, long long to, const char* command) {
  const int last = m->timeline.barCount() - 1;
  if (to < 0) to = last;
  if (from > last || to > last || from > to) {
    std::fprintf(stderr, "kzt %s: bars %lld-%lld are outside %s, which has bars 0-%d\n", command, from, to,
                 m->path.c_str(), last);
    return kExitUsage;
  }
  m->firstBar = static_cast<int>(from);
  m->lastBar = static_cast<int>(to);
  return kExitOk;
}

int MeasureCommand(int argc, char** argv) {
  std::string path, soloList, muteList;
  // -1 stands for "not given" and makes SetRange take the last bar. The minimum of 0 on --to keeps
  // the command line from producing it.
  long long from = 0, to = -1;
  long long threads = DefaultThreadsOption();
  bool json = false;
  const int parsed = CommandLine("measure", kUsage, "input")
                         .Flag("--json", &json)
                         .Count("--from", 0, 1 << 30, &from, "--from needs a bar number")
                         .Count("--to", 0, 1 << 30, &to, "--to needs a bar number")
                         .SoloAndMute(&soloList, &muteList)
                         .Count("--threads", 1, kMaxRenderThreads, &threads, "--threads needs a number from 1 to 64")
                         .Parse(argc, argv, &path);
  if (parsed != CommandLine::kGoOn) return parsed;

  Measurement m;
  SongInput input;
  const auto useThreads = [threads](Engine& engine) { SetRenderThreads(engine, static_cast<int>(threads)); };
  int status = LoadMeasurement(path, soloList, muteList, "measure", &m, &input, useThreads);
  // The range can only be checked once loading has built the timeline, and MeasureRange needs
  // both. Each step is skipped after a failure, whose status becomes the exit status.
  if (status == kExitOk) status = SetRange(&m, from, to, "measure");
  if (status != kExitOk) return status;
  MeasureRange(m);
  const std::string out = json ? MeasurementJson(m) : MeasurementText(m);
  // A failed write is reported when the command ends (kzt_main.cpp).
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace kzt::tool
