/*
 * Computes the loudness, level, stereo and band figures of a loaded recording and formats them as
 * text tables or JSON. Bars are described by their edges, with a closing edge after the last one,
 * so bar b runs from edge b to edge b + 1. MeasureRange needs the samples, timeline, sections and
 * range to be set, and has to run before either formatter. The formatters rely on what it leaves
 * behind: one entry in sectionFigures for each clipped section, in the same order, and bar figures
 * that start at firstBar.
 */
#include "tools/kzt_measurement.h"

#include <cmath>
#include <cstdio>

#include "analysis/html_text.h"

namespace kzt::tool {
namespace {

using analysis::Figures;
using analysis::Number;

// JSON has no notation for infinity or NaN, so a figure without a finite value is written as null.
std::string JsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  return Number(value, decimals);
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Holds the six characters of the escape and the terminating zero. The cast in the test
      // above keeps bytes from 0x80 up, negative where char is signed, from being taken for
      // control characters.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Right-aligns `s` and adds a space that separates the columns: "-14.2" at width 7 becomes two
// spaces, the number and one space. Longer text is not cut but pushes the rest of its row to the
// right.
std::string Pad(const std::string& s, size_t width) {
  return s.size() >= width ? s + " " : std::string(width - s.size(), ' ') + s + " ";
}

// Lists bars with their counts, such as "3 (12), 7 (1)". After 24 bars it gives only the number
// left out, which keeps the line readable when a whole song is affected.
std::string Where(const Measurement& m, const std::vector<size_t>& frames) {
  const auto bars = CountPerBar(m.timeline, frames);
  std::string text;
  const size_t shown = std::min<size_t>(bars.size(), 24);
  for (size_t i = 0; i < shown; ++i) {
    text += (i ? ", " : "") + std::to_string(bars[i].first) + " (" + std::to_string(bars[i].second) + ")";
  }
  if (bars.size() > shown) text += ", ... " + std::to_string(bars.size() - shown) + " more";
  return text;
}

// The same counts as pairs, such as [[3,12],[7,1]], but with no limit on the bars, so a program
// reading the JSON gets the full list.
std::string WhereJson(const Measurement& m, const std::vector<size_t>& frames) {
  std::string text = "[";
  const auto bars = CountPerBar(m.timeline, frames);
  for (size_t i = 0; i < bars.size(); ++i) {
    text += (i ? "," : "") + std::string("[") + std::to_string(bars[i].first) + "," + std::to_string(bars[i].second) + "]";
  }
  return text + "]";
}

// Writes the members of an object whose braces the caller supplies. `field` ends each line with a
// comma, which is valid only because "bands" follows last without one, so a new field has to go
// before the bands.
std::string FiguresJson(const Measurement& m, const Figures& f, const std::string& indent) {
  const analysis::SampleFigures& s = f.samples;
  std::string j;
  const auto field = [&](const std::string& name, const std::string& value) {
    j += indent + "  " + JsonString(name) + ": " + value + ",\n";
  };
  field("integrated_lufs", JsonNumber(f.loudness.integratedLufs, 2));
  field("loudness_range_lu", JsonNumber(f.loudness.rangeLu, 2));
  field("true_peak_dbtp", JsonNumber(f.loudness.truePeakDbtp, 2));
  field("sample_peak_dbfs", JsonNumber(s.samplePeakDbfs, 2));
  field("rms_dbfs", JsonNumber(s.rmsDbfs, 2));
  field("peak_samples", std::to_string(s.peakSamples));
  field("peak_bars", WhereJson(m, s.peakAt));
  field("full_scale_samples", std::to_string(s.fullScaleSamples));
  field("near_full_scale_samples", std::to_string(s.nearFullScaleSamples));
  field("near_full_scale_bars", WhereJson(m, s.nearFullScaleAt));
  field("flat_runs", std::to_string(s.flatRuns));
  field("flat_run_bars", WhereJson(m, s.flatRunsAt));
  field("dc_offset", "[" + JsonNumber(s.dcOffset[0], 6) + ", " + JsonNumber(s.dcOffset[1], 6) + "]");
  field("correlation", JsonNumber(s.correlation, 3));
  field("side_to_mid_db", JsonNumber(s.sideToMidDb, 2));
  field("low_correlation", JsonNumber(f.spectrum.lowCorrelation, 3));
  std::string bands = "{";
  for (size_t b = 0; b < f.spectrum.bands.size(); ++b) {
    // The label and the figures are matched by index alone, so BandLabel has to number the bands
    // in the order of spectrum.bands.
    bands += (b ? ", " : "") + JsonString(analysis::BandLabel(b)) + ": {\"share\": " +
             JsonNumber(f.spectrum.bands[b].share, 4) + ", \"level_db\": " + JsonNumber(f.spectrum.bands[b].levelDb, 2) +
             "}";
  }
  j += indent + "  \"bands\": " + bands + "}\n";
  return j;
}

// Ends in a comma, so more members must follow; the callers append FiguresJson. The end time is
// the start of the bar after `last`, which for the final bar is the closing edge: at 44100 Hz, an
// edge at frame 88200 gives 2.000.
std::string SpanHeaderJson(const Measurement& m, int first, int last, const std::string& indent) {
  const double rate = m.pcm.sampleRate;
  return indent + "  \"first_bar\": " + std::to_string(first) + ",\n" + indent + "  \"last_bar\": " +
         std::to_string(last) + ",\n" + indent + "  \"start_s\": " + Number(m.timeline.barStartFrame[first] / rate, 3) +
         ",\n" + indent + "  \"end_s\": " + Number(m.timeline.barStartFrame[last + 1] / rate, 3) + ",\n";
}

}  // namespace

// Compares each frame with the latest entry only, so the frames must ascend for a bar to appear
// once. Frames in bars 3, 3 and 5 give (3, 2) and (5, 1).
std::vector<std::pair<int, size_t>> CountPerBar(const analysis::Timeline& timeline, const std::vector<size_t>& frames) {
  std::vector<std::pair<int, size_t>> bars;
  for (size_t frame : frames) {
    const int bar = timeline.BarAt(frame);
    if (!bars.empty() && bars.back().first == bar) {
      ++bars.back().second;
    } else {
      bars.push_back({bar, 1});
    }
  }
  return bars;
}

// Takes the last entry of `tickStartFrame` as the end of the recording, so n + 1 entries describe
// n ticks. There must be at least one entry, and `barTicks` must be above 0 for the loop to
// advance.
analysis::Timeline SongTimeline(const std::vector<size_t>& tickStartFrame, int64_t barTicks) {
  analysis::Timeline timeline;
  const int64_t ticks = static_cast<int64_t>(tickStartFrame.size()) - 1;
  // The test for tick 0 gives a song without ticks one empty bar instead of none. Ten ticks in
  // bars of four start bars at 0, 4 and 8, and the closing edge at 10 leaves the last bar two
  // ticks long.
  for (int64_t tick = 0; tick < ticks || tick == 0; tick += barTicks) {
    timeline.barStartFrame.push_back(tickStartFrame[tick]);
    timeline.barStartTick.push_back(tick);
  }
  timeline.barStartFrame.push_back(tickStartFrame.back());
  timeline.barStartTick.push_back(ticks);
  return timeline;
}

// Expects sectionFigures to be empty at the start, because it appends to it.
void MeasureRange(Measurement& m) {
  m.whole = analysis::MeasureSpan(m.pcm, m.timeline.Bars(m.firstBar, m.lastBar));
  std::vector<analysis::Section> kept;
  // Works on copies, so clipping does not disturb the list being walked. For the range 4-9, a
  // section 0-5 becomes 4-5, while 10-15 becomes 10-9 and is dropped. Figures and kept sections
  // are added together, so both lists share one index.
  for (analysis::Section s : m.sections) {
    s.firstBar = std::max(s.firstBar, m.firstBar);
    s.lastBar = std::min(s.lastBar, m.lastBar);
    if (s.firstBar > s.lastBar) continue;
    m.sectionFigures.push_back(analysis::MeasureSpan(m.pcm, m.timeline.Bars(s.firstBar, s.lastBar)));
    kept.push_back(s);
  }
  m.sections = kept;
  m.bars = analysis::MeasureBars(m.pcm, m.timeline, m.firstBar, m.lastBar);
}

std::string MeasurementText(const Measurement& m) {
  const char* unit = m.barsAreSeconds ? "second" : "bar";
  std::string t;
  t += m.path + ": " + std::to_string(m.timeline.barCount()) + " " + unit + "s, " +
       Number(static_cast<double>(m.pcm.frames()) / m.pcm.sampleRate, 2) + " s; measured " + unit + "s " +
       std::to_string(m.firstBar) + "-" + std::to_string(m.lastBar) + "\n\n";

  // Holds pointers into `m`, which does not change during the call. The three tables below walk
  // the same rows, so the whole range comes first in each, followed by the sections.
  std::vector<std::pair<std::string, const Figures*>> rows = {{"whole", &m.whole}};
  for (size_t i = 0; i < m.sections.size(); ++i) {
    const analysis::Section& s = m.sections[i];
    rows.push_back({s.name + " " + std::to_string(s.firstBar) + "-" + std::to_string(s.lastBar), &m.sectionFigures[i]});
  }
  // Starts at 5, the length of "whole", which also leaves room for the heading "span". The widest
  // label has to be found before `name` is used, since its unsigned subtraction would wrap around
  // for a longer text.
  size_t nameWidth = 5;
  for (const auto& row : rows) nameWidth = std::max(nameWidth, row.first.size());
  const auto name = [&](const std::string& s) { return s + std::string(nameWidth - s.size() + 1, ' '); };

  t += "Loudness and samples\n" + name("span") + Pad("LUFS", 7) + Pad("LRA", 6) + Pad("dBTP", 6) + Pad("peak", 6) +
       Pad("RMS", 6) + Pad("atPeak", 7) + Pad("atFS", 6) + Pad("nearFS", 7) + Pad("flat", 5) + Pad("DC L", 9) + Pad("DC R", 9) + "\n";
  for (const auto& [label, f] : rows) {
    const analysis::SampleFigures& s = f->samples;
    t += name(label) + Pad(Number(f->loudness.integratedLufs, 1), 7) + Pad(Number(f->loudness.rangeLu, 1), 6) +
         Pad(Number(f->loudness.truePeakDbtp, 1), 6) + Pad(Number(s.samplePeakDbfs, 1), 6) +
         Pad(Number(s.rmsDbfs, 1), 6) + Pad(std::to_string(s.peakSamples), 7) + Pad(std::to_string(s.fullScaleSamples), 6) +
         Pad(std::to_string(s.nearFullScaleSamples), 7) + Pad(std::to_string(s.flatRuns), 5) +
         Pad(Number(s.dcOffset[0], 5), 9) + Pad(Number(s.dcOffset[1], 5), 9) + "\n";
  }
  t += "\nBands (% of power) and stereo\n" + name("span");
  // The headings come from StandardBands and the cells from each row's own bands, so the columns
  // line up only while both have the same number and order.
  for (size_t b = 0; b < analysis::StandardBands().size(); ++b) t += Pad(analysis::BandLabel(b), 7);
  t += Pad("corr", 6) + Pad("S/M dB", 7) + Pad("corr<150", 8) + "\n";
  for (const auto& [label, f] : rows) {
    t += name(label);
    // `share` is a fraction of the power, so 0.25 prints as 25.0.
    for (const analysis::BandFigures& band : f->spectrum.bands) t += Pad(Number(100 * band.share, 1), 7);
    t += Pad(Number(f->samples.correlation, 2), 6) + Pad(Number(f->samples.sideToMidDb, 1), 7) +
         Pad(Number(f->spectrum.lowCorrelation, 2), 8) + "\n";
  }
  t += "\nBand levels (dB re full scale)\n" + name("span");
  for (size_t b = 0; b < analysis::StandardBands().size(); ++b) t += Pad(analysis::BandLabel(b), 7);
  t += "\n";
  for (const auto& [label, f] : rows) {
    t += name(label);
    for (const analysis::BandFigures& band : f->spectrum.bands) t += Pad(Number(band.levelDb, 1), 7);
    t += "\n";
  }
  const analysis::SampleFigures& s = m.whole.samples;
  // A single sample at the peak gets no line of its own; two or more are listed with the bars that
  // hold them.
  if (s.peakSamples > 1) t += "\nAt the peak, " + std::string(unit) + " (samples): " + Where(m, s.peakAt) + "\n";
  if (s.nearFullScaleSamples > 0) t += "\nNear full scale, " + std::string(unit) + " (samples): " + Where(m, s.nearFullScaleAt) + "\n";
  if (s.flatRuns > 0) t += "Flat runs, " + std::string(unit) + " (runs): " + Where(m, s.flatRunsAt) + "\n";

  // A recording measured in seconds has no tick column. The rows below repeat the test, and both
  // must agree or the columns shift.
  t += std::string("\nPer ") + unit + "\n" + Pad(unit, 6) + (m.barsAreSeconds ? "" : Pad("tick", 6)) + Pad("time", 8) +
       Pad("LUFS", 7) + Pad("short", 7) + Pad("RMS", 7) + Pad("peak", 7) + "\n";
  for (int b = m.firstBar; b <= m.lastBar; ++b) {
    // m.bars starts at the first measured bar, not at bar 0: in the range 4-9, bar 6 is entry 2.
    // The timeline is indexed by the bar number itself.
    const analysis::BarFigures& bar = m.bars[b - m.firstBar];
    t += Pad(std::to_string(b), 6);
    if (!m.barsAreSeconds) t += Pad(std::to_string(m.timeline.barStartTick[b]), 6);
    t += Pad(Number(static_cast<double>(m.timeline.barStartFrame[b]) / m.pcm.sampleRate, 2), 8) +
         Pad(Number(bar.loudness.lufs, 1), 7) + Pad(Number(bar.loudness.shortTermLufs, 1), 7) +
         Pad(Number(bar.level.rmsDbfs, 1), 7) + Pad(Number(bar.level.peakDbfs, 1), 7) + "\n";
  }
  return t;
}

std::string MeasurementJson(const Measurement& m) {
  std::string j = "{\n";
  j += "  \"input\": " + JsonString(m.path) + ",\n";
  j += "  \"unit\": " + JsonString(m.barsAreSeconds ? "second" : "bar") + ",\n";
  j += "  \"sample_rate\": " + std::to_string(m.pcm.sampleRate) + ",\n";
  j += "  \"bar_count\": " + std::to_string(m.timeline.barCount()) + ",\n";
  j += "  \"whole\": {\n" + SpanHeaderJson(m, m.firstBar, m.lastBar, "  ") + FiguresJson(m, m.whole, "  ") + "  },\n";
  j += "  \"sections\": [";
  for (size_t i = 0; i < m.sections.size(); ++i) {
    const analysis::Section& s = m.sections[i];
    // The comma goes before each section but the first, so none is left after the last. The
    // explicit std::string is needed because two character pointers cannot be added.
    j += std::string(i ? "," : "") + "\n    {\n      \"name\": " + JsonString(s.name) + ",\n" +
         SpanHeaderJson(m, s.firstBar, s.lastBar, "    ") + FiguresJson(m, m.sectionFigures[i], "    ") + "    }";
  }
  // Without sections the bracket closes on the line that opened it, giving "[]".
  j += m.sections.empty() ? "],\n" : "\n  ],\n";
  j += "  \"bars\": [";
  for (int b = m.firstBar; b <= m.lastBar; ++b) {
    const analysis::BarFigures& bar = m.bars[b - m.firstBar];
    j += std::string(b > m.firstBar ? "," : "") + "\n    {\"bar\": " + std::to_string(b);
    // The tick is left out, not written as null, when the bars are seconds.
    if (!m.barsAreSeconds) j += ", \"tick\": " + std::to_string(m.timeline.barStartTick[b]);
    j += ", \"start_s\": " + Number(static_cast<double>(m.timeline.barStartFrame[b]) / m.pcm.sampleRate, 3) +
         ", \"lufs\": " + JsonNumber(bar.loudness.lufs, 2) + ", \"short_term_lufs\": " +
         JsonNumber(bar.loudness.shortTermLufs, 2) + ", \"rms_dbfs\": " + JsonNumber(bar.level.rmsDbfs, 2) +
         ", \"peak_dbfs\": " + JsonNumber(bar.level.peakDbfs, 2) + "}";
  }
  j += "\n  ]\n}\n";
  return j;
}

}  // namespace kzt::tool
