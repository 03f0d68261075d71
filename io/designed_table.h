// A whole designed table copied out of a designer: every direction of the
// full sphere as GetFilter serves it (the left half by ear exchange), with
// the settings it was designed with. The exporters (SOFA, JSON, plots) work
// from this copy, so none of them holds pointers into the designer.
#ifndef PAVISTO_TOOL_DESIGNED_TABLE_H
#define PAVISTO_TOOL_DESIGNED_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pavisto.h"

namespace pavisto_io {

// Q14: 16384 is 1.0.
inline constexpr double kQ14Unit = 16384.0;

struct TableSettings {
  int length = 0;  // taps per ear
  int rate = 0;    // Hz
  int set = 0;     // HRIR set, 0 or 1
  // Empty when designed from the built-in sets; for sets loaded into the
  // designer (IHrirSets::LoadSets), their name: the set file's name, or
  // kUnnamedSets when the host gave none.
  std::string sets;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
};

inline constexpr char kUnnamedSets[] = "HRIR sets loaded by the host";

// The settings a designer holds now. `setsName` names loaded sets (the set
// file's name); whether the designer holds loaded sets is asked of it, so a
// table of loaded sets is never taken for the built-in ones.
TableSettings SettingsOf(IHrtfDesigner* designer, const std::string& setsName = "");

// "set 0, 44100 Hz, 64 taps, delay scale 1, frequency scale 1, band shift 1,
// flattening 1" ("ME.hrir set 0, ..." for loaded sets): the settings in one
// line, for titles and comments.
std::string DescribeSettings(const TableSettings& settings);

struct DirectionFilters {
  int azimuth = 0;    // -177..180, positive to the right
  int elevation = 0;  // -90..90, positive up
  int leftDelay = 0;  // samples
  int rightDelay = 0;
  std::vector<std::int16_t> left;   // Q14 taps, settings.length of them
  std::vector<std::int16_t> right;
};

struct DesignedTable {
  TableSettings settings;
  // Elevation rings from -90 up, each in ascending azimuth from -177 (or the
  // ring's most negative azimuth) to 180.
  std::vector<DirectionFilters> directions;

  // The entry of a direction GetFilter serves (azimuth -180 is read as 180),
  // or nullptr.
  const DirectionFilters* Find(int azimuth, int elevation) const;
};

// Every direction GetFilter serves on the full sphere, in the order of
// DesignedTable::directions: 2162 of them (azimuth -180 is the same point as
// 180 and is listed once, as 180).
struct GridDirection {
  int azimuth;
  int elevation;
};
const std::vector<GridDirection>& FullSphereDirections();

// Copies every direction of the designer's current table out of it through
// GetFilter, which designs what is not designed yet. Throws std::runtime_error naming the failed call.
DesignedTable CopyTable(IHrtfDesigner* designer, const std::string& setsName = "");

}  // namespace pavisto_io

#endif
