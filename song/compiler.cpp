/*
 * Runs the compiler passes over one SongModel: read the statements, lay out rows, find the
 * processing order, fill the rows, check the tempo, then emit and validate the bytes. The passes
 * up to the processing order run even when an earlier one found problems, so one call can report
 * faults of several kinds. The caller's song is written only after validation has passed.
 */
#include "song/compiler.h"

#include <algorithm>

#include "engine/module_validate.h"
#include "song/emit.h"
#include "song/layout.h"
#include "song/model.h"
#include "song/processing_order.h"
#include "song/statements.h"

namespace kzt::song {

bool CompileSong(std::string_view text, CompiledSong* song, std::vector<Diagnostic>* errors) {
  std::vector<Diagnostic> problems;
  SongModel model;
  ReadStatements(ParseSong(text, &problems), &model, &problems);
  LayOutRows(&model, &problems);
  std::vector<uint8_t> order;
  ProcessingOrderFor(model, &order, &problems);
  std::vector<std::vector<uint8_t>> rows(model.machines.size());
  // Filling rows relies on the row counts and placements that the passes above have checked, so it
  // waits for a model without problems.
  if (problems.empty()) {
    for (size_t i = 0; i < model.machines.size(); ++i) {
      if (model.machines[i].HasRows()) rows[i] = FillRows(model, static_cast<int>(i));
    }
    CheckMasterTempo(model, rows[0], &problems);
  }
  if (!problems.empty()) {
    // Each pass appends in its own order; the stable sort restores source order and keeps pass
    // order for problems at the same position.
    std::stable_sort(problems.begin(), problems.end(), [](const Diagnostic& a, const Diagnostic& b) {
      return a.where.line != b.where.line ? a.where.line < b.where.line : a.where.column < b.where.column;
    });
    errors->insert(errors->end(), problems.begin(), problems.end());
    return false;
  }
  std::vector<uint8_t> module = EmitModule(model, std::move(rows), order);
  const std::vector<ModuleProblem> invalid = ValidateModule(module.data(), module.size());
  if (!invalid.empty()) {
    // Every rule is checked above against the source; this is a safety net.
    errors->push_back(Diagnostic{model.songWhere, "the module breaks a rule of the format: " + invalid.front().message});
    return false;
  }
  song->module = std::move(module);
  song->machineNames.clear();
  for (const MachineDecl& m : model.machines) song->machineNames.push_back(m.name);
  song->barTicks = model.barTicks;
  song->placements.clear();
  for (const Placement& p : model.placements) {
    const PatternDecl& pattern = model.patterns[p.pattern];
    song->placements.push_back(PlacedPattern{p.machine, pattern.name, p.start, pattern.length * p.repeat});
  }
  return true;
}

}  // namespace kzt::song
