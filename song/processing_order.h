#pragma once
// The processing order of a song: derived from the routes, or written out and
// checked. One topological walk serves both the derived order and the
// diagnosis of a cycle.
#include <cstdint>
#include <utility>
#include <vector>

#include "song/lexer.h"
#include "song/model.h"

namespace kzt::song {

// Machines 1..n-1 placed so that every route's source stands before its
// destination, the lowest index first whenever several are ready. Routes
// into the master (0) impose nothing. The walk stops when the machines left
// all wait on each other: then `order` is shorter than n - 1 and `placed`
// tells which machines it holds.
struct RouteWalk {
  std::vector<uint8_t> order;
  std::vector<bool> placed;  // by machine index; the master counts as placed
  bool Complete() const { return order.size() + 1 == placed.size(); }
};
RouteWalk WalkRoutes(int machineCount, const std::vector<std::pair<int, int>>& routes);

// The processing order a song without an `order` statement gets: the walk's
// order, then the master. Empty when no such order exists: a route out of
// the master, or a cycle.
std::vector<uint8_t> DeriveOrder(int machineCount, const std::vector<std::pair<int, int>>& routes);

// The compiler's order pass: the `order` statements checked, or the derived
// order with a cycle reported at the route that closes it. False (with
// `problems` appended) when there is no valid order.
bool ProcessingOrderFor(const SongModel& model, std::vector<uint8_t>* order, std::vector<Diagnostic>* problems);

}  // namespace kzt::song
