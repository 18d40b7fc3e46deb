#pragma once
// The ways a drawing of the routing graph misleads its reader, checked on
// boxes, route lines and amount labels, whether they come from the layout
// or are read back from a report page.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/route_layout.h"

namespace kzt::test {

struct DrawnRoute {
  int source = 0, destination = 0;
  std::vector<analysis::Point> points;
  analysis::Rect label;  // where the amount's text is
};

inline bool Overlap(double a1, double a2, double b1, double b2) {
  return std::max(std::min(a1, a2), std::min(b1, b2)) < std::min(std::max(a1, a2), std::max(b1, b2));
}

// Whether two rectangles share some area.
inline bool Intersect(const analysis::Rect& a, const analysis::Rect& b) {
  return Overlap(a.x, a.x + a.width, b.x, b.x + b.width) && Overlap(a.y, a.y + a.height, b.y, b.y + b.height);
}

// Whether the segment from p to q (horizontal or vertical) passes inside
// the rectangle; running along its edge or ending on it does not count.
inline bool Enters(const analysis::Point& p, const analysis::Point& q, const analysis::Rect& r) {
  if (p.y == q.y) return p.y > r.y && p.y < r.y + r.height && Overlap(p.x, q.x, r.x, r.x + r.width);
  return p.x > r.x && p.x < r.x + r.width && Overlap(p.y, q.y, r.y, r.y + r.height);
}

inline std::string Name(const DrawnRoute& r) {
  return "route " + std::to_string(r.source) + "->" + std::to_string(r.destination);
}

// One line per fault; empty when the drawing is sound.
inline std::vector<std::string> RoutingFaults(const std::vector<analysis::Rect>& boxes,
                                              const std::vector<DrawnRoute>& routes) {
  std::vector<std::string> faults;
  const auto valid = [&](int i) { return i >= 0 && i < static_cast<int>(boxes.size()); };
  for (size_t a = 0; a < boxes.size(); ++a) {
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      if (Intersect(boxes[a], boxes[b])) faults.push_back("boxes " + std::to_string(a) + " and " + std::to_string(b) + " overlap");
    }
  }
  for (const DrawnRoute& r : routes) {
    if (!valid(r.source) || !valid(r.destination) || r.points.size() < 2) {
      faults.push_back(Name(r) + ": no line between two boxes");
      continue;
    }
    const analysis::Rect& s = boxes[r.source];
    const analysis::Rect& d = boxes[r.destination];
    const analysis::Point& first = r.points.front();
    const analysis::Point& last = r.points.back();
    if (first.x != s.x + s.width || first.y <= s.y || first.y >= s.y + s.height) {
      faults.push_back(Name(r) + ": does not leave from its source's right side");
    }
    if (last.x != d.x || last.y <= d.y || last.y >= d.y + d.height) {
      faults.push_back(Name(r) + ": does not arrive at its destination's left side");
    }
    for (size_t k = 1; k < r.points.size(); ++k) {
      const analysis::Point& p = r.points[k - 1];
      const analysis::Point& q = r.points[k];
      if (p.x != q.x && p.y != q.y) {
        faults.push_back(Name(r) + ": slanted segment " + std::to_string(k));
        continue;
      }
      for (size_t b = 0; b < boxes.size(); ++b) {
        if (Enters(p, q, boxes[b])) faults.push_back(Name(r) + ": segment " + std::to_string(k) + " crosses box " + std::to_string(b));
      }
    }
    // The amount sits on the route's first segment, next to its source.
    const double firstEnd = r.points[1].x;
    if (r.label.x < first.x || r.label.x + r.label.width > firstEnd || r.label.y + r.label.height > first.y ||
        r.label.y + r.label.height < first.y - 4) {
      faults.push_back(Name(r) + ": amount not on its first segment");
    }
    for (size_t b = 0; b < boxes.size(); ++b) {
      if (Intersect(r.label, boxes[b])) faults.push_back(Name(r) + ": amount under box " + std::to_string(b));
    }
  }
  for (size_t a = 0; a < routes.size(); ++a) {
    for (size_t b = 0; b < routes.size(); ++b) {
      if (a == b) continue;
      const DrawnRoute& ra = routes[a];
      const DrawnRoute& rb = routes[b];
      if (a < b && Intersect(ra.label, rb.label)) faults.push_back(Name(ra) + " and " + Name(rb) + ": amounts overlap");
      for (size_t k = 1; k < rb.points.size(); ++k) {
        const analysis::Point& p = rb.points[k - 1];
        const analysis::Point& q = rb.points[k];
        const analysis::Rect line{std::min(p.x, q.x) - 0.5, std::min(p.y, q.y) - 0.5, std::fabs(q.x - p.x) + 1,
                                  std::fabs(q.y - p.y) + 1};
        if (Intersect(ra.label, line)) faults.push_back(Name(ra) + ": amount crossed by " + Name(rb));
        if (a > b) continue;
        // Two routes running along the same line cannot be told apart.
        for (size_t j = 1; j < ra.points.size(); ++j) {
          const analysis::Point& u = ra.points[j - 1];
          const analysis::Point& v = ra.points[j];
          const bool sameRow = u.y == v.y && p.y == q.y && u.y == p.y && Overlap(u.x, v.x, p.x, q.x);
          const bool sameColumn = u.x == v.x && p.x == q.x && u.x == p.x && Overlap(u.y, v.y, p.y, q.y);
          if (sameRow || sameColumn) faults.push_back(Name(ra) + " and " + Name(rb) + " run along one line");
        }
      }
    }
  }
  return faults;
}

}  // namespace kzt::test
