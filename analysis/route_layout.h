#pragma once
// Places the machines of a routing graph in columns and draws each route as
// horizontal and vertical segments that run only in the lanes between
// columns and the corridors between rows, so no route crosses a machine's
// box and every route's amount has a place of its own beside its source.
#include <vector>

namespace kzt::analysis {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Point {
  double x = 0, y = 0;
};

struct RouteEdge {
  int source = 0;
  int destination = 0;
};

struct RoutedLine {
  int source = 0;
  int destination = 0;
  // From the middle of the source box's right side to the destination box's
  // left side; consecutive points share x or y.
  std::vector<Point> points;
  // The amount's text starts at `text` (its baseline) and stays inside
  // `label`, which lies above the first segment and touches no box, no
  // other label and no other route.
  Point text;
  Rect label;
};

struct RoutingLayout {
  std::vector<Rect> boxes;  // one per machine
  std::vector<RoutedLine> routes;  // one per edge, in the edges' order
  double width = 0, height = 0;
};

// Machine 0 is the master and stands alone in the last column. Every other
// machine stands one column right of the last machine feeding it, counting
// only routes that follow `order` (the processing order; a route against it
// is feedback and drawn back to the left through a corridor). Boxes are
// `boxWidth` wide and grow in height to hold their routes' ends. `labelWidth`
// is the room kept for an amount's text.
RoutingLayout LayOutRouting(int machines, const std::vector<int>& order, const std::vector<RouteEdge>& edges,
                            double boxWidth = 140, double labelWidth = 24);

}  // namespace kzt::analysis
