#include "grid.h"

#include "host/grid.h"

namespace pavisto_tool {

bool OnGrid(int azimuth, int elevation) { return pavisto_host::OnGridOrMirror(azimuth, elevation); }

Direction NearestOnGrid(double azimuth, double elevation) {
  const pavisto_host::GridDirection d = pavisto_host::NearestGridDirection(azimuth, elevation);
  return {d.azimuth, d.elevation};
}

}  // namespace pavisto_tool
