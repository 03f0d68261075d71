// The direction grid as the tool sees it: the hosts' grid (host/grid.h),
// mirror images included, under the names the subcommands use.
#ifndef PAVISTO_TOOL_GRID_H
#define PAVISTO_TOOL_GRID_H

#include "host/grid.h"

namespace pavisto_tool {

using Direction = pavisto_host::GridDirection;

// True for every direction GetFilter serves: the 1111 grid directions with
// azimuth 0..180 and their mirror images -180..-3.
inline bool OnGrid(int azimuth, int elevation) { return pavisto_host::OnGridOrMirror(azimuth, elevation); }

// The served direction nearest by angle on the sphere; every azimuth at the
// poles maps to 0.
inline Direction NearestOnGrid(double azimuth, double elevation) {
  return pavisto_host::NearestGridDirection(azimuth, elevation);
}

}  // namespace pavisto_tool

#endif
