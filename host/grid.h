// The direction grid as a host of the library sees it: which directions in
// integer degrees GetFilter serves, ring by ring. For the tool and the test
// programs, which know the library only through include/pavisto.h; the unit
// tests hold it against the library's own grid (storage/direction_grid.h).
//
// Elevation -90..90 in steps of 6. Azimuth 0..180 in steps of 3 up to
// |elevation| 30, of 6 up to 60, of 12 up to 84, and only 0 at the poles:
// 1111 directions. Azimuths -180..-3 are their mirror images, served with
// the ears exchanged.
#ifndef PAVISTO_HOST_GRID_H
#define PAVISTO_HOST_GRID_H

#include <array>
#include <cmath>
#include <numbers>

namespace pavisto_host {

struct GridDirection {
  int azimuth = 0;    // -180..180, positive to the right
  int elevation = 0;  // -90..90, positive up
  bool operator==(const GridDirection&) const = default;
};

inline constexpr int kGridDirectionCount = 1111;  // azimuth 0..180
inline constexpr int kElevationStep = 6;

// Azimuth step of the ring at an elevation: 3, 6 or 12, and 0 at the poles,
// whose ring holds azimuth 0 alone. Looks at |elevation| only.
constexpr int AzimuthStep(int elevation) {
  const long long a = elevation < 0 ? -static_cast<long long>(elevation) : elevation;
  if (a <= 30) return 3;
  if (a <= 60) return 6;
  if (a < 90) return 12;
  return 0;
}

// True for the 1111 grid directions, azimuth 0..180. Safe for every int.
constexpr bool OnGrid(int azimuth, int elevation) {
  if (azimuth < 0 || azimuth > 180 || elevation < -90 || elevation > 90) return false;
  if (elevation % kElevationStep != 0) return false;
  const int step = AzimuthStep(elevation);
  return step == 0 ? azimuth == 0 : azimuth % step == 0;
}

// True for the grid directions and their mirror images, azimuth -180..180:
// every direction GetFilter serves. Safe for every int.
constexpr bool OnGridOrMirror(int azimuth, int elevation) {
  if (azimuth < -180) return false;
  return OnGrid(azimuth < 0 ? -azimuth : azimuth, elevation);
}

// Calls visit(azimuth, elevation) for the 1111 grid directions, elevation
// ascending and, within a ring, azimuth ascending from 0.
template <class Visit>
constexpr void ForEachGridDirection(Visit&& visit) {
  for (int elevation = -90; elevation <= 90; elevation += kElevationStep) {
    const int step = AzimuthStep(elevation);
    if (step == 0) {
      visit(0, elevation);
      continue;
    }
    for (int azimuth = 0; azimuth <= 180; azimuth += step) visit(azimuth, elevation);
  }
}

// Every direction GetFilter serves, mirror images included: the 1111 grid
// directions and the mirror images of all but azimuth 0 (in each of the 31
// rings) and 180 (in the 29 rings other than the poles), which are their own.
inline constexpr int kServedDirectionCount = 2 * kGridDirectionCount - 31 - 29;

// The served direction nearest by angle on the sphere to (azimuth,
// elevation) in degrees, any finite values. Ties go to the direction listed
// first (azimuth 0..180 before the mirror images); every azimuth at the
// poles gives azimuth 0.
inline GridDirection NearestGridDirection(double azimuth, double elevation) {
  struct Point {
    GridDirection direction;
    double x, y, z;
  };
  constexpr double kDegree = std::numbers::pi / 180.0;
  static const auto points = [] {
    std::array<Point, kServedDirectionCount> list{};
    int n = 0;
    for (int sign : {1, -1}) {
      ForEachGridDirection([&](int a, int e) {
        if (sign < 0 && (a == 0 || a == 180)) return;
        const double ar = sign * a * kDegree, er = e * kDegree;
        list[static_cast<std::size_t>(n++)] = {
            {sign * a, e}, std::cos(er) * std::cos(ar), std::cos(er) * std::sin(ar), std::sin(er)};
      });
    }
    return list;
  }();
  const double a = azimuth * kDegree, e = elevation * kDegree;
  const double x = std::cos(e) * std::cos(a), y = std::cos(e) * std::sin(a), z = std::sin(e);
  GridDirection best = points.front().direction;
  double bestDot = -2.0;
  for (const Point& p : points) {
    const double dot = p.x * x + p.y * y + p.z * z;
    if (dot > bestDot + 1e-12) {
      bestDot = dot;
      best = p.direction;
    }
  }
  return best;
}

}  // namespace pavisto_host

#endif
