/*
 * Fills the song model by going over the same statement list several times. ReadStatements makes a
 * StatementReader for a single call; the results stay in the model and the problem list. Read adds
 * the master itself, so it expects a model that has no machines yet.
 */
#include "song/statements.h"

#include "song/statement_reader.h"

namespace kzt::song {
namespace reader {

void StatementReader::Read(const std::vector<Statement>& statements) {
  MachineDecl master;
  master.name = "master";
  master.type = kMaster;
  master.columns = ColumnsFor(kMaster, 0);
  master.rowLength = kMasterRowLength;
  // Must come before the machine statements: index 0 means the master throughout the order pass.
  model_.machines.push_back(master);
  model_.machineIndex["master"] = 0;

  for (const Statement& s : statements) {
    if (s.keyword() == "song") SongStatement(s);
  }
  if (!model_.songGiven) Error(Location{1, 1}, "the song needs a 'song bpm=... tpb=... length=...' statement");
  for (const Statement& s : statements) {
    if (s.keyword() == "machine") MachineStatement(s);
  }
  // Collects the names ahead of the bodies, so a sequence can refer to a pattern defined further
  // down.
  for (const Statement& s : statements) {
    if ((s.keyword() == "pattern" || s.keyword() == "sequence") && s.words.size() > 1) {
      // emplace keeps the first entry, so a name defined twice stays tied to its earlier line.
      declaredPatterns_.emplace(s.words[1].text, s.words[1].where.line);
    }
  }
  for (const Statement& s : statements) {
    if (s.keyword() == "pattern") PatternStatement(s);
    if (s.keyword() == "sequence") SequenceStatement(s);
  }
  for (const Statement& s : statements) {
    const std::string& k = s.keyword();
    if (k == "route") RouteStatement(s);
    else if (k == "order") OrderStatement(s);
    else if (k == "arrange") ArrangeStatement(s);
    else if (k == "set") SetStatement(s);
    else if (k != "pattern" && k != "sequence" && !s.grid.empty()) Error(s.grid[0][0].where, "unexpected line");
  }
}

}  // namespace reader

void ReadStatements(const std::vector<Statement>& statements, SongModel* model, std::vector<Diagnostic>* problems) {
  reader::StatementReader(*model, problems).Read(statements);
}

}  // namespace kzt::song
