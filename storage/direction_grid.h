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
