// The direction grid as the tool sees it: which integer directions the
// designer holds, and the nearest of them to any direction on the sphere.
#ifndef PAVISTO_TOOL_GRID_H
#define PAVISTO_TOOL_GRID_H

namespace pavisto_tool {

struct Direction {
  int azimuth = 0;    // -180..180, positive to the right
  int elevation = 0;  // -90..90, positive up
  bool operator==(const Direction&) const = default;
};

// True for the 1111 grid directions with azimuth 0..180 and their mirror
// images -180..-3, all of which GetFilter serves.
bool OnGrid(int azimuth, int elevation);

// The grid direction (mirror images included) nearest by angle on the sphere
// to (azimuth, elevation) in degrees. Every azimuth at the poles maps to 0.
Direction NearestOnGrid(double azimuth, double elevation);

}  // namespace pavisto_tool

#endif
