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

SourcePath::SourcePath(double azimuth, double elevation)
    : points_{{0.0, azimuth, elevation}} {}

SourcePath SourcePath::Parse(const std::string& text, const std::string& option,
                             const std::string& firstName, const std::string& secondName) {
  std::vector<PathPoint> points;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t first = item.find(':');
    const std::size_t second = first == std::string::npos ? first : item.find(':', first + 1);
    if (second == std::string::npos || item.find(':', second + 1) != std::string::npos) {
      throw BadValue(option + " point '" + item + "' is not t:" + firstName + ":" + secondName);
    }
    const std::string timeText = item.substr(0, first);
    const std::string azimuthText = item.substr(first + 1, second - first - 1);
    const std::string elevationText = item.substr(second + 1);
    PathPoint point{ParseReal(timeText, option + " time"), ParseReal(azimuthText, option + " " + firstName),
                    ParseReal(elevationText, option + " " + secondName)};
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
  if (time <= points_.front().time) {
    azimuth = points_.front().azimuth;
    elevation = points_.front().elevation;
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
    return;
  }
  azimuth = points_.back().azimuth;
  elevation = points_.back().elevation;
}

}  // namespace pavisto_host
