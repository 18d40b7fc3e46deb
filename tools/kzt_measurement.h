#pragma once
// The measurement of one input shared by `kzt measure` and `kzt report`:
// the recording (read from a WAV file or rendered), its bars and sections,
// and the figures of the whole range, each section and each bar.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/measure.h"
#include "tools/kzt_input.h"

namespace kzt::tool {

struct Measurement {
  std::string path;
  analysis::StereoPcm pcm;
  analysis::Timeline timeline;
  bool barsAreSeconds = false;  // a WAV file: one "bar" per second
  int firstBar = 0;             // the range measured, both ends included
  int lastBar = 0;
  analysis::Figures whole;
  std::vector<analysis::Section> sections;  // clipped to the range
  std::vector<analysis::Figures> sectionFigures;
  std::vector<analysis::BarFigures> bars;  // firstBar..lastBar
};

// Bars of `timeline` holding the given frames, with how many of them each.
std::vector<std::pair<int, size_t>> CountPerBar(const analysis::Timeline& timeline, const std::vector<size_t>& frames);

// Divides a rendered song into bars of `barTicks` ticks.
analysis::Timeline SongTimeline(const std::vector<size_t>& tickStartFrame, int64_t barTicks);

// Measures the range firstBar..lastBar of `m.pcm` over `m.timeline`
// (sections already set) and fills the figures.
void MeasureRange(Measurement& m);

// Reads a WAV file, or loads, routes (--solo, --mute) and renders a module
// or song source, with its bars and sections. Prints problems to stderr and
// returns kExitOk or the status to exit with.
// `prepare`, when given, is called with the set-up engine before rendering.
int LoadMeasurement(const std::string& path, const std::string& soloList, const std::string& muteList,
                    const char* command, Measurement* m, SongInput* input,
                    const std::function<void(Engine&)>& prepare = {});
// Sets the measured range (to < 0: the last bar); kExitUsage when it lies
// outside the recording.
int SetRange(Measurement* m, long long from, long long to, const char* command);

// The figures as text tables or as one JSON document.
std::string MeasurementText(const Measurement& m);
std::string MeasurementJson(const Measurement& m);

}  // namespace kzt::tool
