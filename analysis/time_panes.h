#pragma once
// The report's panes over time: the arrangement, each machine's level per
// bar, and the mix's waveform, spectrogram and loudness, all on one axis of
// bars so a bar stands at the same x in each.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/machine_levels.h"
#include "analysis/measure.h"
#include "engine/engine.h"
#include "song/compiler.h"

namespace kzt::analysis {

// A rendered song as the panes draw it.
struct SongView {
  const Engine& engine;  // set up from `module`; nothing is rendered with it
  const std::vector<uint8_t>& module;
  const std::vector<std::string>& names;  // by machine index
  const std::vector<song::PlacedPattern>& placements;
  int64_t barTicks;
  const StereoPcm& pcm;
  const Timeline& timeline;
  const std::vector<BarFigures>& bars;  // every bar's figures, from bar 0
};

// The panes in one horizontally scrolling block of HTML, with their headings.
std::string TimePanesHtml(const SongView& song, const MachineLevels& levels);

}  // namespace kzt::analysis
