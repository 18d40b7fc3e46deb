/*
 * Puts the machines of a song into an order in which a signal's source runs before the machine it
 * feeds, with machine 0, the master, last. WalkRoutes does the sorting for two users: DeriveOrder,
 * which answers failure with an empty vector, and OrderPass::Derived, which turns it into a
 * diagnostic. ProcessingOrderFor starts from a whole model and takes either the derived order or
 * the one written in the song, which is checked but not compared with the routes.
 */
#include "song/processing_order.h"

#include <string>

namespace kzt::song {

// Counts for each machine the routes from sources still unplaced, and picks the lowest index whose
// count is zero, rescanning from 1 after each pick. With four machines and routes 3->1, 1->0 and
// 2->0 only machine 1 has to wait, so the order is 2, 3, 1. A route listed twice is counted twice
// and released twice, so duplicates don't change the result.
RouteWalk WalkRoutes(int machineCount, const std::vector<std::pair<int, int>>& routes) {
  RouteWalk walk;
  walk.placed.assign(machineCount, false);
  if (machineCount == 0) return walk;
  walk.placed[0] = true;
  std::vector<int> pending(machineCount, 0);  // routes into each machine from machines not placed yet
  for (const auto& [source, destination] : routes) {
    if (destination != 0) ++pending[destination];
  }
  for (int count = 1; count < machineCount; ++count) {
    int next = 1;
    while (next < machineCount && (walk.placed[next] || pending[next] != 0)) ++next;
    // Machines remain but none is ready: they sit on a cycle, behind one, or behind a route out of
    // the master, whose count is never lowered.
    if (next == machineCount) break;
    walk.placed[next] = true;
    walk.order.push_back(static_cast<uint8_t>(next));
    for (const auto& [source, destination] : routes) {
      if (source == next && destination != 0) --pending[destination];
    }
  }
  return walk;
}

std::vector<uint8_t> DeriveOrder(int machineCount, const std::vector<std::pair<int, int>>& routes) {
  // The walk can't be left to find these: it ignores routes into the master, so 0->0 would pass
  // unnoticed.
  for (const auto& route : routes) {
    if (route.first == 0) return {};
  }
  RouteWalk walk = WalkRoutes(machineCount, routes);
  if (!walk.Complete()) return {};
  walk.order.push_back(0);
  return walk.order;
}

namespace {

class OrderPass {
 public:
  OrderPass(const SongModel& model, std::vector<Diagnostic>* problems) : model_(model), problems_(problems) {}

  bool Derived(std::vector<uint8_t>* order);
  bool Explicit(std::vector<uint8_t>* order);

 private:
  void Error(Location where, std::string message) { problems_->push_back(Diagnostic{where, std::move(message)}); }

  const SongModel& model_;
  std::vector<Diagnostic>* problems_;
};

bool OrderPass::Derived(std::vector<uint8_t>* order) {
  const int n = static_cast<int>(model_.machines.size());
  std::vector<std::pair<int, int>> edges;
  bool ok = true;
  for (const Route& route : model_.routes) {
    edges.push_back({route.source, route.destination});
    if (route.source == 0) {
      Error(route.where, "the master cannot feed another machine: its signal is the song's output");
      ok = false;
    }
  }
  if (!ok) return false;
  RouteWalk walk = WalkRoutes(n, edges);
  if (walk.Complete()) {
    *order = std::move(walk.order);
    order->push_back(0);
    return true;
  }
  // A cycle among the machines the walk could not place.
  const std::vector<bool>& placed = walk.placed;
  const auto reaches = [&](int from, int to) {
    std::vector<bool> seen(n, false);
    std::vector<int> stack{from};
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      // Tested before `seen`, and true at once for a route from a machine to itself.
      if (at == to) return true;
      if (seen[at]) continue;
      seen[at] = true;
      for (const Route& route : model_.routes) {
        if (route.source == at && !placed[route.destination]) stack.push_back(route.destination);
      }
    }
    return false;
  };
  // Report the last route, in source order, whose destination leads back to
  // its source: the one that closed the cycle.
  for (auto it = model_.routes.rbegin(); it != model_.routes.rend(); ++it) {
    const Route& route = *it;
    // With 1->2, 2->1 and 2->3, machine 3 is unplaced too, but only because it waits on the cycle.
    // Route 2->3 is passed over since 3 does not lead back to 2, and 2->1 is reported.
    if (placed[route.source] || placed[route.destination]) continue;
    if (reaches(route.destination, route.source)) {
      Error(route.where, "route " + model_.machines[route.source].name + " -> " +
                             model_.machines[route.destination].name +
                             " closes a cycle; remove a route of the cycle or give an explicit order");
      return false;
    }
  }
  Error(model_.routes.empty() ? Location{1, 1} : model_.routes.front().where, "the routes form a cycle");
  return false;
}

bool OrderPass::Explicit(std::vector<uint8_t>* order) {
  const int n = static_cast<int>(model_.machines.size());
  bool ok = true;
  if (static_cast<int>(model_.order.size()) != n) {
    Error(model_.orderWhere, "the order lists " + std::to_string(model_.order.size()) + " machines; the song has " +
                           std::to_string(n) + " (the master included)");
    ok = false;
  }
  if (!model_.order.empty() && model_.order.back().first != 0) {
    Error(model_.order.back().second, "the order ends with the master");
    ok = false;
  }
  // 'order raw' lifts only the check for repeats; the length and the master at the end are still
  // required.
  if (!model_.orderRaw) {
    std::vector<int> seen(n, 0);
    bool twice = false;
    for (const auto& [machine, where] : model_.order) {
      if (seen[machine]++) {
        Error(where, "'" + model_.machines[machine].name + "' appears twice in the order (write 'order raw' to allow it)");
        ok = false;
        twice = true;
      }
    }
    for (int i = 0; i < n && !twice && static_cast<int>(model_.order.size()) == n; ++i) {
      if (!seen[i]) {
        Error(model_.orderWhere, "'" + model_.machines[i].name + "' is missing from the order");
        ok = false;
      }
    }
  }
  // Appended even after a failed check, so the return value, not the vector's content, tells
  // whether the order is valid.
  for (const auto& entry : model_.order) order->push_back(static_cast<uint8_t>(entry.first));
  return ok;
}
}  // namespace

bool ProcessingOrderFor(const SongModel& model, std::vector<uint8_t>* order, std::vector<Diagnostic>* problems) {
  OrderPass pass(model, problems);
  return model.orderGiven ? pass.Explicit(order) : pass.Derived(order);
}

}  // namespace kzt::song
