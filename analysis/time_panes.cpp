/*
 * Draws the report's panes over time as SVG strings joined into one HTML block. A single axis
 * turns bars and ticks into x, and pixel columns back into sample frames, which is what keeps the
 * panes aligned. The note counts of the generators are gathered once and serve both the
 * arrangement and the hover texts. Each pane opens its svg element with the ruler on top, adds its
 * own content, and closes the element itself; where a pane has hover strips they come last, so
 * that they lie on top.
 */
#include "analysis/time_panes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/html_text.h"
#include "analysis/note_counts.h"
#include "analysis/png_image.h"
#include "analysis/spectrum.h"
#include "engine/machine_catalogue.h"
#include "engine/module_reader.h"

namespace kzt::analysis {
namespace {

std::string Px(double v) { return Number(v, 2); }

// Every pane over time (arrangement, levels, waveform, spectrogram,
// loudness) draws on this one axis: the machine names in a column on the
// left, then the bars left to right at one width, so a bar stands at the
// same x in each pane. A short song spreads over the page's width; a long
// one keeps bars readable and the panes scroll together.
constexpr int kLabelWidth = 130;
// The width short songs are spread over; with many bars the minimum bar width wins and the plot
// grows past it.
constexpr int kPlotWidth = 1100;
constexpr int kMinBarWidth = 8;
constexpr int kAxisHeight = 30;  // the section ruler and the bar numbers

// Keeps a pointer to the timeline, which must outlive the axis. The timeline's start lists need
// one entry more than there are bars, since the end of the last bar is read as the start of the
// next.
struct TimeAxis {
  const Timeline* timeline = nullptr;
  int64_t barTicks = 1;
  int barWidth = kMinBarWidth;

  TimeAxis(const Timeline& t, int64_t ticksPerBar) : timeline(&t), barTicks(std::max<int64_t>(1, ticksPerBar)) {
    // Whole pixels per bar: 60 bars get 18 px each and a plot of 1080 px, while 200 bars would get
    // 5 px and are raised to 8, making 1600 px. The inner max avoids dividing by zero for a song
    // without bars.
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
    // Turns x back into a tick and holds it within the song, so positions over the labels give the
    // first tick and positions past the end the last.
    const double tick = std::clamp((x - kLabelWidth) / barWidth * static_cast<double>(barTicks), 0.0,
                                   static_cast<double>(ticks.back()));
    // The first bar starting after the tick, less one, is the bar holding it. The song's last tick
    // would come out one bar too far, so the clamp puts it at the end of the last bar.
    const int bar = std::clamp(static_cast<int>(std::upper_bound(ticks.begin(), ticks.end(), tick) - ticks.begin()) - 1,
                               0, bars() - 1);
    const double span = static_cast<double>(ticks[bar + 1] - ticks[bar]);
    // With 64 ticks and 10 px per bar, x = 145 is tick 96, halfway through bar 1, and so gives the
    // frame halfway between the starts of bars 1 and 2. A bar without ticks gives its first frame.
    const double part = span > 0 ? (tick - static_cast<double>(ticks[bar])) / span : 0.0;
    return static_cast<double>(frames[bar]) + part * static_cast<double>(frames[bar + 1] - frames[bar]);
  }
};

// The section ruler and bar numbers along the top of a pane, from y = 0 to
// kAxisHeight.
std::string AxisSvg(const TimeAxis& axis, const SongView& m) {
  std::string s;
  for (const Section& sec : m.timeline.sections) {
    // The last bar belongs to the section, so its right edge is the start of the bar after it.
    const double x = axis.BarX(sec.firstBar), w = axis.BarX(sec.lastBar + 1) - x;
    s += "<rect class='section' data-bar='" + std::to_string(sec.firstBar) + "' x='" + Px(x) + "' y='0' width='" + Px(w) +
         "' height='16' fill='#eee' stroke='#999'><title>" + EscapeHtml(sec.name) + ", bars " + std::to_string(sec.firstBar) +
         "-" + std::to_string(sec.lastBar) + "</title></rect><text x='" + Px(x + 3) + "' y='12' font-size='10'>" +
         EscapeHtml(sec.name) + "</text>";
  }
  // A number every 1, 2, 4, ... bars, at least 24 px apart.
  int step = 1;
  while (step * axis.barWidth < 24) step *= 2;
  // At 8 px per bar the step doubles to 4, placing numbers 32 px apart. The loop includes the bar
  // count itself, so the end of the song is marked when the step lands on it.
  for (int b = 0; b <= axis.bars(); b += step) {
    const std::string x = Px(axis.BarX(b));
    s += "<line x1='" + x + "' x2='" + x + "' y1='17' y2='" + std::to_string(kAxisHeight) +
         "' stroke='#999'/><text x='" + Px(axis.BarX(b) + 2) + "' y='27' font-size='9' fill='#666'>" +
         std::to_string(b) + "</text>";
  }
  return s;
}

// Faint lines down a pane at each section's start.
std::string SectionLines(const TimeAxis& axis, const SongView& m, int top, int bottom) {
  std::string s;
  for (const Section& sec : m.timeline.sections) {
    const std::string x = Px(axis.BarX(sec.firstBar));
    s += "<line x1='" + x + "' x2='" + x + "' y1='" + std::to_string(top) + "' y2='" + std::to_string(bottom) +
         "' stroke='#888' stroke-opacity='0.6'/>";
  }
  return s;
}

// Leaves the svg element open; the caller appends the closing tag. The 24 px past the last bar
// leave room for a number written at the right edge.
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

// Starts at 1 because machine 0 is the master. Engine machines and module records are matched by
// index, and the loop stops at the shorter of the two, so a machine without a record gets no lane.
// A lane's position therefore differs from its machine index, which is kept in the lane.
Lanes GeneratorLanes(const SongView& m, int bars) {
  Lanes result;
  const std::vector<MachineRecord> records = ReadRecords(m.module.data(), m.module.size());
  for (int i = 1; i < m.engine.MachineCount && i < static_cast<int>(records.size()); ++i) {
    if (!IsGenerator(m.engine.machineTypes[i])) continue;
    Lanes::Lane lane;
    lane.machine = i;
    lane.drums = m.engine.machineTypes[i] == kDrumSynth;
    lane.notesPerBar = NotesPerBar(records[i], m.barTicks, bars);
    // Stays 0 for a generator without notes; the arrangement uses it as the full height of the
    // lane's bar chart.
    for (int n : lane.notesPerBar) lane.busiest = std::max(lane.busiest, n);
    result.lanes.push_back(std::move(lane));
  }
  return result;
}

// Just a count of one is singular: "1 note", "0 notes", "2 triggers".
std::string NoteCountText(int count, bool drums) {
  return std::to_string(count) + (drums ? " trigger" : " note") + (count == 1 ? "" : "s");
}

// Time, first tick, and per generator the patterns placed and the notes started in the bar.
std::string BarTitle(const SongView& m, const Lanes& lanes, int bar) {
  const int64_t tick = m.timeline.barStartTick[bar];
  std::string t = "bar " + std::to_string(bar) + " | tick " + std::to_string(tick) + " | " +
                  TimeText(static_cast<double>(m.timeline.barStartFrame[bar]) / m.pcm.sampleRate);
  std::string playing;
  for (const Lanes::Lane& lane : lanes.lanes) {
    std::string patterns;
    for (const song::PlacedPattern& p : m.placements) {
      // Pattern and bar overlap as half-open ranges: with 16 ticks per bar, a pattern from tick 64
      // with length 32 is named in the bars at 64 and 80, but not in those at 48 and 96. A pattern
      // placed twice within a bar is named twice.
      if (p.machine == lane.machine && tick + m.barTicks > p.startTick && tick < p.startTick + p.lengthTicks) {
        patterns += (patterns.empty() ? "" : " ") + p.pattern;
      }
    }
    const int notes = bar < static_cast<int>(lane.notesPerBar.size()) ? lane.notesPerBar[bar] : 0;
    // Generators with neither a pattern nor a note in the bar are left out, and the heading
    // "playing:" goes too if none remain.
    if (patterns.empty() && notes == 0) continue;
    playing += "\n" + m.names[lane.machine] + ": " + (patterns.empty() ? "" : patterns + ", ") +
               NoteCountText(notes, lane.drums);
  }
  return t + (playing.empty() ? "" : "\nplaying:" + playing);
}

// Hover strips over every bar of a pane, from `top` down `height` px.
std::string HoverBars(const TimeAxis& axis, const SongView& m, const Lanes& lanes, int top,
                      int height) {
  // The strips are transparent to the eye only through the style of their class, as no fill is set
  // here and SVG's default is black. Each carries its bar's text as a title, escaped as a whole
  // because it contains machine and pattern names.
  std::string s;
  for (int b = 0; b < axis.bars(); ++b) {
    s += "<rect class='hover' data-bar='" + std::to_string(b) + "' x='" + Px(axis.BarX(b)) + "' y='" +
         std::to_string(top) + "' width='" + Px(axis.BarX(b + 1) - axis.BarX(b)) + "' height='" +
         std::to_string(height) + "'><title>" + EscapeHtml(BarTitle(m, lanes, b)) + "</title></rect>";
  }
  return s;
}

// Within a lane the order of writing is the order of painting: the active window at the back, then
// the patterns, then the note bars. Section lines and hover strips follow once all lanes are done,
// so they lie over the whole pane.
std::string ArrangementSvg(const TimeAxis& axis, const SongView& m, const Lanes& lanes) {
  const int lane = 22, top = kAxisHeight + 2;
  const int height = top + static_cast<int>(lanes.lanes.size()) * lane + 4;
  std::string s = PaneStart("arrangement", axis, height) + AxisSvg(axis, m);
  for (size_t g = 0; g < lanes.lanes.size(); ++g) {
    const Lanes::Lane& generator = lanes.lanes[g];
    const int i = generator.machine, y = top + static_cast<int>(g) * lane;
    s += "<text x='2' y='" + std::to_string(y + 14) + "' font-size='11'>" + EscapeHtml(m.names[i]) + "</text>";
    if (generator.busiest > 0) {
      s += "<text x='" + std::to_string(kLabelWidth - 4) + "' y='" + std::to_string(y + 14) +
           "' font-size='9' fill='#666' text-anchor='end'>" + std::to_string(generator.busiest) + "/bar</text>";
    }
    // The active window: processed from tick start-1 to end-1.
    const double first = std::max(0, m.engine.startTick[i] - 1);
    // A machine active beyond the song is cut at the song's end, so its window can't run out of
    // the pane. If it starts later than that, the width below is held at zero instead of turning
    // negative.
    const double end = std::min<double>(m.engine.endTick[i], static_cast<double>(m.timeline.barStartTick.back()));
    s += "<rect class='window' x='" + Px(axis.X(first)) + "' y='" + std::to_string(y + 2) + "' width='" +
         Px(std::max(0.0, axis.X(end) - axis.X(first))) + "' height='" + std::to_string(lane - 4) + "' fill='#e3ecf7'/>";
    for (const song::PlacedPattern& p : m.placements) {
      if (p.machine != i) continue;
      const double x = axis.X(static_cast<double>(p.startTick));
      const double w = axis.X(static_cast<double>(p.startTick + p.lengthTicks)) - x;
      s += "<rect class='pattern' x='" + Px(x) + "' y='" + std::to_string(y + 4) + "' width='" + Px(w) + "' height='" +
           std::to_string(lane - 8) + "' fill='#7a9cc6' stroke='#fff' stroke-width='0.5'><title>" + EscapeHtml(p.pattern) +
           "</title></rect>";
    }
    // The notes per bar as a small bar chart along the lane's foot, the
    // lane's busiest bar the full height.
    for (int b = 0; b < axis.bars() && b < static_cast<int>(generator.notesPerBar.size()); ++b) {
      const int notes = generator.notesPerBar[b];
      if (notes == 0) continue;
      // The busiest bar is 15 px high; with a busiest count of 8, a bar of 4 notes gets 7.5 px.
      // Very small counts are raised to 2 px to stay visible. The division is sound because a bar
      // with notes makes the busiest count at least as large.
      const double h = std::max(2.0, (lane - 7.0) * notes / generator.busiest);
      const double x = axis.BarX(b), w = axis.BarX(b + 1) - x;
      // One pixel is left free on either side so neighbouring bars stay distinct, and the foot
      // stays 3 px above the lane's end.
      s += "<rect class='notes' data-bar='" + std::to_string(b) + "' x='" + Px(x + 1) + "' y='" +
           Number(y + lane - 3 - h, 1) + "' width='" + Px(std::max(1.0, w - 2)) + "' height='" + Number(h, 1) +
           "' fill='#1d3557'/>";
    }
  }
  return s + SectionLines(axis, m, top, height) + HoverBars(axis, m, lanes, top, height - top) + "</svg>";
}

// Covers effects as well as generators, one row per machine from index 1 on, so a row follows
// directly from the machine index. The bar count of the levels must not exceed that of the
// timeline, whose start frames are read up to one past the bar drawn.
std::string HeatMapSvg(const TimeAxis& axis, const SongView& m, const MachineLevels& l) {
  const int lane = 14, top = kAxisHeight + 2;
  const int height = top + (m.engine.MachineCount - 1) * lane + 4;
  std::string s = PaneStart("levels", axis, height) + AxisSvg(axis, m);
  for (int i = 1; i < m.engine.MachineCount; ++i) {
    const int y = top + (i - 1) * lane;
    s += "<text x='2' y='" + std::to_string(y + 11) + "' font-size='10'>" + EscapeHtml(m.names[i]) + "</text>";
    for (int b = 0; b < l.bars; ++b) {
      // Levels are stored machine by machine, a full row of bars each; the master's row comes
      // first and is passed over.
      const size_t at = static_cast<size_t>(i) * l.bars + b;
      const double frames = static_cast<double>(m.timeline.barStartFrame[b + 1] - m.timeline.barStartFrame[b]);
      // The sum covers two channels, hence twice the frames. The tiny addend keeps the logarithm
      // finite: a silent bar comes to -300 dB, and the title shows it as -150. A bar without
      // frames takes minus infinity and reads the same in the title.
      const double rms = frames > 0 ? 10 * std::log10(l.squares[at] / (2 * frames) + 1e-30) : -INFINITY;
      const double peak = 20 * std::log10(l.peak[at] + 1e-30);
      s += "<rect class='level' data-bar='" + std::to_string(b) + "' x='" + Px(axis.BarX(b)) + "' y='" +
           std::to_string(y) + "' width='" + Px(axis.BarX(b + 1) - axis.BarX(b)) + "' height='" +
           std::to_string(lane - 1) + "' fill='" + LevelCss(rms) + "'><title>" + EscapeHtml(m.names[i]) + ", bar " +
           std::to_string(b) + ": RMS " + Number(std::max(rms, -150.0), 1) + " dBFS, peak " +
           Number(std::max(peak, -150.0), 1) + " dBFS</title></rect>";
    }
  }
  // No hover strips here: each cell has a title of its own, which a strip on top would hide from
  // the pointer.
  return s + "</svg>";
}

// The mix (mid), one vertical stroke per pixel column from its lowest to its
// highest sample.
std::string WaveformSvg(const TimeAxis& axis, const SongView& m, const Lanes& lanes) {
  const int top = kAxisHeight + 2, wave = 120, height = top + wave + 4;
  const double middle = top + wave / 2.0;
  const size_t frames = m.pcm.frames();
  std::string path;
  for (int px = 0; px < axis.Pixels() && frames > 0; ++px) {
    const double x = kLabelWidth + px;
    // Held to the last frame, so a + 1 never passes the frame count and the clamp for b has valid
    // bounds.
    const size_t a = std::min(frames - 1, static_cast<size_t>(axis.FrameAt(x)));
    // At least one frame is read per column, even where neighbouring columns map to the same
    // frame.
    const size_t b = std::clamp(static_cast<size_t>(axis.FrameAt(x + 1)), a + 1, frames);
    // Both extremes start at zero, so a stroke touches the middle line even if the samples in its
    // column all have one sign.
    int lo = 0, hi = 0;
    for (size_t f = a; f < b; ++f) {
      // The two samples are added as int, so the sum can't overflow before it is halved.
      const int v = (m.pcm.samples[2 * f] + m.pcm.samples[2 * f + 1]) / 2;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Nothing but zeros in this column; the middle line drawn further down stands for it.
    if (hi == lo) continue;
    // SVG's y grows downwards, so positive samples are subtracted: 16384 lies 30 px above the
    // middle, half of the 60 px available.
    path += "M" + Px(x + 0.5) + " " + Number(middle - hi * (wave / 2.0) / 32768, 1) + "V" +
            Number(middle - lo * (wave / 2.0) / 32768, 1);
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
  return s + SectionLines(axis, m, top, top + wave) + HoverBars(axis, m, lanes, top, wave) + "</svg>";
}

// One image column per pixel column, its window centred on the frame drawn
// in the middle of the column.
std::string SpectrogramSvg(const TimeAxis& axis, const SongView& m, const Lanes& lanes) {
  const int top = kAxisHeight + 2, rows = 200, height = top + rows + 4;
  constexpr double kLowHz = 20, kHighHz = 20000;
  const int columns = axis.Pixels();
  std::vector<double> centres(columns);
  // The half pixel moves from the column's left edge to its middle.
  for (int c = 0; c < columns; ++c) centres[c] = axis.FrameAt(kLabelWidth + c + 0.5);
  const Spectrogram image =
      MeasureSpectrogram(m.pcm, {0, m.pcm.frames()}, centres, rows, kLowHz, kHighHz);
  // The result is empty when the mix has no frames or the axis no width. Leaving here avoids
  // encoding an image without pixels.
  if (image.columns == 0) return "<p>(no sound)</p>";
  std::vector<uint8_t> rgb(static_cast<size_t>(columns) * rows * 3);
  // Cells run row by row from the highest frequency down, the same order as image rows, so no flip
  // is needed. Levels are raised by 10 dB before colouring: a cell at -30 dB takes the colour of
  // -20.
  for (size_t i = 0; i < image.db.size(); ++i) LevelColour(image.db[i] + 10, &rgb[3 * i]);
  const std::vector<uint8_t> png = EncodePng(columns, rows, rgb);
  std::string s = PaneStart("spectrogram", axis, height) + AxisSvg(axis, m);
  // Drawn at one unit per image pixel from the plot's left edge, so each column stays under the x
  // its centre frame was taken from. The PNG is embedded in the link itself, needing no separate
  // file.
  s += "<image x='" + std::to_string(kLabelWidth) + "' y='" + std::to_string(top) + "' width='" +
       std::to_string(columns) + "' height='" + std::to_string(rows) +
       "' preserveAspectRatio='none' href='data:image/png;base64," + Base64(png) +
       "'><title>spectrogram, 20 Hz (bottom) to 20 kHz (top), log scale</title></image>";
  for (const auto& [text, hz] : {std::pair<const char*, double>{"20 kHz", 20000}, {"5 kHz", 5000}, {"1 kHz", 1000},
                                 {"200 Hz", 200}, {"50 Hz", 50}, {"20 Hz", 20}}) {
    // The same logarithmic scale as the image rows: 200 Hz is one of the three decades up from 20
    // Hz, so it lies two thirds down, about 133 px below the top.
    const double y = top + rows * (1 - std::log(hz / kLowHz) / std::log(kHighHz / kLowHz));
    // The tick mark stands at the exact height, but its text is held within the image, which moves
    // the 20 kHz label down and the 20 Hz label up.
    s += "<line x1='" + std::to_string(kLabelWidth - 3) + "' x2='" + std::to_string(kLabelWidth) + "' y1='" + Px(y) +
         "' y2='" + Px(y) + "' stroke='#666'/><text x='" + std::to_string(kLabelWidth - 5) + "' y='" +
         Px(std::clamp(y + 3, top + 8.0, top + rows - 0.0)) + "' font-size='9' fill='#666' text-anchor='end'>" +
         text + "</text>";
  }
  return s + SectionLines(axis, m, top, top + rows) + HoverBars(axis, m, lanes, top, rows) + "</svg>";
}

std::string LoudnessSvg(const TimeAxis& axis, const SongView& m, const Lanes& lanes) {
  const int bars = static_cast<int>(m.bars.size()), top = kAxisHeight + 6, height = top + 140;
  // Maps 0 LUFS to the top and -40 to the foot, 140 px lower; -14 lies 49 px down. Values outside
  // that range are pinned to the nearer edge.
  const auto y = [&](double lufs) { return top + (std::clamp(-lufs, 0.0, 40.0) / 40.0) * (height - top); };
  std::string shortTerm, barLine;
  for (int b = 0; b < bars && b < axis.bars(); ++b) {
    const double x = (axis.BarX(b) + axis.BarX(b + 1)) / 2;
    // Values that aren't finite have no place on the scale and are left out; the polyline then
    // joins the neighbouring points straight across the gap.
    if (std::isfinite(m.bars[b].loudness.shortTermLufs)) shortTerm += Px(x) + "," + Number(y(m.bars[b].loudness.shortTermLufs), 1) + " ";
    if (std::isfinite(m.bars[b].loudness.lufs)) barLine += Px(x) + "," + Number(y(m.bars[b].loudness.lufs), 1) + " ";
  }
  std::string s = PaneStart("loudness", axis, height + 4) + AxisSvg(axis, m);
  for (int db = 0; db <= 40; db += 10) {
    s += "<line x1='" + std::to_string(kLabelWidth) + "' x2='" + Px(axis.Right()) + "' y1='" + Number(y(-db), 1) +
         "' y2='" + Number(y(-db), 1) + "' stroke='#ddd'/><text x='" + std::to_string(kLabelWidth - 4) + "' y='" +
         Number(y(-db) + 4, 1) + "' font-size='10' text-anchor='end'>" + std::to_string(-db) + " LUFS</text>";
  }
  s += "<polyline class='short-term' fill='none' stroke='#c44' stroke-width='1.5' points='" + shortTerm + "'/>";
  s += "<polyline class='bar-loudness' fill='none' stroke='#48a' stroke-width='1' points='" + barLine + "'/>";
  return s + SectionLines(axis, m, top, height) + HoverBars(axis, m, lanes, top, height - top) + "</svg>";
}

}  // namespace

// Axis and lanes are built once and passed to the panes by reference. The axis points into the
// timeline of the view, which outlives it here because the finished text is all that is returned.
std::string TimePanesHtml(const SongView& m, const MachineLevels& levels) {
  const TimeAxis axis(m.timeline, m.barTicks);
  const Lanes lanes = GeneratorLanes(m, m.timeline.barCount());
  // The panes in one scrolling box, so they stay lined up when a long song
  // is scrolled.
  return "<div class='wide timeline'><h2>Arrangement (dark marks: notes or drum triggers per bar)</h2>" +
         ArrangementSvg(axis, m, lanes) + "<h2>Level per bar (RMS, -60 to 0 dBFS)</h2>" +
         HeatMapSvg(axis, m, levels) + "<h2>Mix</h2><h3>Waveform</h3>" + WaveformSvg(axis, m, lanes) +
         "<h3>Spectrogram (20 Hz to 20 kHz, log scale)</h3>" + SpectrogramSvg(axis, m, lanes) +
         "<h3>Loudness per bar (red: short-term at the bar's end, blue: the bar alone)</h3>" +
         LoudnessSvg(axis, m, lanes) + "</div>";
}

}  // namespace kzt::analysis
