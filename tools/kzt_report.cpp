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
#include "analysis/route_layout.h"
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

// Every pane over time (arrangement, levels, waveform, spectrogram,
// loudness) draws on this one axis: the machine names in a column on the
// left, then the bars left to right at one width, so a bar stands at the
// same x in each pane. A short song spreads over the page's width; a long
// one keeps bars readable and the panes scroll together.
constexpr int kLabelWidth = 130;
constexpr int kPlotWidth = 1100;
constexpr int kMinBarWidth = 8;
constexpr int kAxisHeight = 30;  // the section ruler and the bar numbers

struct TimeAxis {
  const analysis::Timeline* timeline = nullptr;
  int64_t barTicks = 1;
  int barWidth = kMinBarWidth;

  TimeAxis(const analysis::Timeline& t, int64_t ticksPerBar) : timeline(&t), barTicks(std::max<int64_t>(1, ticksPerBar)) {
    barWidth = std::max(kMinBarWidth, kPlotWidth / std::max(1, t.barCount()));
  }
  int bars() const { return timeline->barCount(); }
  // x of a tick of the song.
  double X(double tick) const { return kLabelWidth + tick / static_cast<double>(barTicks) * barWidth; }
  double BarX(int bar) const { return X(static_cast<double>(timeline->barStartTick[bar])); }
  double Right() const { return BarX(bars()); }
  int Pixels() const { return static_cast<int>(std::ceil(Right() - kLabelWidth)); }
  // The frame drawn at x: bars are of equal width but not of equal length in
  // time (tempo changes), so the frames are spread linearly within each bar.
  double FrameAt(double x) const {
    const std::vector<long long>& ticks = timeline->barStartTick;
    const std::vector<size_t>& frames = timeline->barStartFrame;
    const double tick = std::clamp((x - kLabelWidth) / barWidth * static_cast<double>(barTicks), 0.0,
                                   static_cast<double>(ticks.back()));
    const int bar = std::clamp(static_cast<int>(std::upper_bound(ticks.begin(), ticks.end(), tick) - ticks.begin()) - 1,
                               0, bars() - 1);
    const double span = static_cast<double>(ticks[bar + 1] - ticks[bar]);
    const double part = span > 0 ? (tick - static_cast<double>(ticks[bar])) / span : 0.0;
    return static_cast<double>(frames[bar]) + part * static_cast<double>(frames[bar + 1] - frames[bar]);
  }
};

std::string Px(double v) { return Num(v, 2); }

// The section ruler and bar numbers along the top of a pane, from y = 0 to
// kAxisHeight.
std::string AxisSvg(const TimeAxis& axis, const Measurement& m) {
  std::string s;
  for (const analysis::Section& sec : m.timeline.sections) {
    const double x = axis.BarX(sec.firstBar), w = axis.BarX(sec.lastBar + 1) - x;
    s += "<rect class='section' data-bar='" + std::to_string(sec.firstBar) + "' x='" + Px(x) + "' y='0' width='" + Px(w) +
         "' height='16' fill='#eee' stroke='#999'><title>" + Esc(sec.name) + ", bars " + std::to_string(sec.firstBar) +
         "-" + std::to_string(sec.lastBar) + "</title></rect><text x='" + Px(x + 3) + "' y='12' font-size='10'>" +
         Esc(sec.name) + "</text>";
  }
  // A number every 1, 2, 4, ... bars, at least 24 px apart.
  int step = 1;
  while (step * axis.barWidth < 24) step *= 2;
  for (int b = 0; b <= axis.bars(); b += step) {
    const std::string x = Px(axis.BarX(b));
    s += "<line x1='" + x + "' x2='" + x + "' y1='17' y2='" + std::to_string(kAxisHeight) +
         "' stroke='#999'/><text x='" + Px(axis.BarX(b) + 2) + "' y='27' font-size='9' fill='#666'>" +
         std::to_string(b) + "</text>";
  }
  return s;
}

// Faint lines down a pane at each section's start.
std::string SectionLines(const TimeAxis& axis, const Measurement& m, int top, int bottom) {
  std::string s;
  for (const analysis::Section& sec : m.timeline.sections) {
    const std::string x = Px(axis.BarX(sec.firstBar));
    s += "<line x1='" + x + "' x2='" + x + "' y1='" + std::to_string(top) + "' y2='" + std::to_string(bottom) +
         "' stroke='#888' stroke-opacity='0.6'/>";
  }
  return s;
}

std::string PaneStart(const char* id, const TimeAxis& axis, int height) {
  return std::string("<svg id='") + id + "' class='time' xmlns='http://www.w3.org/2000/svg' width='" +
         std::to_string(static_cast<int>(std::ceil(axis.Right())) + 24) + "' height='" + std::to_string(height) +
         "' font-family='sans-serif'>";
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

// Hover strips over every bar of a pane, from `top` down `height` px.
std::string HoverBars(const TimeAxis& axis, const Measurement& m, const SongInput& input, const Lanes& lanes, int top,
                      int height) {
  std::string s;
  for (int b = 0; b < axis.bars(); ++b) {
    s += "<rect class='hover' data-bar='" + std::to_string(b) + "' x='" + Px(axis.BarX(b)) + "' y='" +
         std::to_string(top) + "' width='" + Px(axis.BarX(b + 1) - axis.BarX(b)) + "' height='" +
         std::to_string(height) + "'><title>" + Esc(BarTitle(m, input, lanes, b)) + "</title></rect>";
  }
  return s;
}

// Machines in columns, routes in the lanes between them (see
// analysis/route_layout.h); the amounts are written last, over everything.
std::string RoutingSvg(const Engine& engine, const SongInput& input) {
  const int n = engine.MachineCount;
  std::vector<int> order;
  if (engine.processingOrder != nullptr) order.assign(engine.processingOrder, engine.processingOrder + n);
  std::vector<analysis::RouteEdge> edges;
  for (int c = 0; c < engine.ConnectionCount; ++c) {
    edges.push_back({engine.connections[c].source, engine.connections[c].destination});
  }
  const analysis::RoutingLayout layout = analysis::LayOutRouting(n, order, edges);
  std::string s = "<svg id='routing' xmlns='http://www.w3.org/2000/svg' width='" +
                  std::to_string(static_cast<int>(std::ceil(layout.width))) + "' height='" +
                  std::to_string(static_cast<int>(std::ceil(layout.height))) + "' font-family='sans-serif'>";
  for (int i = 0; i < n; ++i) {
    const analysis::Rect& b = layout.boxes[i];
    const char* type = MachineTypeName(engine.machineTypes[i]);
    s += "<rect class='machine' data-machine='" + std::to_string(i) + "' x='" + Px(b.x) + "' y='" + Px(b.y) +
         "' width='" + Px(b.width) + "' height='" + Px(b.height) + "' rx='6' fill='" +
         (IsGenerator(engine.machineTypes[i]) ? "#dbe9ff" : "#f4f4f4") + "' stroke='#555'/><text x='" + Px(b.x + 8) +
         "' y='" + Px(b.y + 18) + "' font-size='13'>" + Esc(input.names[i]) + "</text><text x='" + Px(b.x + 8) +
         "' y='" + Px(b.y + 34) + "' font-size='10' fill='#555'>" + (type ? type : "none") + " #" + std::to_string(i) +
         "</text>";
  }
  std::string amounts;
  for (size_t c = 0; c < layout.routes.size(); ++c) {
    const analysis::RoutedLine& r = layout.routes[c];
    if (r.points.empty()) continue;
    const int amount = engine.connections[c].amount;
    std::string points;
    for (const analysis::Point& p : r.points) points += Px(p.x) + "," + Px(p.y) + " ";
    const std::string ends = "data-from='" + std::to_string(r.source) + "' data-to='" + std::to_string(r.destination) + "'";
    s += "<polyline class='route' " + ends + " points='" + points + "' fill='none' stroke='#678' stroke-width='" +
         Num(0.6 + 1.6 * amount / 255.0, 2) + "' stroke-linejoin='round'><title>" + Esc(input.names[r.source]) +
         " -> " + Esc(input.names[r.destination]) + " " + std::to_string(amount) + "</title></polyline>";
    amounts += "<text class='amount' " + ends + " x='" + Px(r.text.x) + "' y='" + Px(r.text.y) +
               "' font-size='10' fill='#234'>" + std::to_string(amount) + "</text>";
  }
  return s + amounts + "</svg>";
}

std::string ArrangementSvg(const TimeAxis& axis, const Engine& engine, const SongInput& input, const Measurement& m,
                           const Lanes& lanes) {
  const int lane = 22, top = kAxisHeight + 2;
  const int height = top + static_cast<int>(lanes.lanes.size()) * lane + 4;
  std::string s = PaneStart("arrangement", axis, height) + AxisSvg(axis, m);
  for (size_t g = 0; g < lanes.lanes.size(); ++g) {
    const Lanes::Lane& generator = lanes.lanes[g];
    const int i = generator.machine, y = top + static_cast<int>(g) * lane;
    s += "<text x='2' y='" + std::to_string(y + 14) + "' font-size='11'>" + Esc(input.names[i]) + "</text>";
    if (generator.busiest > 0) {
      s += "<text x='" + std::to_string(kLabelWidth - 4) + "' y='" + std::to_string(y + 14) +
           "' font-size='9' fill='#666' text-anchor='end'>" + std::to_string(generator.busiest) + "/bar</text>";
    }
    // The active window: processed from tick start-1 to end-1.
    const double first = std::max(0, engine.startTick[i] - 1);
    const double end = std::min<double>(engine.endTick[i], static_cast<double>(m.timeline.barStartTick.back()));
    s += "<rect class='window' x='" + Px(axis.X(first)) + "' y='" + std::to_string(y + 2) + "' width='" +
         Px(std::max(0.0, axis.X(end) - axis.X(first))) + "' height='" + std::to_string(lane - 4) + "' fill='#e3ecf7'/>";
    for (const song::PlacedPattern& p : input.placements) {
      if (p.machine != i) continue;
      const double x = axis.X(static_cast<double>(p.startTick));
      const double w = axis.X(static_cast<double>(p.startTick + p.lengthTicks)) - x;
      s += "<rect class='pattern' x='" + Px(x) + "' y='" + std::to_string(y + 4) + "' width='" + Px(w) + "' height='" +
           std::to_string(lane - 8) + "' fill='#7a9cc6' stroke='#fff' stroke-width='0.5'><title>" + Esc(p.pattern) +
           "</title></rect>";
    }
    // The notes per bar as a small bar chart along the lane's foot, the
    // lane's busiest bar the full height.
    for (int b = 0; b < axis.bars() && b < static_cast<int>(generator.notesPerBar.size()); ++b) {
      const int notes = generator.notesPerBar[b];
      if (notes == 0) continue;
      const double h = std::max(2.0, (lane - 7.0) * notes / generator.busiest);
      const double x = axis.BarX(b), w = axis.BarX(b + 1) - x;
      s += "<rect class='notes' data-bar='" + std::to_string(b) + "' x='" + Px(x + 1) + "' y='" +
           Num(y + lane - 3 - h, 1) + "' width='" + Px(std::max(1.0, w - 2)) + "' height='" + Num(h, 1) +
           "' fill='#1d3557'/>";
    }
  }
  return s + SectionLines(axis, m, top, height) + HoverBars(axis, m, input, lanes, top, height - top) + "</svg>";
}

std::string HeatMapSvg(const TimeAxis& axis, const Engine& engine, const SongInput& input, const Measurement& m,
                       const MachineLevels& l) {
  const int lane = 14, top = kAxisHeight + 2;
  const int height = top + (engine.MachineCount - 1) * lane + 4;
  std::string s = PaneStart("levels", axis, height) + AxisSvg(axis, m);
  for (int i = 1; i < engine.MachineCount; ++i) {
    const int y = top + (i - 1) * lane;
    s += "<text x='2' y='" + std::to_string(y + 11) + "' font-size='10'>" + Esc(input.names[i]) + "</text>";
    for (int b = 0; b < l.bars; ++b) {
      const size_t at = static_cast<size_t>(i) * l.bars + b;
      const double frames = static_cast<double>(m.timeline.barStartFrame[b + 1] - m.timeline.barStartFrame[b]);
      const double rms = frames > 0 ? 10 * std::log10(l.squares[at] / (2 * frames) + 1e-30) : -INFINITY;
      const double peak = 20 * std::log10(l.peak[at] + 1e-30);
      s += "<rect class='level' data-bar='" + std::to_string(b) + "' x='" + Px(axis.BarX(b)) + "' y='" +
           std::to_string(y) + "' width='" + Px(axis.BarX(b + 1) - axis.BarX(b)) + "' height='" +
           std::to_string(lane - 1) + "' fill='" + LevelCss(rms) + "'><title>" + Esc(input.names[i]) + ", bar " +
           std::to_string(b) + ": RMS " + Num(std::max(rms, -150.0), 1) + " dBFS, peak " +
           Num(std::max(peak, -150.0), 1) + " dBFS</title></rect>";
    }
  }
  return s + "</svg>";
}

// The mix (mid), one vertical stroke per pixel column from its lowest to its
// highest sample.
std::string WaveformSvg(const TimeAxis& axis, const Measurement& m, const SongInput& input, const Lanes& lanes) {
  const int top = kAxisHeight + 2, wave = 120, height = top + wave + 4;
  const double middle = top + wave / 2.0;
  const size_t frames = m.pcm.frames();
  std::string path;
  for (int px = 0; px < axis.Pixels() && frames > 0; ++px) {
    const double x = kLabelWidth + px;
    const size_t a = std::min(frames - 1, static_cast<size_t>(axis.FrameAt(x)));
    const size_t b = std::clamp(static_cast<size_t>(axis.FrameAt(x + 1)), a + 1, frames);
    int lo = 0, hi = 0;
    for (size_t f = a; f < b; ++f) {
      const int v = (m.pcm.samples[2 * f] + m.pcm.samples[2 * f + 1]) / 2;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (hi == lo) continue;
    path += "M" + Px(x + 0.5) + " " + Num(middle - hi * (wave / 2.0) / 32768, 1) + "V" +
            Num(middle - lo * (wave / 2.0) / 32768, 1);
  }
  std::string s = PaneStart("waveform", axis, height) + AxisSvg(axis, m);
  s += "<rect x='" + std::to_string(kLabelWidth) + "' y='" + std::to_string(top) + "' width='" +
       Px(axis.Right() - kLabelWidth) + "' height='" + std::to_string(wave) + "' fill='#fafafa'/>";
  s += "<text x='2' y='" + Px(middle + 4) + "' font-size='10'>mix (mid)</text>";
  for (const auto& [text, y] : {std::pair<const char*, double>{"+1", top + 8.0}, {"0", middle + 4},
                                {"-1", top + wave - 1.0}}) {
    s += "<text x='" + std::to_string(kLabelWidth - 4) + "' y='" + Px(y) +
         "' font-size='9' fill='#666' text-anchor='end'>" + text + "</text>";
  }
  s += "<line x1='" + std::to_string(kLabelWidth) + "' x2='" + Px(axis.Right()) + "' y1='" + Px(middle) + "' y2='" +
       Px(middle) + "' stroke='#ccc'/>";
  s += "<path class='wave' d='" + path + "' stroke='#2a5d9f' stroke-width='1'/>";
  return s + SectionLines(axis, m, top, top + wave) + HoverBars(axis, m, input, lanes, top, wave) + "</svg>";
}

// One image column per pixel column, its window centred on the frame drawn
// in the middle of the column.
std::string SpectrogramSvg(const TimeAxis& axis, const Measurement& m, const SongInput& input, const Lanes& lanes) {
  const int top = kAxisHeight + 2, rows = 200, height = top + rows + 4;
  constexpr double kLowHz = 20, kHighHz = 20000;
  const int columns = axis.Pixels();
  std::vector<double> centres(columns);
  for (int c = 0; c < columns; ++c) centres[c] = axis.FrameAt(kLabelWidth + c + 0.5);
  const analysis::Spectrogram image =
      analysis::MeasureSpectrogram(m.pcm, {0, m.pcm.frames()}, centres, rows, kLowHz, kHighHz);
  if (image.columns == 0) return "<p>(no sound)</p>";
  std::vector<uint8_t> rgb(static_cast<size_t>(columns) * rows * 3);
  for (size_t i = 0; i < image.db.size(); ++i) LevelColour(image.db[i] + 10, &rgb[3 * i]);
  const std::vector<uint8_t> png = analysis::EncodePng(columns, rows, rgb);
  std::string s = PaneStart("spectrogram", axis, height) + AxisSvg(axis, m);
  s += "<image x='" + std::to_string(kLabelWidth) + "' y='" + std::to_string(top) + "' width='" +
       std::to_string(columns) + "' height='" + std::to_string(rows) +
       "' preserveAspectRatio='none' href='data:image/png;base64," + Base64(png) +
       "'><title>spectrogram, 20 Hz (bottom) to 20 kHz (top), log scale</title></image>";
  for (const auto& [text, hz] : {std::pair<const char*, double>{"20 kHz", 20000}, {"5 kHz", 5000}, {"1 kHz", 1000},
                                 {"200 Hz", 200}, {"50 Hz", 50}, {"20 Hz", 20}}) {
    const double y = top + rows * (1 - std::log(hz / kLowHz) / std::log(kHighHz / kLowHz));
    s += "<line x1='" + std::to_string(kLabelWidth - 3) + "' x2='" + std::to_string(kLabelWidth) + "' y1='" + Px(y) +
         "' y2='" + Px(y) + "' stroke='#666'/><text x='" + std::to_string(kLabelWidth - 5) + "' y='" +
         Px(std::clamp(y + 3, top + 8.0, top + rows - 0.0)) + "' font-size='9' fill='#666' text-anchor='end'>" +
         text + "</text>";
  }
  return s + SectionLines(axis, m, top, top + rows) + HoverBars(axis, m, input, lanes, top, rows) + "</svg>";
}

std::string LoudnessSvg(const TimeAxis& axis, const Measurement& m, const SongInput& input, const Lanes& lanes) {
  const int bars = static_cast<int>(m.bars.size()), top = kAxisHeight + 6, height = top + 140;
  const auto y = [&](double lufs) { return top + (std::clamp(-lufs, 0.0, 40.0) / 40.0) * (height - top); };
  std::string shortTerm, barLine;
  for (int b = 0; b < bars && b < axis.bars(); ++b) {
    const double x = (axis.BarX(b) + axis.BarX(b + 1)) / 2;
    if (std::isfinite(m.bars[b].loudness.shortTermLufs)) shortTerm += Px(x) + "," + Num(y(m.bars[b].loudness.shortTermLufs), 1) + " ";
    if (std::isfinite(m.bars[b].loudness.lufs)) barLine += Px(x) + "," + Num(y(m.bars[b].loudness.lufs), 1) + " ";
  }
  std::string s = PaneStart("loudness", axis, height + 4) + AxisSvg(axis, m);
  for (int db = 0; db <= 40; db += 10) {
    s += "<line x1='" + std::to_string(kLabelWidth) + "' x2='" + Px(axis.Right()) + "' y1='" + Num(y(-db), 1) +
         "' y2='" + Num(y(-db), 1) + "' stroke='#ddd'/><text x='" + std::to_string(kLabelWidth - 4) + "' y='" +
         Num(y(-db) + 4, 1) + "' font-size='10' text-anchor='end'>" + std::to_string(-db) + " LUFS</text>";
  }
  s += "<polyline class='short-term' fill='none' stroke='#c44' stroke-width='1.5' points='" + shortTerm + "'/>";
  s += "<polyline class='bar-loudness' fill='none' stroke='#48a' stroke-width='1' points='" + barLine + "'/>";
  return s + SectionLines(axis, m, top, height) + HoverBars(axis, m, input, lanes, top, height - top) + "</svg>";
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
      ".timeline h2,.timeline h3{position:sticky;left:4px}.timeline svg{display:block}"
      "rect.hover{fill:transparent}rect.hover:hover{fill:rgba(255,160,0,.25)}</style></head><body>";
  html += "<h1>" + Esc(path) + "</h1><p>" + std::to_string(m.timeline.barCount()) + " bars of " +
          std::to_string(input.barTicks) + " ticks, " + TimeText(static_cast<double>(m.pcm.frames()) / m.pcm.sampleRate) +
          ". Hover a bar for its time, tick and the patterns playing.</p>";
  const TimeAxis axis(m.timeline, input.barTicks);
  html += "<h2>Routing</h2><div class='wide'>" + RoutingSvg(engine, input) + "</div>";
  // The panes over time in one scrolling box, so they stay lined up when a
  // long song is scrolled.
  html += "<div class='wide timeline'><h2>Arrangement (dark marks: notes or drum triggers per bar)</h2>" +
          ArrangementSvg(axis, engine, input, m, lanes);
  html += "<h2>Level per bar (RMS, -60 to 0 dBFS)</h2>" + HeatMapSvg(axis, engine, input, m, tap.levels);
  html += "<h2>Mix</h2><h3>Waveform</h3>" + WaveformSvg(axis, m, input, lanes);
  html += "<h3>Spectrogram (20 Hz to 20 kHz, log scale)</h3>" + SpectrogramSvg(axis, m, input, lanes);
  html += "<h3>Loudness per bar (red: short-term at the bar's end, blue: the bar alone)</h3>" +
          LoudnessSvg(axis, m, input, lanes) + "</div>";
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
