/*
 * Converts between ticks and the positions a listener reads or types. A Timeline, built from a
 * module's beat length or a source's comments, holds the bar and beat lengths and the sections
 * sorted by start bar. SectionAt and SectionStep scan that list and stop at the first section past
 * the current bar, so they need the order. The bar and beat lengths are kept at 1 or more because
 * later code divides by them.
 */
#include "tools/play_timeline.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "dsp/constants.h"

namespace kzt::tool {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Reads a decimal number at the start of `text` and removes it.
bool TakeNumber(std::string_view* text, int64_t* value) {
  // from_chars would also take a sign.
  if (text->empty() || !std::isdigit(static_cast<unsigned char>(text->front()))) return false;
  // A number too large for 64 bits is an error here, and the text is then left as it was.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
  if (error != std::errc()) return false;
  text->remove_prefix(static_cast<size_t>(end - text->data()));
  return true;
}

}  // namespace

Timeline TimelineForModule(int ticksPerBeat) {
  Timeline timeline;
  timeline.ticksPerBeat = std::max(1, ticksPerBeat);
  timeline.ticksPerBar = 4 * timeline.ticksPerBeat;
  return timeline;
}

Timeline TimelineFromSource(std::string_view text, int64_t ticksPerBar) {
  Timeline timeline;
  timeline.ticksPerBar = std::max<int64_t>(1, ticksPerBar);
  timeline.ticksPerBeat = std::max<int64_t>(1, ticksPerBar / 4);

  bool inBlock = false;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = Trim(text.substr(lineStart, lineEnd - lineStart));
    lineStart = lineEnd + 1;
    if (line.empty() || line.front() != '#') {
      // A blank line inside the block is skipped, while a line of code ends it.
      if (inBlock && !line.empty()) break;
      continue;
    }
    std::string_view content = Trim(line.substr(1));
    if (!inBlock) {
      inBlock = content.size() >= 8 && (content.substr(0, 8) == "Sections" || content.substr(0, 8) == "sections");
      continue;
    }
    if (content.empty()) break;
    int64_t first = 0;
    if (!TakeNumber(&content, &first)) continue;  // continues the line before
    content = Trim(content);
    // The end of a range is read only to get past it, since a section lasts until the next one
    // starts: "8-15 groove" is stored as bar 8, "groove".
    if (!content.empty() && content.front() == '-') {
      content = Trim(content.substr(1));
      int64_t last = 0;
      if (!TakeNumber(&content, &last)) continue;
    }
    content = Trim(content);
    // The name is one word. Without a blank after it the search gives npos, and the minimum takes
    // the rest of the line.
    const size_t nameEnd = std::min(content.size(), content.find_first_of(" \t"));
    if (nameEnd == 0) continue;
    timeline.sections.push_back(Section{first, std::string(content.substr(0, nameEnd))});
  }
  // Sections with the same start bar keep their source order, and SectionAt then names the later
  // one.
  std::stable_sort(timeline.sections.begin(), timeline.sections.end(),
                   [](const Section& a, const Section& b) { return a.startBar < b.startBar; });
  return timeline;
}

bool ParsePlayPosition(std::string_view text, int64_t ticksPerBar, int64_t maxTick, int64_t* tick) {
  int64_t value = 0;
  if (!text.empty() && text.front() == '@') {
    text.remove_prefix(1);
    if (!TakeNumber(&text, &value) || !text.empty()) return false;
  } else {
    int64_t bar = 0, extra = 0;
    if (!TakeNumber(&text, &bar)) return false;
    if (!text.empty()) {
      if (text.front() != '.') return false;
      text.remove_prefix(1);
      if (!TakeNumber(&text, &extra) || !text.empty()) return false;
    }
    // Comparing by division keeps the product below from overflowing. With 36 ticks per bar, "8.5"
    // becomes 8 * 36 + 5 = 293.
    if (bar > maxTick / ticksPerBar) return false;
    value = bar * ticksPerBar + extra;
  }
  if (value > maxTick) return false;
  *tick = value;
  return true;
}

std::string SectionAt(const Timeline& timeline, int64_t tick) {
  const int64_t bar = tick / timeline.ticksPerBar;
  std::string name;
  for (const Section& section : timeline.sections) {
    if (section.startBar > bar) break;
    name = section.name;
  }
  return name;
}

int64_t SectionStep(const Timeline& timeline, int64_t tick, int direction, int64_t first, int64_t last) {
  const int64_t bar = tick / timeline.ticksPerBar;
  int64_t target = 0;
  if (timeline.sections.empty()) {
    target = (bar + 8 * direction) * timeline.ticksPerBar;
  } else if (direction > 0) {
    // With no later section the step goes to the end of the allowed range.
    target = last;
    for (const Section& section : timeline.sections) {
      if (section.startBar > bar) {
        target = section.startBar * timeline.ticksPerBar;
        break;
      }
    }
  } else {
    // The start of the section before the one playing.
    int64_t current = -1, previous = 0;
    // In bar 20, with sections at bars 0, 8 and 16, current ends at 16 and previous at 8, so the
    // target is bar 8. In the first section, or before it, previous stays 0.
    for (const Section& section : timeline.sections) {
      if (section.startBar > bar) break;
      previous = current < 0 ? 0 : current;
      current = section.startBar;
    }
    target = previous * timeline.ticksPerBar;
  }
  return std::clamp(target, first, last);
}

std::string FormatStatus(const Timeline& timeline, int64_t tick, int64_t frame, bool paused) {
  const int64_t bar = tick / timeline.ticksPerBar;
  // With 36 ticks per bar and 9 per beat, tick 300 is 12 ticks into bar 8, which is beat 2.
  const int64_t beat = (tick % timeline.ticksPerBar) / timeline.ticksPerBeat + 1;
  const int64_t ms = frame * 1000 / kSampleRate;
  char line[160];
  std::snprintf(line, sizeof line, "bar %4" PRId64 ".%" PRId64 "  tick %6" PRId64 "  %3" PRId64 ":%02" PRId64 ".%03" PRId64 "  %s%s",
                bar, beat, tick, ms / 60000, (ms / 1000) % 60, ms % 1000, SectionAt(timeline, tick).c_str(),
                paused ? "  (paused)" : "");
  return line;
}

}  // namespace kzt::tool
