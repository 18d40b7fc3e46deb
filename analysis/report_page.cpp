/*
 * Assembles the report as one string of HTML with its style sheet inline. ReportPage writes the
 * head and a summary line, then appends the routing drawing, the panes over time and the table
 * built by FiguresTable. Measurements arrive finished; this code only formats them and fixes the
 * order of the page.
 */
#include "analysis/report_page.h"

#include "analysis/html_text.h"
#include "analysis/routing_svg.h"

namespace kzt::analysis {
namespace {

std::string FiguresTable(const std::vector<FiguresRow>& rows) {
  std::string t =
      "<table id='figures'><tr><th>span</th><th>bars</th><th>LUFS</th><th>LRA</th><th>dBTP</th><th>peak</th>"
      "<th>RMS</th><th>at peak</th><th>near FS</th><th>flat runs</th><th>DC L</th><th>DC R</th>";
  // One heading per standard band. Each row writes one cell per band it holds, so its figures must
  // have the same bands in the same order or the later columns shift.
  for (size_t b = 0; b < StandardBands().size(); ++b) t += std::string("<th>") + BandLabel(b) + " %</th>";
  t += "<th>corr</th><th>S/M dB</th><th>corr&lt;150</th></tr>";
  // Cells must follow the order of the headings above. The name is free text and is escaped; the
  // rest are numbers, where a NaN shows as "-".
  const auto row = [&](const std::string& name, int first, int last, const Figures& f) {
    const SampleFigures& s = f.samples;
    t += "<tr><td>" + EscapeHtml(name) + "</td><td>" + std::to_string(first) + "-" + std::to_string(last) + "</td><td>" +
         Number(f.loudness.integratedLufs, 1) + "</td><td>" + Number(f.loudness.rangeLu, 1) + "</td><td>" +
         Number(f.loudness.truePeakDbtp, 1) + "</td><td>" + Number(s.samplePeakDbfs, 1) + "</td><td>" + Number(s.rmsDbfs, 1) +
         "</td><td>" + std::to_string(s.peakSamples) + "</td><td>" + std::to_string(s.nearFullScaleSamples) +
         "</td><td>" + std::to_string(s.flatRuns) + "</td><td>" + Number(s.dcOffset[0], 4) + "</td><td>" +
         Number(s.dcOffset[1], 4) + "</td>";
    for (const BandFigures& band : f.spectrum.bands) t += "<td>" + Number(100 * band.share, 1) + "</td>";
    t += "<td>" + Number(s.correlation, 2) + "</td><td>" + Number(s.sideToMidDb, 1) + "</td><td>" +
         Number(f.spectrum.lowCorrelation, 2) + "</td></tr>";
  };
  // The figures are read through the pointer, so each row's must be set and stay alive during the
  // call.
  for (const FiguresRow& r : rows) row(r.name, r.firstBar, r.lastBar, *r.figures);
  return t + "</table>";
}

}  // namespace

std::string ReportPage(const std::string& path, const SongView& song, const MachineLevels& levels,
                       const std::vector<FiguresRow>& rows) {
  // The hover rectangles are filled with transparent rather than none, because by default an SVG
  // shape without a fill does not react to the pointer inside it. The wide class lets a broad
  // drawing scroll in its own box.
  std::string html =
      "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>" + EscapeHtml(path) +
      "</title><style>body{font-family:sans-serif;margin:16px;color:#222}h2{margin-top:28px}"
      ".wide{overflow-x:auto;border:1px solid #ddd;padding:4px}table{border-collapse:collapse;font-size:12px}"
      "td,th{border:1px solid #ccc;padding:2px 5px;text-align:right}td:first-child{text-align:left}"
      ".timeline h2,.timeline h3{position:sticky;left:4px}.timeline svg{display:block}"
      "rect.hover{fill:transparent}rect.hover:hover{fill:rgba(255,160,0,.25)}</style></head><body>";
  // The frame count is made a double before the division to keep the fraction: 66150 frames at
  // 44100 Hz show as "0:01.500".
  html += "<h1>" + EscapeHtml(path) + "</h1><p>" + std::to_string(song.timeline.barCount()) + " bars of " +
          std::to_string(song.barTicks) + " ticks, " +
          TimeText(static_cast<double>(song.pcm.frames()) / song.pcm.sampleRate) +
          ". Hover a bar for its time, tick and the patterns playing.</p>";
  // The drawing goes in as finished markup; escaping it here would show its source as text.
  html += "<h2>Routing</h2><div class='wide'>" + RoutingSvg(song.engine, song.names) + "</div>";
  html += TimePanesHtml(song, levels);
  html += "<h3>Figures</h3><div class='wide'>" + FiguresTable(rows) + "</div></body></html>\n";
  return html;
}

}  // namespace kzt::analysis
