// The routing drawing's layout: on hand-made graphs that a straight-line
// drawing gets wrong and on many random ones, no route crosses a box or runs
// along another, and every amount has its own free place.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "analysis/route_layout.h"
#include "tests/analysis/routing_checks.h"

namespace kzt {
namespace {

using analysis::RouteEdge;

std::vector<std::string> LayoutFaults(int machines, const std::vector<int>& order, const std::vector<RouteEdge>& edges) {
  const analysis::RoutingLayout layout = analysis::LayOutRouting(machines, order, edges);
  std::vector<test::DrawnRoute> routes;
  for (const analysis::RoutedLine& line : layout.routes) {
    routes.push_back({line.source, line.destination, line.points, line.label});
  }
  std::vector<std::string> faults = test::RoutingFaults(layout.boxes, routes);
  if (layout.routes.size() != edges.size()) faults.push_back("not one line per route");
  for (size_t i = 0; i < layout.routes.size() && i < edges.size(); ++i) {
    if (layout.routes[i].source != edges[i].source || layout.routes[i].destination != edges[i].destination) {
      faults.push_back("line " + std::to_string(i) + " is not route " + std::to_string(i));
    }
  }
  for (const analysis::Rect& b : layout.boxes) {
    if (b.x < 0 || b.y < 0 || b.x + b.width > layout.width || b.y + b.height > layout.height) {
      faults.push_back("a box outside the drawing");
    }
  }
  return faults;
}

std::string Joined(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

TEST(RouteLayoutTest, GraphsThatStraightLinesGetWrong) {
  struct Case {
    const char* name;
    int machines;
    std::vector<int> order;
    std::vector<RouteEdge> edges;
  };
  const Case cases[] = {
      // A generator straight to the master past a chain of three effects in
      // its own row, and into the chain's middle.
      {"route past a chain", 6, {1, 2, 3, 4, 5, 0}, {{2, 3}, {3, 4}, {4, 5}, {5, 0}, {1, 0}, {1, 4}, {2, 5}}},
      // Twelve sources into one effect and one source into twelve.
      {"many ends on one box",
       14,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0},
       {{1, 13}, {2, 13}, {3, 13}, {4, 13}, {5, 13}, {6, 13}, {7, 13}, {8, 13}, {9, 13}, {10, 13}, {11, 13},
        {12, 13}, {13, 0}, {1, 0}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}}},
      // Feedback against the processing order, and a route given twice.
      {"feedback and a doubled route", 4, {1, 2, 3, 0}, {{1, 2}, {2, 3}, {3, 2}, {3, 1}, {3, 0}, {3, 0}}},
      {"a machine without routes", 3, {1, 2, 0}, {{1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("", Joined(LayoutFaults(c.machines, c.order, c.edges)));
  }
}

TEST(RouteLayoutTest, RandomGraphsDrawCleanly) {
  std::mt19937 random(27);
  for (int graph = 0; graph < 300; ++graph) {
    const int machines = 2 + static_cast<int>(random() % 30);
    std::vector<int> order(machines - 1);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    order.push_back(0);
    std::vector<RouteEdge> edges;
    const int count = static_cast<int>(random() % (2 * machines + 1));
    for (int e = 0; e < count; ++e) {
      const int a = static_cast<int>(random() % (machines - 1)), b = static_cast<int>(random() % machines);
      if (a == b) continue;
      // Mostly along the processing order (to the master too), now and then
      // against it.
      const bool feedback = random() % 10 == 0 && b < machines - 1;
      const int from = order[feedback ? std::max(a, b) : std::min(a, b)];
      const int to = order[feedback ? std::min(a, b) : std::max(a, b)];
      if (from != 0) edges.push_back({from, to});
    }
    SCOPED_TRACE("graph " + std::to_string(graph) + " of " + std::to_string(machines) + " machines");
    const std::vector<std::string> faults = LayoutFaults(machines, order, edges);
    ASSERT_EQ("", Joined(faults));
  }
}

}  // namespace
}  // namespace kzt
