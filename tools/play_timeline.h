#pragma once
// Musical positions for the live player of the module tool: bars and beats
// in ticks, the sections a song source names, and the positions typed on its
// command line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzt::tool {

struct Section {
  int64_t startBar = 0;
  std::string name;
};

struct Timeline {
  int64_t ticksPerBar = 36;
  int64_t ticksPerBeat = 9;
  std::vector<Section> sections;  // by start bar, ascending
};

// A module without source: a bar is four beats of the header's ticks per beat.
Timeline TimelineForModule(int ticksPerBeat);

// A song source: bars of `ticksPerBar` ticks, the song compiler's bar
// (CompiledSong::barTicks), a beat a quarter of the bar, and the sections of
// a comment block headed "Sections" whose lines begin with a bar or a bar
// range and a name:
//   # Sections (bars):
//   #   0- 7  intro      the pads alone
//   #   8-15  groove     ...
// Lines without a leading bar continue the line before. The block ends at an
// empty comment line or at the first statement. Text without such a block
// (a module's: none) names no sections.
Timeline TimelineFromSource(std::string_view text, int64_t ticksPerBar);

// "BAR" (bar start), "BAR.TICK" (ticks into the bar) or "@TICK". False for
// anything else or a tick beyond `maxTick`.
bool ParsePlayPosition(std::string_view text, int64_t ticksPerBar, int64_t maxTick, int64_t* tick);

// The name of the section that `tick` lies in; empty before the first one or
// when the source names none.
std::string SectionAt(const Timeline& timeline, int64_t tick);

// Where `[` (direction -1) and `]` (+1) go from `tick`: the start of the
// previous or next section; without sections, eight bars back or on from the
// start of the current bar. Clamped into [first, last].
int64_t SectionStep(const Timeline& timeline, int64_t tick, int direction, int64_t first, int64_t last);

// The status line: "bar B.b  tick T  M:SS.mmm  SECTION", bars counted from
// 0 as in the source, beats from 1. `frame` is the song frame heard.
std::string FormatStatus(const Timeline& timeline, int64_t tick, int64_t frame, bool paused);

}  // namespace kzt::tool
