// The direction grid: 1111 (azimuth, elevation) pairs with azimuth 0..180 in
// integer degrees, the record index of each, and the grid position that
// addresses the designed marks.
#ifndef PAVISTO_STORAGE_DIRECTION_GRID_H
#define PAVISTO_STORAGE_DIRECTION_GRID_H

#include <array>
#include <cstdint>

namespace pavisto {

inline constexpr std::int32_t kDirectionCount = 1111;
inline constexpr std::int32_t kRecordCount = 2 * kDirectionCount;  // far and near per direction
inline constexpr std::int32_t kGridPoints = 61 * 31;              // full 3-degree by 6-degree grid
inline constexpr std::int32_t kRingCount = 31;

namespace detail {
// The grid rule, test by test; IsValidDirection answers the same from a
// table of the full grid.
constexpr std::int32_t IsOnGridByRule(std::int32_t azimuth, std::int32_t elevation) {
  if (azimuth < 0 || azimuth > 180) return 0;
  if (azimuth % 3 != 0) return 0;
  if (elevation < -90 || elevation > 90) return 0;  // before taking |elevation|: no overflow
  const std::int32_t a = elevation < 0 ? -elevation : elevation;
  if (a % 6 != 0) return 0;
  if (a == 90) return azimuth == 0 ? 1 : 0;
  if (a > 60 && azimuth % 12 != 0) return 0;
  if (a > 30 && azimuth % 6 != 0) return 0;
  return 1;
}
}  // namespace detail

// Number of azimuths in the ring of an elevation (61, 31, 16 or 1). Looks at
// |elevation| only and checks nothing else.
constexpr std::int32_t RingSize(std::int32_t elevation) {
  const std::int64_t a = elevation < 0 ? -static_cast<std::int64_t>(elevation) : elevation;
  if (a <= 30) return 61;
  if (a <= 60) return 31;
  if (a < 90) return 16;
  return 1;
}

// Azimuth-major index 0..1890 of a point of the full grid.
constexpr std::int32_t GridPosition(std::int32_t azimuth, std::int32_t elevation) {
  return (azimuth / 3) * 31 + elevation / 6 + 15;
}

namespace detail {
constexpr std::array<std::uint8_t, kGridPoints> BuildValidGridPoints() {
  std::array<std::uint8_t, kGridPoints> valid{};
  for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
    for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
      valid[static_cast<std::size_t>(GridPosition(azimuth, elevation))] =
          static_cast<std::uint8_t>(IsOnGridByRule(azimuth, elevation));
    }
  }
  return valid;
}
inline constexpr std::array<std::uint8_t, kGridPoints> kValidGridPoints = BuildValidGridPoints();
}  // namespace detail

// 1 if the pair belongs to the grid, else 0. Safe for every int32 input:
// the ranges are tested in unsigned arithmetic, which cannot overflow.
constexpr std::int32_t IsValidDirection(std::int32_t azimuth, std::int32_t elevation) {
  if (static_cast<std::uint32_t>(azimuth) > 180u || azimuth % 3 != 0) return 0;
  if (static_cast<std::uint32_t>(elevation) + 90u > 180u || elevation % 6 != 0) return 0;
  return detail::kValidGridPoints[static_cast<std::size_t>(GridPosition(azimuth, elevation))];
}

namespace detail {
// Builds the record index table by its rule: valid points numbered 0, 2, 4 ...
// elevation ascending and azimuth descending; each invalid point takes the
// value of the nearest valid azimuth of its ring, the larger one on a tie.
constexpr std::array<std::uint16_t, kGridPoints> BuildRecordIndexTable() {
  std::array<std::uint16_t, kGridPoints> table{};
  std::int32_t k = 0;
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    for (std::int32_t azimuth = 180; azimuth >= 0; azimuth -= 3) {
      if (IsOnGridByRule(azimuth, elevation) != 0) {
        table[static_cast<std::size_t>(GridPosition(azimuth, elevation))] =
            static_cast<std::uint16_t>(2 * k);
        ++k;
      }
    }
  }
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
      if (IsOnGridByRule(azimuth, elevation) != 0) continue;
      std::int32_t best = -1;
      for (std::int32_t candidate = 0; candidate <= 180; candidate += 3) {
        if (IsOnGridByRule(candidate, elevation) == 0) continue;
        const std::int32_t distance = candidate > azimuth ? candidate - azimuth : azimuth - candidate;
        const std::int32_t bestDistance = best > azimuth ? best - azimuth : azimuth - best;
        if (best < 0 || distance <= bestDistance) best = candidate;  // ascending: ties go larger
      }
      table[static_cast<std::size_t>(GridPosition(azimuth, elevation))] =
          table[static_cast<std::size_t>(GridPosition(best, elevation))];
    }
  }
  return table;
}
}  // namespace detail

// Record index of every grid point, indexed by GridPosition. Constant data
// shared by every designer.
inline constexpr std::array<std::uint16_t, kGridPoints> RecordIndexTable =
    detail::BuildRecordIndexTable();

// Record index (even, 0..2220) of a valid direction; does not check it.
constexpr std::uint32_t RecordIndexOf(std::int32_t azimuth, std::int32_t elevation) {
  return RecordIndexTable[static_cast<std::size_t>(GridPosition(azimuth, elevation))];
}

// The record index of a grid point that belongs to the grid, kNoRecord for
// one that does not: the validity test and the record lookup of a read in
// one table.
inline constexpr std::uint16_t kNoRecord = 0xFFFF;
namespace detail {
constexpr std::array<std::uint16_t, kGridPoints> BuildValidRecordTable() {
  std::array<std::uint16_t, kGridPoints> table{};
  for (std::size_t k = 0; k < table.size(); ++k) {
    table[k] = kValidGridPoints[k] != 0 ? RecordIndexTable[k] : kNoRecord;
  }
  return table;
}
}  // namespace detail
inline constexpr std::array<std::uint16_t, kGridPoints> ValidRecordTable =
    detail::BuildValidRecordTable();

// The grid position of a direction with a signed azimuth (-180..180, its
// magnitude folded), in two parts looked up by table instead of divided out:
// the azimuth part (|azimuth| / 3) x 31 and the elevation part
// elevation / 6 + 15. A value off the 3- or 6-degree steps takes a part of
// 0x4000, which puts the sum past every grid position.
namespace detail {
inline constexpr std::uint16_t kOffStep = 0x4000;
constexpr std::array<std::uint16_t, 361> BuildAzimuthParts() {
  std::array<std::uint16_t, 361> parts{};
  for (std::int32_t azimuth = -180; azimuth <= 180; ++azimuth) {
    const std::int32_t folded = azimuth < 0 ? -azimuth : azimuth;
    parts[static_cast<std::size_t>(azimuth + 180)] =
        folded % 3 == 0 ? static_cast<std::uint16_t>((folded / 3) * 31) : kOffStep;
  }
  return parts;
}
constexpr std::array<std::uint16_t, 181> BuildElevationParts() {
  std::array<std::uint16_t, 181> parts{};
  for (std::int32_t elevation = -90; elevation <= 90; ++elevation) {
    parts[static_cast<std::size_t>(elevation + 90)] =
        elevation % 6 == 0 ? static_cast<std::uint16_t>(elevation / 6 + 15) : kOffStep;
  }
  return parts;
}
inline constexpr std::array<std::uint16_t, 361> kAzimuthParts = BuildAzimuthParts();
inline constexpr std::array<std::uint16_t, 181> kElevationParts = BuildElevationParts();
}  // namespace detail

// Record index of (|azimuth|, elevation), or kNoRecord unless that pair
// belongs to the grid; safe for every int32 input (the ranges are tested in
// unsigned arithmetic). `position` receives the grid position of a pair
// that belongs.
constexpr std::uint32_t FoldedRecordIndexOf(std::int32_t azimuth, std::int32_t elevation,
                                            std::uint32_t& position) {
  const std::uint32_t a = static_cast<std::uint32_t>(azimuth) + 180u;
  const std::uint32_t e = static_cast<std::uint32_t>(elevation) + 90u;
  if (a > 360u || e > 180u) return kNoRecord;
  position = static_cast<std::uint32_t>(detail::kAzimuthParts[a]) + detail::kElevationParts[e];
  if (position >= static_cast<std::uint32_t>(kGridPoints)) return kNoRecord;
  return ValidRecordTable[position];
}

// Every grid point agrees with the rule; checked once, at compile time.
namespace detail {
constexpr bool TableMatchesRule() {
  for (std::int32_t azimuth = -6; azimuth <= 186; ++azimuth) {
    for (std::int32_t elevation = -96; elevation <= 96; ++elevation) {
      if (IsValidDirection(azimuth, elevation) != IsOnGridByRule(azimuth, elevation)) return false;
    }
  }
  return true;
}
static_assert(TableMatchesRule());
}  // namespace detail

}  // namespace pavisto

#endif
