// The direction of a source over time: fixed, or moving along a path of
// points "t:azimuth:elevation" (t in seconds) with linear interpolation
// between them; azimuth takes the shorter way around.
#ifndef PAVISTO_TOOL_SOURCE_PATH_H
#define PAVISTO_TOOL_SOURCE_PATH_H

#include <string>
#include <vector>

namespace pavisto_tool {

struct PathPoint {
  double time;       // seconds, non-decreasing along the path
  double azimuth;    // -180..180
  double elevation;  // -90..90
};

class SourcePath {
 public:
  // A fixed direction.
  SourcePath(double azimuth, double elevation);
  // Parses "t:az:el,t:az:el,..."; fails naming the bad point.
  static SourcePath Parse(const std::string& text);

  // Azimuth and elevation in degrees at time t; before the first point the
  // first direction holds, after the last point the last.
  void At(double time, double& azimuth, double& elevation) const;

 private:
  explicit SourcePath(std::vector<PathPoint> points) : points_(std::move(points)) {}
  std::vector<PathPoint> points_;
};

// Range checks shared by every direction the tool takes, on the number as
// written (the text must already have passed ParseReal).
void CheckAzimuth(const std::string& text);
void CheckElevation(const std::string& text);

}  // namespace pavisto_tool

#endif
