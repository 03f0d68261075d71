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

namespace pavisto_host {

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

}  // namespace pavisto_host

#endif
