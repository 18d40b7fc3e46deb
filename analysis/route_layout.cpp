#include "analysis/route_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace kzt::analysis {
namespace {

constexpr double kTrack = 7;           // between parallel segments in a lane or corridor
// Outgoing ends leave room for an amount above each; incoming ends, which
// carry no text, sit closer. Outgoing ends lie an even number of pixels
// below the box's top and incoming ones an odd number, so a route leaving a
// box never runs along one entering a box of the same row. The one
// exception: a box fed by a single route that comes straight along its row
// takes it level, so a chain of effects reads as a straight line (no other
// box stands between them in that row, so nothing else leaves there).
constexpr double kOutStep = 14;
constexpr double kFirstOut = 14;
constexpr double kInStep = 8;
constexpr double kFirstIn = 17;
constexpr double kMinBoxHeight = 44;
constexpr double kLaneMargin = 12;     // between a lane's last track and the next column
constexpr double kCorridorMargin = 8;  // between a corridor's tracks and the rows
constexpr double kLabelHeight = 12;
constexpr double kEdge = 10;           // empty margin around the drawing

// A route runs either straight along its source's row to a track in the
// lane before its destination (when every column between is empty in that
// row), or down or up a track in the lane after its source, along a
// corridor between rows and along a track in the lane before its
// destination.
struct Plan {
  bool direct = false;
  int laneOut = 0, corridor = 0, laneIn = 0;
  int outPort = 0, inPort = 0;
  bool level = false;  // enters at the height it leaves
};

// A vertical segment in a lane or a horizontal one in a corridor: the
// route's part 0 (after the source), 1 (the corridor) or 2 (before the
// destination).
struct Part {
  int route = 0;
  int part = 0;
};

struct Segment {
  double x1, y1, x2, y2;
};

class Layout {
 public:
  Layout(int machines, const std::vector<int>& order, const std::vector<RouteEdge>& edges, double boxWidth,
         double labelWidth)
      : n_(machines), edges_(edges), boxWidth_(boxWidth), labelWidth_(labelWidth) {
    Columns(order);
    Rows();
    PlanRoutes();
    Place();
    OrderTracks();
  }

  RoutingLayout Result() const {
    RoutingLayout out;
    out.boxes = boxes_;
    out.routes = Routes();
    out.width = width_;
    out.height = height_;
    return out;
  }

 private:
  bool Valid(int i) const { return i >= 0 && i < n_; }

  void Columns(const std::vector<int>& order) {
    std::vector<int> position(n_, n_);
    for (size_t k = 0; k < order.size(); ++k) {
      if (Valid(order[k])) position[order[k]] = std::min(position[order[k]], static_cast<int>(k));
    }
    column_.assign(n_, 0);
    for (int pass = 0; pass < n_; ++pass) {
      bool changed = false;
      for (const RouteEdge& e : edges_) {
        if (!Valid(e.source) || !Valid(e.destination) || e.destination == 0 || e.source == 0) continue;
        if (position[e.source] >= position[e.destination]) continue;  // feedback
        if (column_[e.destination] < column_[e.source] + 1) {
          column_[e.destination] = column_[e.source] + 1;
          changed = true;
        }
      }
      if (!changed) break;
    }
    int last = -1;
    for (int i = 1; i < n_; ++i) last = std::max(last, column_[i]);
    if (n_ > 0) column_[0] = last + 1;
    columns_ = n_ > 0 ? column_[0] + 1 : 0;
    members_.assign(columns_, {});
    std::vector<int> byPosition(n_);
    std::iota(byPosition.begin(), byPosition.end(), 0);
    std::stable_sort(byPosition.begin(), byPosition.end(), [&](int a, int b) { return position[a] < position[b]; });
    for (int i : byPosition) members_[column_[i]].push_back(i);
  }

  std::vector<int> Neighbours(int i) const {
    std::vector<int> out;
    for (const RouteEdge& e : edges_) {
      if (!Valid(e.source) || !Valid(e.destination) || e.source == e.destination) continue;
      if (e.source == i) out.push_back(e.destination);
      if (e.destination == i) out.push_back(e.source);
    }
    return out;
  }

  // The order within each column by the mean place of each machine's
  // neighbours, then rows near those neighbours' rows, in the order found.
  void Rows() {
    rows_ = 0;
    for (const std::vector<int>& m : members_) rows_ = std::max(rows_, static_cast<int>(m.size()));
    row_.assign(n_, 0);
    for (const std::vector<int>& m : members_) {
      for (size_t k = 0; k < m.size(); ++k) row_[m[k]] = static_cast<int>(k);
    }
    std::vector<std::vector<int>> neighbours(n_);
    for (int i = 0; i < n_; ++i) neighbours[i] = Neighbours(i);
    const auto wanted = [&](int i) {
      if (neighbours[i].empty()) return static_cast<double>(row_[i]);
      double sum = 0;
      for (int j : neighbours[i]) sum += row_[j];
      return sum / neighbours[i].size();
    };
    const auto arrange = [&](int c) {
      std::vector<int>& m = members_[c];
      std::vector<double> want(n_);
      for (int i : m) want[i] = wanted(i);
      std::stable_sort(m.begin(), m.end(), [&](int a, int b) { return want[a] < want[b]; });
      int previous = -1;
      for (int i : m) {
        const int r = std::clamp(static_cast<int>(std::lround(want[i])), 0, rows_ - 1);
        row_[i] = std::max(r, previous + 1);
        previous = row_[i];
      }
      int next = rows_;
      for (auto it = m.rbegin(); it != m.rend(); ++it) {
        row_[*it] = std::min(row_[*it], next - 1);
        next = row_[*it];
      }
    };
    for (int sweep = 0; sweep < 4; ++sweep) {
      for (int c = 0; c < columns_; ++c) arrange(c);
      for (int c = columns_ - 1; c >= 0; --c) arrange(c);
    }
    occupied_.assign(static_cast<size_t>(columns_) * std::max(rows_, 1), false);
    for (int i = 0; i < n_; ++i) occupied_[static_cast<size_t>(column_[i]) * rows_ + row_[i]] = true;
  }

  void PlanRoutes() {
    plans_.assign(edges_.size(), Plan{});
    lanes_.assign(columns_ + 1, {});
    corridors_.assign(rows_ + 1, {});
    std::vector<std::vector<std::pair<double, int>>> outs(n_), ins(n_);
    for (size_t r = 0; r < edges_.size(); ++r) {
      const RouteEdge& e = edges_[r];
      if (!Valid(e.source) || !Valid(e.destination)) continue;
      Plan& p = plans_[r];
      const int cs = column_[e.source], cd = column_[e.destination];
      const int rs = row_[e.source], rd = row_[e.destination];
      p.laneOut = cs + 1;
      p.laneIn = cd;
      p.direct = cd > cs;
      for (int c = cs + 1; c < cd && p.direct; ++c) {
        if (occupied_[static_cast<size_t>(c) * rows_ + rs]) p.direct = false;
      }
      double heading, coming;  // where the route goes from the source, and comes from into the destination
      if (p.direct) {
        lanes_[p.laneIn].push_back({static_cast<int>(r), 2});
        heading = rd;
        coming = rs;
      } else {
        // A corridor between the two rows (or next to their common row),
        // the least used one.
        int first = std::min(rs, rd) + 1, last = std::max(rs, rd);
        if (rs == rd) first = rs, last = rs + 1;
        const double middle = (rs + rd + 1) / 2.0;
        int best = first;
        for (int k = first; k <= last; ++k) {
          const size_t used = corridors_[k].size(), bestUsed = corridors_[best].size();
          if (used < bestUsed || (used == bestUsed && std::fabs(k - middle) < std::fabs(best - middle))) best = k;
        }
        p.corridor = best;
        lanes_[p.laneOut].push_back({static_cast<int>(r), 0});
        corridors_[p.corridor].push_back({static_cast<int>(r), 1});
        lanes_[p.laneIn].push_back({static_cast<int>(r), 2});
        heading = coming = best - 0.5;
      }
      outs[e.source].push_back({heading + 1e-3 * cd, static_cast<int>(r)});
      ins[e.destination].push_back({coming - 1e-3 * cs, static_cast<int>(r)});
    }
    boxHeight_.assign(n_, kMinBoxHeight);
    for (int i = 0; i < n_; ++i) {
      std::stable_sort(outs[i].begin(), outs[i].end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::stable_sort(ins[i].begin(), ins[i].end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t k = 0; k < outs[i].size(); ++k) plans_[outs[i][k].second].outPort = static_cast<int>(k);
      for (size_t k = 0; k < ins[i].size(); ++k) plans_[ins[i][k].second].inPort = static_cast<int>(k);
      if (ins[i].size() == 1) {
        Plan& p = plans_[ins[i][0].second];
        const int source = edges_[ins[i][0].second].source;
        p.level = p.direct && row_[source] == row_[i];
      }
      if (!outs[i].empty()) boxHeight_[i] = std::max(boxHeight_[i], kFirstOut + (outs[i].size() - 1) * kOutStep + 10);
      if (!ins[i].empty()) boxHeight_[i] = std::max(boxHeight_[i], kFirstIn + (ins[i].size() - 1) * kInStep + 10);
    }
  }

  double LaneLead(int g) const { return g > 0 ? labelWidth_ + 6 : kLaneMargin; }

  // Columns, lanes, rows and corridors get their sizes from what they hold.
  void Place() {
    laneX_.assign(columns_ + 1, 0);
    columnX_.assign(columns_, 0);
    double x = 0;
    for (int g = 0; g <= columns_; ++g) {
      laneX_[g] = x;
      const double tracks = static_cast<double>(lanes_[g].size());
      x += (tracks == 0 && (g == 0 || g == columns_)) ? kEdge : LaneLead(g) + tracks * kTrack + kLaneMargin;
      if (g < columns_) {
        columnX_[g] = x;
        x += boxWidth_;
      }
    }
    width_ = x;
    std::vector<double> rowHeight(rows_, kMinBoxHeight);
    for (int i = 0; i < n_; ++i) rowHeight[row_[i]] = std::max(rowHeight[row_[i]], boxHeight_[i]);
    corridorY_.assign(rows_ + 1, 0);
    rowY_.assign(rows_, 0);
    double y = 0;
    for (int k = 0; k <= rows_; ++k) {
      corridorY_[k] = y;
      const double tracks = static_cast<double>(corridors_[k].size());
      y += tracks == 0 ? (k == 0 || k == rows_ ? kEdge : 14) : 2 * kCorridorMargin + (tracks - 1) * kTrack;
      if (k < rows_) {
        rowY_[k] = y;
        y += rowHeight[k];
      }
    }
    height_ = y;
    boxes_.assign(n_, Rect{});
    for (int i = 0; i < n_; ++i) boxes_[i] = {columnX_[column_[i]], rowY_[row_[i]], boxWidth_, boxHeight_[i]};
  }

  double TrackX(int lane, int track) const { return laneX_[lane] + LaneLead(lane) + (track + 0.5) * kTrack; }
  double TrackY(int corridor, int track) const { return corridorY_[corridor] + kCorridorMargin + track * kTrack; }

  std::vector<RoutedLine> Routes() const {
    // Where each route's parts sit in their lane or corridor.
    std::vector<std::array<int, 3>> track(edges_.size(), {0, 0, 0});
    for (const std::vector<Part>& lane : lanes_) {
      for (size_t t = 0; t < lane.size(); ++t) track[lane[t].route][lane[t].part] = static_cast<int>(t);
    }
    for (const std::vector<Part>& corridor : corridors_) {
      for (size_t t = 0; t < corridor.size(); ++t) track[corridor[t].route][1] = static_cast<int>(t);
    }
    std::vector<RoutedLine> out(edges_.size());
    for (size_t r = 0; r < edges_.size(); ++r) {
      const RouteEdge& e = edges_[r];
      RoutedLine& line = out[r];
      line.source = e.source;
      line.destination = e.destination;
      if (!Valid(e.source) || !Valid(e.destination)) continue;
      const Plan& p = plans_[r];
      const Rect& s = boxes_[e.source];
      const Rect& d = boxes_[e.destination];
      const double ys = s.y + kFirstOut + p.outPort * kOutStep;
      const double yd = p.level && ys < d.y + d.height - 6 ? ys : d.y + kFirstIn + p.inPort * kInStep;
      const double xs = s.x + s.width, xIn = TrackX(p.laneIn, track[r][2]);
      line.points.push_back({xs, ys});
      if (!p.direct) {
        const double xOut = TrackX(p.laneOut, track[r][0]), yc = TrackY(p.corridor, track[r][1]);
        line.points.push_back({xOut, ys});
        line.points.push_back({xOut, yc});
        line.points.push_back({xIn, yc});
      } else {
        line.points.push_back({xIn, ys});
      }
      line.points.push_back({xIn, yd});
      line.points.push_back({d.x, yd});
      // A level route is one straight line.
      if (line.points.size() == 4 && ys == yd) line.points = {line.points.front(), line.points.back()};
      line.label = {xs + 2, ys - 1 - kLabelHeight, labelWidth_, kLabelHeight};
      line.text = {xs + 4, ys - 3};
    }
    return out;
  }

  static std::vector<Segment> Segments(const RoutedLine& line) {
    std::vector<Segment> out;
    for (size_t k = 1; k < line.points.size(); ++k) {
      out.push_back({line.points[k - 1].x, line.points[k - 1].y, line.points[k].x, line.points[k].y});
    }
    return out;
  }

  // Places where a horizontal segment of one route passes through a
  // vertical one of another.
  static int Crossings(const std::vector<RoutedLine>& routes) {
    std::vector<std::vector<Segment>> segments;
    for (const RoutedLine& line : routes) segments.push_back(Segments(line));
    int count = 0;
    for (size_t a = 0; a < segments.size(); ++a) {
      for (size_t b = 0; b < segments.size(); ++b) {
        if (a == b) continue;
        for (const Segment& h : segments[a]) {
          if (h.y1 != h.y2) continue;
          const double left = std::min(h.x1, h.x2), right = std::max(h.x1, h.x2);
          for (const Segment& v : segments[b]) {
            if (v.x1 != v.x2 || v.y1 == v.y2) continue;
            const double top = std::min(v.y1, v.y2), bottom = std::max(v.y1, v.y2);
            if (v.x1 > left && v.x1 < right && h.y1 > top && h.y1 < bottom) ++count;
          }
        }
      }
    }
    return count;
  }

  // The tracks of each lane and corridor in the order that crosses fewest
  // routes, found by swapping neighbours while that helps.
  void OrderTracks() {
    std::vector<std::vector<Part>*> channels;
    for (std::vector<Part>& lane : lanes_) channels.push_back(&lane);
    for (std::vector<Part>& corridor : corridors_) channels.push_back(&corridor);
    int best = Crossings(Routes());
    // Each count compares every pair of routes: a large graph gets fewer tries.
    const double pairs = static_cast<double>(edges_.size()) * edges_.size() + 1;
    long long tries = static_cast<long long>(4e6 / pairs) + 1;
    for (int pass = 0; pass < 30 && best > 0 && tries > 0; ++pass) {
      bool better = false;
      for (std::vector<Part>* channel : channels) {
        for (size_t t = 0; t + 1 < channel->size() && tries > 0; ++t, --tries) {
          std::swap((*channel)[t], (*channel)[t + 1]);
          const int crossings = Crossings(Routes());
          if (crossings < best) {
            best = crossings;
            better = true;
          } else {
            std::swap((*channel)[t], (*channel)[t + 1]);
          }
        }
      }
      if (!better) break;
    }
  }

  int n_;
  std::vector<RouteEdge> edges_;
  double boxWidth_, labelWidth_;
  std::vector<int> column_, row_;
  int columns_ = 0, rows_ = 0;
  std::vector<std::vector<int>> members_;
  std::vector<bool> occupied_;
  std::vector<Plan> plans_;
  std::vector<std::vector<Part>> lanes_, corridors_;
  std::vector<double> boxHeight_;
  std::vector<double> laneX_, columnX_, corridorY_, rowY_;
  std::vector<Rect> boxes_;
  double width_ = 0, height_ = 0;
};

}  // namespace

RoutingLayout LayOutRouting(int machines, const std::vector<int>& order, const std::vector<RouteEdge>& edges,
                            double boxWidth, double labelWidth) {
  if (machines <= 0) return {};
  return Layout(machines, order, edges, boxWidth, labelWidth).Result();
}

}  // namespace kzt::analysis
