// kzt report MODULE|SONG [-o report.html] [--threads N]: one self-contained
// HTML page with the routing, the arrangement, per-machine levels per bar,
// the mix's waveform, spectrogram and loudness, and the measure tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/note_counts.h"
#include "analysis/png_image.h"
#include "engine/engine.h"
#include "machines/registry.h"
#include "engine/module_format.h"
#include "engine/module_reader.h"
#include "renderer/wav_writer.h"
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

// Sum of squares and peak of one machine's buffer per bar.
struct MachineLevels {
  int64_t barTicks = 1;
  int machines = 0;
  int bars = 0;
  std::vector<double> squares, peak;  // machine * bars + bar
};

struct Tap {
  MachineLevels levels;
  const Engine* engine = nullptr;
};

void TapWork(void* context, int machine, const float* buffer, int frames) {
  Tap* tap = static_cast<Tap*>(context);
  MachineLevels& l = tap->levels;
  const int bar = static_cast<int>((tap->engine->TickPosition - 1) / l.barTicks);
  if (bar < 0 || bar >= l.bars || machine >= l.machines) return;
  const size_t at = static_cast<size_t>(machine) * l.bars + bar;
  double squares = 0, peak = l.peak[at];
  for (int i = 0; i < 2 * frames; ++i) {
    const double x = buffer[i];
    squares += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  l.squares[at] += squares;
  l.peak[at] = peak;
}

std::string Esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

std::string Num(double v, int decimals) {
  if (std::isnan(v)) return "-";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char t[48];
  std::snprintf(t, sizeof t, "%.*f", decimals, v);
  return t;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t v = (bytes[i] << 16) | ((i + 1 < bytes.size() ? bytes[i + 1] : 0) << 8) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? table[v & 63] : '=';
  }
  return out;
}

// A colour for a level from -60 dB (dark blue) to 0 dB (yellow).
void LevelColour(double db, uint8_t* rgb) {
  const double t = std::isfinite(db) ? std::clamp((db + 60) / 60, 0.0, 1.0) : 0.0;
  rgb[0] = static_cast<uint8_t>(255 * std::clamp(1.8 * t - 0.4, 0.0, 1.0));
  rgb[1] = static_cast<uint8_t>(255 * std::clamp(1.4 * t - 0.2, 0.0, 1.0) * 0.95);
  rgb[2] = static_cast<uint8_t>(255 * std::clamp(0.45 + 0.8 * t - 1.4 * t * t, 0.0, 1.0));
}
std::string LevelCss(double db) {
  uint8_t c[3];
  LevelColour(db, c);
  char t[16];
  std::snprintf(t, sizeof t, "#%02x%02x%02x", c[0], c[1], c[2]);
  return t;
}

std::string TimeText(double seconds) {
  char t[32];
  std::snprintf(t, sizeof t, "%d:%06.3f", static_cast<int>(seconds / 60), std::fmod(seconds, 60.0));
  return t;
}

constexpr int kBarWidth = 8;
constexpr int kLabelWidth = 130;

// Section ruler above a bar chart.
std::string Ruler(const Measurement& m, int y) {
  std::string s;
  for (const analysis::Section& sec : m.timeline.sections) {
    const int x = kLabelWidth + sec.firstBar * kBarWidth;
    const int w = (sec.lastBar - sec.firstBar + 1) * kBarWidth;
    s += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) + "' width='" + std::to_string(w) +
         "' height='16' fill='#eee' stroke='#999'/><text x='" + std::to_string(x + 3) + "' y='" + std::to_string(y + 12) +
         "' font-size='10'>" + Esc(sec.name) + "</text>";
  }
  return s;
}

// The generators in index order, with the notes (drum triggers) each
// starts per bar.
struct Lanes {
  struct Lane {
    int machine = 0;
    bool drums = false;
    std::vector<int> notesPerBar;
    int busiest = 0;  // the most notes in one bar
  };
  std::vector<Lane> lanes;
};

Lanes GeneratorLanes(const Engine& engine, const SongInput& input, int bars) {
  Lanes result;
  const std::vector<MachineRecord> records = ReadRecords(input.module.data(), input.module.size());
  for (int i = 1; i < engine.MachineCount && i < static_cast<int>(records.size()); ++i) {
    if (!IsGenerator(engine.machineTypes[i])) continue;
    Lanes::Lane lane;
    lane.machine = i;
    lane.drums = engine.machineTypes[i] == kDrumSynth;
    lane.notesPerBar = analysis::NotesPerBar(records[i], input.barTicks, bars);
    for (int n : lane.notesPerBar) lane.busiest = std::max(lane.busiest, n);
    result.lanes.push_back(std::move(lane));
  }
  return result;
}

std::string NoteCountText(int count, bool drums) {
  return std::to_string(count) + (drums ? " trigger" : " note") + (count == 1 ? "" : "s");
}

// Time, first tick, and per generator the patterns placed and the notes started in the bar.
std::string BarTitle(const Measurement& m, const SongInput& input, const Lanes& lanes, int bar) {
  const int64_t tick = m.timeline.barStartTick[bar];
  std::string t = "bar " + std::to_string(bar) + " | tick " + std::to_string(tick) + " | " +
                  TimeText(static_cast<double>(m.timeline.barStartFrame[bar]) / m.pcm.sampleRate);
  std::string playing;
  for (const Lanes::Lane& lane : lanes.lanes) {
    std::string patterns;
    for (const song::PlacedPattern& p : input.placements) {
      if (p.machine == lane.machine && tick + input.barTicks > p.startTick && tick < p.startTick + p.lengthTicks) {
        patterns += (patterns.empty() ? "" : " ") + p.pattern;
      }
    }
    const int notes = bar < static_cast<int>(lane.notesPerBar.size()) ? lane.notesPerBar[bar] : 0;
    if (patterns.empty() && notes == 0) continue;
    playing += "\n" + input.names[lane.machine] + ": " + (patterns.empty() ? "" : patterns + ", ") +
               NoteCountText(notes, lane.drums);
  }
  return t + (playing.empty() ? "" : "\nplaying:" + playing);
}

// Hover strips over every bar of a chart.
std::string HoverBars(const Measurement& m, const SongInput& input, const Lanes& lanes, int y, int height) {
  std::string s;
  for (int b = 0; b < m.timeline.barCount(); ++b) {
    s += "<rect class='hover' x='" + std::to_string(kLabelWidth + b * kBarWidth) + "' y='" + std::to_string(y) +
         "' width='" + std::to_string(kBarWidth) + "' height='" + std::to_string(height) + "'><title>" +
         Esc(BarTitle(m, input, lanes, b)) + "</title></rect>";
  }
  return s;
}

std::string RoutingSvg(const Engine& engine, const SongInput& input) {
  const int n = engine.MachineCount;
  // Column: the longest route from a machine without inputs; the master last.
  std::vector<int> column(n, 0);
  for (int pass = 0; pass < n; ++pass) {
    for (int c = 0; c < engine.ConnectionCount; ++c) {
      const Connection& r = engine.connections[c];
      if (r.destination != 0) column[r.destination] = std::max(column[r.destination], column[r.source] + 1);
    }
  }
  int last = 0;
  for (int i = 1; i < n; ++i) last = std::max(last, column[i]);
  if (n > 0) column[0] = last + 1;
  std::map<int, int> filled;
  std::vector<int> row(n);
  for (int k = 0; k < n; ++k) {
    const int i = engine.processingOrder[k] < n ? engine.processingOrder[k] : k;
    row[i] = filled[column[i]]++;
  }
  int rows = 1;
  for (const auto& [c, count] : filled) rows = std::max(rows, count);
  const int w = 150, h = 44;
  const auto cx = [&](int i) { return 10 + column[i] * (w + 50); };
  const auto cy = [&](int i) { return 10 + row[i] * (h + 12); };
  std::string s = "<svg id='routing' xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(20 + (last + 2) * (w + 50)) +
                  "' height='" + std::to_string(20 + rows * (h + 12)) + "' font-family='sans-serif'>";
  for (int c = 0; c < engine.ConnectionCount; ++c) {
    const Connection& r = engine.connections[c];
    const int x1 = cx(r.source) + w, y1 = cy(r.source) + h / 2, x2 = cx(r.destination), y2 = cy(r.destination) + h / 2;
    s += "<line x1='" + std::to_string(x1) + "' y1='" + std::to_string(y1) + "' x2='" + std::to_string(x2) + "' y2='" +
         std::to_string(y2) + "' stroke='#678' stroke-width='" + Num(0.5 + 2.5 * r.amount / 255.0, 2) +
         "'/><text x='" + std::to_string((x1 + x2) / 2) + "' y='" + std::to_string((y1 + y2) / 2 - 2) +
         "' font-size='10' fill='#345'>" + std::to_string(r.amount) + "</text>";
  }
  for (int i = 0; i < n; ++i) {
    const char* type = MachineTypeName(engine.machineTypes[i]);
    s += "<rect x='" + std::to_string(cx(i)) + "' y='" + std::to_string(cy(i)) + "' width='" + std::to_string(w) +
         "' height='" + std::to_string(h) + "' rx='6' fill='" + (IsGenerator(engine.machineTypes[i]) ? "#dbe9ff" : "#f4f4f4") +
         "' stroke='#555'/><text x='" + std::to_string(cx(i) + 6) + "' y='" + std::to_string(cy(i) + 18) +
         "' font-size='13'>" + Esc(input.names[i]) + "</text><text x='" + std::to_string(cx(i) + 6) + "' y='" +
         std::to_string(cy(i) + 34) + "' font-size='10' fill='#555'>" + (type ? type : "none") + " #" +
         std::to_string(i) + "</text>";
  }
  return s + "</svg>";
}

std::string ArrangementSvg(const Engine& engine, const SongInput& input, const Measurement& m, const Lanes& lanes) {
  const int bars = m.timeline.barCount(), lane = 22, top = 20;
  const int height = top + static_cast<int>(lanes.lanes.size()) * lane + 4;
  std::string s = "<svg id='arrangement' xmlns='http://www.w3.org/2000/svg' width='" +
                  std::to_string(kLabelWidth + bars * kBarWidth + 10) + "' height='" + std::to_string(height) +
                  "' font-family='sans-serif'>" + Ruler(m, 0);
  for (size_t g = 0; g < lanes.lanes.size(); ++g) {
    const Lanes::Lane& generator = lanes.lanes[g];
    const int i = generator.machine, y = top + static_cast<int>(g) * lane;
    s += "<text x='2' y='" + std::to_string(y + 14) + "' font-size='11'>" + Esc(input.names[i]) + "</text>";
    if (generator.busiest > 0) {
      s += "<text x='" + std::to_string(kLabelWidth - 4) + "' y='" + std::to_string(y + 14) +
           "' font-size='9' fill='#666' text-anchor='end'>" + std::to_string(generator.busiest) + "/bar</text>";
    }
    // The active window: processed from tick start-1 to end-1.
    const double first = std::max(0, engine.startTick[i] - 1) / static_cast<double>(input.barTicks);
    const double end = std::min<double>(engine.endTick[i], static_cast<double>(m.timeline.barStartTick.back())) /
                       static_cast<double>(input.barTicks);
    s += "<rect x='" + Num(kLabelWidth + first * kBarWidth, 1) + "' y='" + std::to_string(y + 2) + "' width='" +
         Num(std::max(0.0, end - first) * kBarWidth, 1) + "' height='" + std::to_string(lane - 4) +
         "' fill='#e3ecf7'/>";
    for (const song::PlacedPattern& p : input.placements) {
      if (p.machine != i) continue;
      const double x = kLabelWidth + static_cast<double>(p.startTick) / input.barTicks * kBarWidth;
      const double w = static_cast<double>(p.lengthTicks) / input.barTicks * kBarWidth;
      s += "<rect x='" + Num(x, 1) + "' y='" + std::to_string(y + 4) + "' width='" + Num(w, 1) + "' height='" +
           std::to_string(lane - 8) + "' fill='#7a9cc6' stroke='#fff' stroke-width='0.5'><title>" + Esc(p.pattern) +
           "</title></rect>";
    }
    // The notes per bar as a small bar chart along the lane's foot, the
    // lane's busiest bar the full height.
    for (int b = 0; b < bars && b < static_cast<int>(generator.notesPerBar.size()); ++b) {
      const int notes = generator.notesPerBar[b];
      if (notes == 0) continue;
      const double h = std::max(2.0, (lane - 7.0) * notes / generator.busiest);
      s += "<rect class='notes' x='" + std::to_string(kLabelWidth + b * kBarWidth + 1) + "' y='" +
           Num(y + lane - 3 - h, 1) + "' width='" + std::to_string(kBarWidth - 2) + "' height='" + Num(h, 1) +
           "' fill='#1d3557'/>";
    }
  }
  return s + HoverBars(m, input, lanes, top, height - top) + "</svg>";
}

std::string HeatMapSvg(const Engine& engine, const SongInput& input, const Measurement& m, const MachineLevels& l) {
  const int lane = 14, top = 20;
  const int height = top + (engine.MachineCount - 1) * lane + 4;
  std::string s = "<svg id='levels' xmlns='http://www.w3.org/2000/svg' width='" +
                  std::to_string(kLabelWidth + l.bars * kBarWidth + 10) + "' height='" + std::to_string(height) +
                  "' font-family='sans-serif'>" + Ruler(m, 0);
  for (int i = 1; i < engine.MachineCount; ++i) {
    const int y = top + (i - 1) * lane;
    s += "<text x='2' y='" + std::to_string(y + 11) + "' font-size='10'>" + Esc(input.names[i]) + "</text>";
    for (int b = 0; b < l.bars; ++b) {
      const size_t at = static_cast<size_t>(i) * l.bars + b;
      const double frames = static_cast<double>(m.timeline.barStartFrame[b + 1] - m.timeline.barStartFrame[b]);
      const double rms = frames > 0 ? 10 * std::log10(l.squares[at] / (2 * frames) + 1e-30) : -INFINITY;
      const double peak = 20 * std::log10(l.peak[at] + 1e-30);
      s += "<rect x='" + std::to_string(kLabelWidth + b * kBarWidth) + "' y='" + std::to_string(y) + "' width='" +
           std::to_string(kBarWidth) + "' height='" + std::to_string(lane - 1) + "' fill='" + LevelCss(rms) +
           "'><title>" + Esc(input.names[i]) + ", bar " + std::to_string(b) + ": RMS " + Num(std::max(rms, -150.0), 1) +
           " dBFS, peak " + Num(std::max(peak, -150.0), 1) + " dBFS</title></rect>";
    }
  }
  return s + "</svg>";
}

std::string WaveformSvg(const Measurement& m) {
  const int width = 1000, height = 120;
  const size_t frames = m.pcm.frames();
  std::string path;
  for (int x = 0; x < width && frames > 0; ++x) {
    const size_t a = frames * x / width, b = std::max(a + 1, frames * (x + 1) / width);
    int lo = 0, hi = 0;
    for (size_t f = a; f < b && f < frames; ++f) {
      const int v = (m.pcm.samples[2 * f] + m.pcm.samples[2 * f + 1]) / 2;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    path += "M" + std::to_string(x) + " " + Num(height / 2.0 - hi * (height / 2.0) / 32768, 1) + "V" +
            Num(height / 2.0 - lo * (height / 2.0) / 32768, 1);
  }
  return "<svg id='waveform' xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
         std::to_string(height) + "'><rect width='100%' height='100%' fill='#fafafa'/><path d='" + path +
         "' stroke='#2a5d9f' stroke-width='1'/></svg>";
}

std::string SpectrogramImg(const Measurement& m) {
  const int columns = 1000, rows = 200;
  const analysis::Spectrogram image =
      analysis::MeasureSpectrogram(m.pcm, {0, m.pcm.frames()}, columns, rows, 20.0, 20000.0);
  if (image.columns == 0) return "<p>(no sound)</p>";
  std::vector<uint8_t> rgb(static_cast<size_t>(columns) * rows * 3);
  for (size_t i = 0; i < image.db.size(); ++i) LevelColour(image.db[i] + 10, &rgb[3 * i]);
  const std::vector<uint8_t> png = analysis::EncodePng(columns, rows, rgb);
  return "<img id='spectrogram' width='" + std::to_string(columns) + "' height='" + std::to_string(rows) +
         "' alt='spectrogram, 20 Hz (bottom) to 20 kHz (top), log scale' src='data:image/png;base64," + Base64(png) +
         "'/>";
}

std::string LoudnessSvg(const Measurement& m, const SongInput& input, const Lanes& lanes) {
  const int bars = static_cast<int>(m.bars.size()), top = 20, height = 160;
  const auto y = [&](double lufs) { return top + (std::clamp(-lufs, 0.0, 40.0) / 40.0) * (height - top); };
  std::string shortTerm, barLine;
  for (int b = 0; b < bars; ++b) {
    const double x = kLabelWidth + (b + 0.5) * kBarWidth;
    if (std::isfinite(m.bars[b].loudness.shortTermLufs)) shortTerm += Num(x, 1) + "," + Num(y(m.bars[b].loudness.shortTermLufs), 1) + " ";
    if (std::isfinite(m.bars[b].loudness.lufs)) barLine += Num(x, 1) + "," + Num(y(m.bars[b].loudness.lufs), 1) + " ";
  }
  std::string s = "<svg id='loudness' xmlns='http://www.w3.org/2000/svg' width='" +
                  std::to_string(kLabelWidth + bars * kBarWidth + 10) + "' height='" + std::to_string(height + 4) +
                  "' font-family='sans-serif'>" + Ruler(m, 0);
  for (int db = 0; db <= 40; db += 10) {
    s += "<line x1='" + std::to_string(kLabelWidth) + "' x2='" + std::to_string(kLabelWidth + bars * kBarWidth) +
         "' y1='" + Num(y(-db), 1) + "' y2='" + Num(y(-db), 1) + "' stroke='#ddd'/><text x='80' y='" +
         Num(y(-db) + 4, 1) + "' font-size='10'>" + std::to_string(-db) + " LUFS</text>";
  }
  s += "<polyline fill='none' stroke='#c44' stroke-width='1.5' points='" + shortTerm + "'/>";
  s += "<polyline fill='none' stroke='#48a' stroke-width='1' points='" + barLine + "'/>";
  return s + HoverBars(m, input, lanes, top, height - top) + "</svg>";
}

std::string FiguresTable(const Measurement& m) {
  std::string t =
      "<table id='figures'><tr><th>span</th><th>bars</th><th>LUFS</th><th>LRA</th><th>dBTP</th><th>peak</th>"
      "<th>RMS</th><th>at peak</th><th>near FS</th><th>flat runs</th><th>DC L</th><th>DC R</th>";
  for (size_t b = 0; b < analysis::StandardBands().size(); ++b) t += std::string("<th>") + analysis::BandLabel(b) + " %</th>";
  t += "<th>corr</th><th>S/M dB</th><th>corr&lt;150</th></tr>";
  const auto row = [&](const std::string& name, int first, int last, const analysis::Figures& f) {
    const analysis::SampleFigures& s = f.samples;
    t += "<tr><td>" + Esc(name) + "</td><td>" + std::to_string(first) + "-" + std::to_string(last) + "</td><td>" +
         Num(f.loudness.integratedLufs, 1) + "</td><td>" + Num(f.loudness.rangeLu, 1) + "</td><td>" +
         Num(f.loudness.truePeakDbtp, 1) + "</td><td>" + Num(s.samplePeakDbfs, 1) + "</td><td>" + Num(s.rmsDbfs, 1) +
         "</td><td>" + std::to_string(s.peakSamples) + "</td><td>" + std::to_string(s.nearFullScaleSamples) +
         "</td><td>" + std::to_string(s.flatRuns) + "</td><td>" + Num(s.dcOffset[0], 4) + "</td><td>" +
         Num(s.dcOffset[1], 4) + "</td>";
    for (const analysis::BandFigures& band : f.spectrum.bands) t += "<td>" + Num(100 * band.share, 1) + "</td>";
    t += "<td>" + Num(s.correlation, 2) + "</td><td>" + Num(s.sideToMidDb, 1) + "</td><td>" +
         Num(f.spectrum.lowCorrelation, 2) + "</td></tr>";
  };
  row("whole", m.firstBar, m.lastBar, m.whole);
  for (size_t i = 0; i < m.sections.size(); ++i) {
    row(m.sections[i].name, m.sections[i].firstBar, m.sections[i].lastBar, m.sectionFigures[i]);
  }
  return t + "</table>";
}

}  // namespace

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
  Tap tap;
  const auto prepare = [&](Engine& engine) {
    tap.engine = &engine;
    tap.levels.barTicks = std::max<int64_t>(1, input.barTicks);
    tap.levels.machines = engine.MachineCount;
    tap.levels.bars = static_cast<int>((std::max(engine.SongLength, 1) + tap.levels.barTicks - 1) / tap.levels.barTicks);
    const size_t cells = static_cast<size_t>(tap.levels.machines) * tap.levels.bars;
    tap.levels.squares.assign(cells, 0.0);
    tap.levels.peak.assign(cells, 0.0);
    // With several threads the observer is still called on this thread, after
    // each block, in walk order: the levels are the same.
    engine.workObserver = TapWork;
    engine.workObserverContext = &tap;
    SetRenderThreads(engine, static_cast<int>(threads));
  };
  int status = LoadMeasurement(path, "", "", "report", &m, &input, prepare);
  if (status == kExitOk && m.barsAreSeconds) {
    std::fprintf(stderr, "kzt report: %s: give a module or a song source, not a WAV file\n", path.c_str());
    return kExitUsage;
  }
  if (status == kExitOk) status = SetRange(&m, 0, -1, "report");
  if (status != kExitOk) return status;
  MeasureRange(m);
  // A fresh engine for the static parts (graph, windows); nothing is rendered with it.
  Engine engine;
  SetupEngine(engine, input.module.data(), MachineClasses());
  tap.levels.bars = std::min(tap.levels.bars, m.timeline.barCount());
  const Lanes lanes = GeneratorLanes(engine, input, m.timeline.barCount());

  std::string html =
      "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>" + Esc(path) +
      "</title><style>body{font-family:sans-serif;margin:16px;color:#222}h2{margin-top:28px}"
      ".wide{overflow-x:auto;border:1px solid #ddd;padding:4px}table{border-collapse:collapse;font-size:12px}"
      "td,th{border:1px solid #ccc;padding:2px 5px;text-align:right}td:first-child{text-align:left}"
      "rect.hover{fill:transparent}rect.hover:hover{fill:rgba(255,160,0,.25)}</style></head><body>";
  html += "<h1>" + Esc(path) + "</h1><p>" + std::to_string(m.timeline.barCount()) + " bars of " +
          std::to_string(input.barTicks) + " ticks, " + TimeText(static_cast<double>(m.pcm.frames()) / m.pcm.sampleRate) +
          ". Hover a bar for its time, tick and the patterns playing.</p>";
  html += "<h2>Routing</h2><div class='wide'>" + RoutingSvg(engine, input) + "</div>";
  html += "<h2>Arrangement (dark marks: notes or drum triggers per bar)</h2><div class='wide'>" + ArrangementSvg(engine, input, m, lanes) + "</div>";
  html += "<h2>Level per bar (RMS, -60 to 0 dBFS)</h2><div class='wide'>" + HeatMapSvg(engine, input, m, tap.levels) + "</div>";
  html += "<h2>Mix</h2><h3>Waveform</h3><div class='wide'>" + WaveformSvg(m) + "</div>";
  html += "<h3>Spectrogram (20 Hz to 20 kHz, log scale)</h3><div class='wide'>" + SpectrogramImg(m) + "</div>";
  html += "<h3>Loudness per bar (red: short-term at the bar's end, blue: the bar alone)</h3><div class='wide'>" +
          LoudnessSvg(m, input, lanes) + "</div>";
  html += "<h3>Figures</h3><div class='wide'>" + FiguresTable(m) + "</div></body></html>\n";
  ReleaseEngine(engine);

  AtomicOutput out;
  std::string error;
  if (!out.Open(output, &error) || !out.Write(html.data(), html.size(), &error) || !out.Commit(&error)) {
    std::fprintf(stderr, "kzt report: cannot write \"%s\": %s\n", output.c_str(), error.c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace kzt::tool
