#include "grid.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "pavisto_host/grid.h"

namespace pavisto_tool {

namespace {

struct Point {
  Direction direction;
  double x, y, z;
};

Point PointOf(Direction direction) {
  constexpr double kDegree = std::numbers::pi / 180.0;
  const double a = direction.azimuth * kDegree;
  const double e = direction.elevation * kDegree;
  return {direction, std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

// Every direction GetFilter serves, azimuth 0..180 first, then the mirror
// images (azimuth -180 is the same point as 180 and is left out).
const std::vector<Point>& AllPoints() {
  static const std::vector<Point> points = [] {
    std::vector<Point> list;
    for (int sign : {1, -1}) {
      pavisto_host::ForEachGridDirection([&](int azimuth, int elevation) {
        if (sign < 0 && (azimuth == 0 || azimuth == 180)) return;
        list.push_back(PointOf({sign * azimuth, elevation}));
      });
    }
    return list;
  }();
  return points;
}

}  // namespace

int AzimuthStep(int elevation) { return pavisto_host::AzimuthStep(elevation); }

bool OnGrid(int azimuth, int elevation) { return pavisto_host::OnGridOrMirror(azimuth, elevation); }

Direction NearestOnGrid(double azimuth, double elevation) {
  Point target{{}, 0, 0, 0};
  {
    constexpr double kDegree = std::numbers::pi / 180.0;
    const double a = azimuth * kDegree;
    const double e = elevation * kDegree;
    target = {{}, std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
  }
  const std::vector<Point>& points = AllPoints();
  Direction best = points.front().direction;
  double bestDot = -2.0;
  for (const Point& p : points) {
    const double dot = p.x * target.x + p.y * target.y + p.z * target.z;
    if (dot > bestDot + 1e-12) {
      bestDot = dot;
      best = p.direction;
    }
  }
  return best;
}

std::string GridRule() {
  return "grid directions have elevation -90..90 in steps of 6 and azimuth -180..180 in steps "
         "of 3 up to |elevation| 30, 6 up to 60, 12 up to 84, and only 0 at +-90";
}

}  // namespace pavisto_tool
