#include "designed_table.h"

#include <cstdio>
#include <stdexcept>

#include "host/grid.h"

namespace pavisto_io {

namespace {

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

void Require(PAVISTO_HRESULT result, const std::string& operation) {
  if (result == PAVISTO_S_OK) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  throw std::runtime_error(operation + " failed: " + code);
}

}  // namespace

TableSettings SettingsOf(IHrtfDesigner* designer, const std::string& setsName) {
  TableSettings s;
  void* pointer = nullptr;
  if (designer->QueryInterface(IID_IHrirSets, &pointer) == PAVISTO_S_OK) {
    auto* sets = static_cast<IHrirSets*>(pointer);
    if (sets->GetSetSource() == PAVISTO_SETS_LOADED) s.sets = setsName.empty() ? kUnnamedSets : setsName;
    sets->Release();
  }
  s.length = designer->GetFilterLength();
  s.rate = designer->GetSampleRate();
  s.set = designer->GetAlternateSet() != 0 ? 1 : 0;
  s.delayScale = designer->GetDelayScale();
  s.frequencyScale = designer->GetFrequencyScale();
  s.bandShift = designer->GetBandShift();
  s.flattening = designer->GetFlattening();
  return s;
}

std::string DescribeSettings(const TableSettings& s) {
  return (s.sets.empty() ? "" : s.sets + " ") + "set " + std::to_string(s.set) + ", " + std::to_string(s.rate) + " Hz, " +
         std::to_string(s.length) + " taps, delay scale " + Number(s.delayScale) +
         ", frequency scale " + Number(s.frequencyScale) + ", band shift " +
         Number(s.bandShift) + ", flattening " + Number(s.flattening);
}

const std::vector<GridDirection>& FullSphereDirections() {
  static const std::vector<GridDirection> directions = [] {
    std::vector<GridDirection> list;
    for (int elevation = -90; elevation <= 90; elevation += pavisto_host::kElevationStep) {
      const int step = pavisto_host::AzimuthStep(elevation);
      if (step == 0) {
        list.push_back({0, elevation});
        continue;
      }
      for (int azimuth = -180 + step; azimuth <= 180; azimuth += step) {
        list.push_back({azimuth, elevation});
      }
    }
    return list;
  }();
  return directions;
}

const DirectionFilters* DesignedTable::Find(int azimuth, int elevation) const {
  if (azimuth == -180) azimuth = 180;
  // A linear search: callers look up a handful of directions.
  for (const DirectionFilters& d : directions) {
    if (d.azimuth == azimuth && d.elevation == elevation) return &d;
  }
  return nullptr;
}

DesignedTable CopyTable(IHrtfDesigner* designer, const std::string& setsName) {
  DesignedTable table;
  table.settings = SettingsOf(designer, setsName);
  const auto length = static_cast<std::size_t>(table.settings.length);
  const std::vector<GridDirection>& grid = FullSphereDirections();
  table.directions.reserve(grid.size());
  for (const GridDirection& g : grid) {
    std::int16_t leftDelay = 0;
    std::int16_t rightDelay = 0;
    const std::int16_t* left = nullptr;
    const std::int16_t* right = nullptr;
    Require(designer->GetFilter(g.azimuth, g.elevation, &leftDelay, &left, &rightDelay, &right),
            "GetFilter(" + std::to_string(g.azimuth) + ", " + std::to_string(g.elevation) + ")");
    DirectionFilters d;
    d.azimuth = g.azimuth;
    d.elevation = g.elevation;
    d.leftDelay = leftDelay;
    d.rightDelay = rightDelay;
    d.left.assign(left, left + length);
    d.right.assign(right, right + length);
    table.directions.push_back(std::move(d));
  }
  return table;
}

}  // namespace pavisto_io
