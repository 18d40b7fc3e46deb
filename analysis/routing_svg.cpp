/*
 * Builds the routing drawing as one string. Machines and connections are handed to the layout as
 * plain indices, and its boxes and lines are written out as SVG elements. Shared indices hold it
 * together: box i, type i and names[i] belong to one machine, and route c comes from connection c.
 */
#include "analysis/routing_svg.h"

#include <cmath>

#include "analysis/html_text.h"
#include "analysis/route_layout.h"
#include "engine/machine_catalogue.h"

namespace kzt::analysis {
namespace {

std::string Px(double v) { return Number(v, 2); }

}  // namespace

// Machines in columns, routes in the lanes between them (see
// analysis/route_layout.h); the amounts are written last, over everything.
std::string RoutingSvg(const Engine& engine, const std::vector<std::string>& names) {
  const int n = engine.MachineCount;
  std::vector<int> order;
  // Without a processing order the vector stays empty; otherwise it takes n entries, one per
  // machine.
  if (engine.processingOrder != nullptr) order.assign(engine.processingOrder, engine.processingOrder + n);
  std::vector<RouteEdge> edges;
  for (int c = 0; c < engine.ConnectionCount; ++c) {
    edges.push_back({engine.connections[c].source, engine.connections[c].destination});
  }
  const RoutingLayout layout = LayOutRouting(n, order, edges);
  // Sizes are rounded up, so a fractional width never cuts off the right or bottom edge.
  std::string s = "<svg id='routing' xmlns='http://www.w3.org/2000/svg' width='" +
                  std::to_string(static_cast<int>(std::ceil(layout.width))) + "' height='" +
                  std::to_string(static_cast<int>(std::ceil(layout.height))) + "' font-family='sans-serif'>";
  for (int i = 0; i < n; ++i) {
    const Rect& b = layout.boxes[i];
    const char* type = MachineTypeName(engine.machineTypes[i]);
    s += "<rect class='machine' data-machine='" + std::to_string(i) + "' x='" + Px(b.x) + "' y='" + Px(b.y) +
         "' width='" + Px(b.width) + "' height='" + Px(b.height) + "' rx='6' fill='" +
         (IsGenerator(engine.machineTypes[i]) ? "#dbe9ff" : "#f4f4f4") + "' stroke='#555'/><text x='" + Px(b.x + 8) +
         "' y='" + Px(b.y + 18) + "' font-size='13'>" + EscapeHtml(names[i]) + "</text><text x='" + Px(b.x + 8) +
         "' y='" + Px(b.y + 34) + "' font-size='10' fill='#555'>" + (type ? type : "none") + " #" + std::to_string(i) +
         "</text>";
  }
  // Collected apart from the lines and appended after the loop, because SVG paints later elements
  // over earlier ones.
  std::string amounts;
  for (size_t c = 0; c < layout.routes.size(); ++c) {
    const RoutedLine& r = layout.routes[c];
    // A route without points is skipped together with its amount.
    if (r.points.empty()) continue;
    // Looked up by c, which holds because the layout returns its routes in the order of the edges.
    const int amount = engine.connections[c].amount;
    std::string points;
    for (const Point& p : r.points) points += Px(p.x) + "," + Px(p.y) + " ";
    const std::string ends = "data-from='" + std::to_string(r.source) + "' data-to='" + std::to_string(r.destination) + "'";
    // The stroke grows with the amount: 0 gives 0.6, 128 about 1.4 and 255 gives 2.2.
    s += "<polyline class='route' " + ends + " points='" + points + "' fill='none' stroke='#678' stroke-width='" +
         Number(0.6 + 1.6 * amount / 255.0, 2) + "' stroke-linejoin='round'><title>" + EscapeHtml(names[r.source]) +
         " -> " + EscapeHtml(names[r.destination]) + " " + std::to_string(amount) + "</title></polyline>";
    amounts += "<text class='amount' " + ends + " x='" + Px(r.text.x) + "' y='" + Px(r.text.y) +
               "' font-size='10' fill='#234'>" + std::to_string(amount) + "</text>";
  }
  return s + amounts + "</svg>";
}

}  // namespace kzt::analysis
