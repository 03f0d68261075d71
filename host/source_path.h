// The direction (and distance) of a source over time: fixed, or moving along
// a path of points "t:azimuth:elevation[:distance]" (t in seconds, distance
// in metres) with linear interpolation between them; azimuth takes the
// shorter way around. One grammar for every host: the tool's --path and
// --head-path, Python's SourcePath, the batch.
#ifndef PAVISTO_HOST_SOURCE_PATH_H
#define PAVISTO_HOST_SOURCE_PATH_H

#include <cstddef>
#include <string>
#include <vector>

namespace pavisto_host {

struct PathPoint {
  double time;       // seconds, non-decreasing along the path
  double azimuth;    // -180..180
  double elevation;  // -90..90
  double distance;   // metres
};

class SourcePath {
 public:
  // A fixed direction, at `distance` metres.
  SourcePath(double azimuth, double elevation, double distance = kDefaultDistance);
  // Parses "t:az:el,t:az:el,..."; throws BadValue (host/decimal.h) naming
  // the bad point. `option`
  // and the two angle names ("azimuth", "elevation"; "yaw", "pitch") name
  // the values in messages; the first angle is checked as an azimuth, the
  // second as an elevation. With `distances`, a point may carry a fourth
  // field, its distance (checked by CheckDistance); points without one are
  // at `distance`.
  static SourcePath Parse(const std::string& text, const std::string& option = "--path",
                          const std::string& first = "azimuth", const std::string& second = "elevation",
                          bool distances = false, double distance = kDefaultDistance);

  // The distance of the built-in sets' measurements, where distance
  // changes nothing.
  static constexpr double kDefaultDistance = 1.4;

  // Azimuth and elevation in degrees at time t; before the first point the
  // first direction holds, after the last point the last. `hint` (start at
  // 0) remembers where the last lookup ended, so that a stream of rising
  // times walks the path once instead of from its start every time.
  void At(double time, double& azimuth, double& elevation) const;
  void At(double time, double& azimuth, double& elevation, std::size_t& hint) const;
  // The same with the distance, linear between points.
  void At(double time, double& azimuth, double& elevation, double& distance, std::size_t& hint) const;
  // The farthest distance of any point; whether every point is at the
  // default distance.
  double FarthestDistance() const;
  bool AtDefaultDistance() const;

  // The time of the last point: 0 for a fixed direction.
  double EndTime() const { return points_.back().time; }
  const std::vector<PathPoint>& Points() const { return points_; }

 private:
  explicit SourcePath(std::vector<PathPoint> points) : points_(std::move(points)) {}
  std::vector<PathPoint> points_;
};

// Range checks shared by every direction a host takes, on the number as
// written (the text must already have passed ParseReal); BadValue outside.
void CheckAzimuth(const std::string& text, const std::string& name = "azimuth");
void CheckElevation(const std::string& text, const std::string& name = "elevation");
// A distance in metres above 0 and at most kMaxDistance (the renderer's
// default maximum).
inline constexpr double kMaxDistance = 100.0;
double ParseDistance(const std::string& text, const std::string& name = "--distance");

}  // namespace pavisto_host

#endif
