/*
 * Collects per-bar energy and peaks while a song renders. Attach sizes the tables and registers
 * Work with the engine, which then passes in each buffer; Work finds the cell from the engine's
 * tick position and adds to it. Attach must come first, and the tap must stay at its address while
 * the engine can call it.
 */
#include "analysis/machine_levels.h"

#include <algorithm>
#include <cmath>

namespace kzt::analysis {

void MachineLevelTap::Attach(Engine& engine, int64_t barTicks) {
  engine_ = &engine;
  levels.barTicks = std::max<int64_t>(1, barTicks);
  levels.machines = engine.MachineCount;
  // Rounded up so a partial last bar gets its own cell: 100 ticks in bars of 16 make 7 bars.
  levels.bars = static_cast<int>((std::max(engine.SongLength, 1) + levels.barTicks - 1) / levels.barTicks);
  const size_t cells = static_cast<size_t>(levels.machines) * levels.bars;
  levels.squares.assign(cells, 0.0);
  levels.peak.assign(cells, 0.0);
  engine.workObserver = Work;
  engine.workObserverContext = this;
}

void MachineLevelTap::Work(void* context, int machine, const float* buffer, int frames) {
  MachineLevelTap* tap = static_cast<MachineLevelTap*>(context);
  MachineLevels& l = tap->levels;
  // With 16-tick bars, position 16 still belongs to bar 0 and position 17 opens bar 1.
  const int bar = static_cast<int>((tap->engine_->TickPosition - 1) / l.barTicks);
  if (bar < 0 || bar >= l.bars || machine >= l.machines) return;
  const size_t at = static_cast<size_t>(machine) * l.bars + bar;
  double squares = 0, peak = l.peak[at];
  // Both channels go into one sum, so a buffer contributes 2 * frames values.
  for (int i = 0; i < 2 * frames; ++i) {
    const double x = buffer[i];
    squares += x * x;
    peak = std::max(peak, std::fabs(x));
  }
  l.squares[at] += squares;
  l.peak[at] = peak;
}

}  // namespace kzt::analysis
