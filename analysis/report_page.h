#pragma once
// The report: one self-contained HTML page with the routing drawing, the
// panes over time and the table of figures.
#include <string>
#include <vector>

#include "analysis/machine_levels.h"
#include "analysis/measure.h"
#include "analysis/time_panes.h"

namespace kzt::analysis {

// One row of the table of figures: a span of bars (both ends included).
struct FiguresRow {
  std::string name;
  int firstBar = 0;
  int lastBar = 0;
  const Figures* figures = nullptr;
};

// The page of the song read from `path`, ending in a newline.
std::string ReportPage(const std::string& path, const SongView& song, const MachineLevels& levels,
                       const std::vector<FiguresRow>& rows);

}  // namespace kzt::analysis
