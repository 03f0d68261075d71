#include "grid.h"

#include "pavisto_host/grid.h"

namespace pavisto_tool {

int AzimuthStep(int elevation) { return pavisto_host::AzimuthStep(elevation); }

bool OnGrid(int azimuth, int elevation) { return pavisto_host::OnGridOrMirror(azimuth, elevation); }

Direction NearestOnGrid(double azimuth, double elevation) {
  const pavisto_host::GridDirection d = pavisto_host::NearestGridDirection(azimuth, elevation);
  return {d.azimuth, d.elevation};
}

std::string GridRule() {
  return "grid directions have elevation -90..90 in steps of 6 and azimuth -180..180 in steps "
         "of 3 up to |elevation| 30, 6 up to 60, 12 up to 84, and only 0 at +-90";
}

}  // namespace pavisto_tool
