#include "host/source_path.h"

#include <algorithm>
#include <cmath>

#include "host/decimal.h"

namespace pavisto_host {

// Checked on the text as written: "180.0000000000000001" is outside.
void CheckAzimuth(const std::string& text, const std::string& name) {
  if (CompareDecimal(text, "-180") < 0 || CompareDecimal(text, "180") > 0) {
    throw BadValue(name + " " + text + " is outside -180..180");
  }
}

void CheckElevation(const std::string& text, const std::string& name) {
  if (CompareDecimal(text, "-90") < 0 || CompareDecimal(text, "90") > 0) {
    throw BadValue(name + " " + text + " is outside -90..90");
  }
}

double ParseDistance(const std::string& text, const std::string& name) {
  const double d = ParseReal(text, name);
  if (CompareDecimal(text, "0") <= 0 || CompareDecimal(text, "100") > 0) {
    throw BadValue(name + " " + text + " is not a distance above 0 and at most 100 m");
  }
  return d;
}

SourcePath::SourcePath(double azimuth, double elevation, double distance)
    : points_{{0.0, azimuth, elevation, distance}} {}

double SourcePath::FarthestDistance() const {
  double farthest = 0.0;
  for (const PathPoint& p : points_) farthest = std::max(farthest, p.distance);
  return farthest;
}

bool SourcePath::AtDefaultDistance() const {
  return std::all_of(points_.begin(), points_.end(), [](const PathPoint& p) { return p.distance == kDefaultDistance; });
}

SourcePath SourcePath::Parse(const std::string& text, const std::string& option,
                             const std::string& firstName, const std::string& secondName, bool distances,
                             double distance) {
  std::vector<PathPoint> points;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t first = item.find(':');
    const std::size_t second = first == std::string::npos ? first : item.find(':', first + 1);
    const std::size_t third = second == std::string::npos ? second : item.find(':', second + 1);
    if (second == std::string::npos || (third != std::string::npos && !distances) ||
        (third != std::string::npos && item.find(':', third + 1) != std::string::npos)) {
      throw BadValue(option + " point '" + item + "' is not t:" + firstName + ":" + secondName +
                 (distances ? "[:distance]" : ""));
    }
    const std::string timeText = item.substr(0, first);
    const std::string azimuthText = item.substr(first + 1, second - first - 1);
    const std::string elevationText = item.substr(second + 1, third == std::string::npos ? third : third - second - 1);
    PathPoint point{ParseReal(timeText, option + " time"), ParseReal(azimuthText, option + " " + firstName),
                    ParseReal(elevationText, option + " " + secondName), distance};
    if (third != std::string::npos) point.distance = ParseDistance(item.substr(third + 1), option + " distance");
    if (CompareDecimal(timeText, "0") < 0 || !std::isfinite(point.time)) {
      throw BadValue(option + " time " + timeText + " is not a time of 0 s or more");
    }
    if (!points.empty() && point.time < points.back().time) {
      throw BadValue(option + " times must not decrease (" + timeText + " after " +
                 FormatReal(points.back().time) + ")");
    }
    CheckAzimuth(azimuthText, firstName);
    CheckElevation(elevationText, secondName);
    points.push_back(point);
    start = comma + 1;
  }
  return SourcePath(std::move(points));
}

void SourcePath::At(double time, double& azimuth, double& elevation) const {
  std::size_t hint = 0;
  At(time, azimuth, elevation, hint);
}

void SourcePath::At(double time, double& azimuth, double& elevation, std::size_t& hint) const {
  double distance = 0.0;
  At(time, azimuth, elevation, distance, hint);
}

void SourcePath::At(double time, double& azimuth, double& elevation, double& distance, std::size_t& hint) const {
  if (time <= points_.front().time) {
    azimuth = points_.front().azimuth;
    elevation = points_.front().elevation;
    distance = points_.front().distance;
    return;
  }
  // Segments before the hint end at or before an earlier time; start anew
  // if time went back.
  if (hint < 1 || hint >= points_.size() || time < points_[hint - 1].time) hint = 1;
  for (std::size_t i = hint; i < points_.size(); ++i) {
    hint = i;
    const PathPoint& a = points_[i - 1];
    const PathPoint& b = points_[i];
    if (time >= b.time) continue;
    const double f = (time - a.time) / (b.time - a.time);
    double delta = b.azimuth - a.azimuth;
    if (delta > 180.0) delta -= 360.0;
    if (delta < -180.0) delta += 360.0;
    azimuth = a.azimuth + f * delta;
    if (azimuth > 180.0) azimuth -= 360.0;
    if (azimuth < -180.0) azimuth += 360.0;
    elevation = a.elevation + f * (b.elevation - a.elevation);
    distance = a.distance + f * (b.distance - a.distance);
    return;
  }
  azimuth = points_.back().azimuth;
  elevation = points_.back().elevation;
  distance = points_.back().distance;
}

}  // namespace pavisto_host
