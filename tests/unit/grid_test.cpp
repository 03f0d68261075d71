#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "storage/direction_grid.h"

namespace pavisto {
namespace {

TEST(DirectionGrid, ValidDirectionsCountAndRingSizes) {
  std::int32_t valid = 0;
  std::int32_t ringSum = 0;
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    std::int32_t inRing = 0;
    for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) inRing += IsValidDirection(azimuth, elevation);
    EXPECT_EQ(inRing, RingSize(elevation)) << "elevation " << elevation;
    valid += inRing;
    ringSum += RingSize(elevation);
  }
  EXPECT_EQ(valid, kDirectionCount);
  EXPECT_EQ(ringSum, kDirectionCount);
}

TEST(DirectionGrid, MembershipTable) {
  struct Case {
    std::int32_t azimuth, elevation, valid;
  };
  const Case cases[] = {
      {0, 90, 1},   {0, -90, 1},  {180, 0, 1},  {12, 84, 1},  {6, 60, 1},   {3, 30, 1},
      {0, -6, 1},   {180, -84, 1}, {3, 90, 0},  {6, 84, 0},   {3, 60, 0},   {183, 0, 0},
      {-3, 0, 0},   {0, 96, 0},   {0, 5, 0},    {1, 0, 0},    {0, -96, 0},  {6, 36, 1},
      {3, 36, 0},   {0, INT_MIN, 0}, {0, INT_MAX, 0}, {INT_MIN, 0, 0}, {0, -2147483646, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDirection(c.azimuth, c.elevation), c.valid)
        << "(" << c.azimuth << ", " << c.elevation << ")";
  }
}

// The folded lookup GetFilter reads through: for a signed azimuth and any
// elevation, the record and grid position of (|azimuth|, elevation) exactly
// when that pair belongs to the grid, and no record for anything else.
TEST(DirectionGrid, FoldedLookupAgreesWithTheRuleEverywhere) {
  for (std::int32_t azimuth = -400; azimuth <= 400; ++azimuth) {
    for (std::int32_t elevation = -200; elevation <= 200; ++elevation) {
      const std::int32_t folded = azimuth < 0 ? -azimuth : azimuth;
      const bool valid = detail::IsOnGridByRule(folded, elevation) != 0;
      std::uint32_t position = 0;
      const std::uint32_t record = FoldedRecordIndexOf(azimuth, elevation, position);
      ASSERT_EQ(record != kNoRecord, valid) << "(" << azimuth << ", " << elevation << ")";
      if (!valid) continue;
      ASSERT_EQ(record, RecordIndexOf(folded, elevation)) << "(" << azimuth << ", " << elevation << ")";
      ASSERT_EQ(position, static_cast<std::uint32_t>(GridPosition(folded, elevation)));
    }
  }
  const std::int32_t extremes[] = {INT_MIN, INT_MIN + 1, -181, 181, INT_MAX - 90, INT_MAX};
  for (const std::int32_t value : extremes) {
    std::uint32_t position = 0;
    EXPECT_EQ(FoldedRecordIndexOf(value, 0, position), kNoRecord) << value;
    EXPECT_EQ(FoldedRecordIndexOf(0, value, position), kNoRecord) << value;
  }
}

TEST(DirectionGrid, RingSizeLooksAtMagnitudeOnly) {
  EXPECT_EQ(RingSize(-66), 16);
  EXPECT_EQ(RingSize(30), 61);
  EXPECT_EQ(RingSize(36), 31);
  EXPECT_EQ(RingSize(31), 31);
  EXPECT_EQ(RingSize(90), 1);
  EXPECT_EQ(RingSize(-90), 1);
  EXPECT_EQ(RingSize(100), 1);
  EXPECT_EQ(RingSize(INT_MIN), 1);
}

TEST(DirectionGrid, GridPositionCorners) {
  EXPECT_EQ(GridPosition(0, -90), 0);
  EXPECT_EQ(GridPosition(0, 90), 30);
  EXPECT_EQ(GridPosition(3, -90), 31);
  EXPECT_EQ(GridPosition(180, 90), 1890);
}

TEST(RecordIndexTable, TellingEntries) {
  struct Case {
    std::int32_t azimuth, elevation, position;
    std::uint32_t entry;
  };
  const Case cases[] = {
      {0, -90, 0, 0},        {180, -84, 1861, 2},   {168, -84, 1737, 4},  {0, -84, 1, 32},
      {180, -60, 1865, 130}, {0, -30, 10, 560},     {180, 0, 1875, 1050}, {90, 0, 945, 1110},
      {3, 0, 46, 1168},      {0, 0, 15, 1170},      {0, 60, 25, 2090},    {180, 66, 1886, 2092},
      {0, 90, 30, 2220},
      // Invalid points: nearest valid azimuth of the ring, the larger on a tie.
      {3, -90, 31, 0},       {6, -84, 63, 30},      {3, -60, 36, 188},    {3, 66, 57, 2122},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GridPosition(c.azimuth, c.elevation), c.position);
    EXPECT_EQ(RecordIndexTable[static_cast<std::size_t>(c.position)], c.entry)
        << "(" << c.azimuth << ", " << c.elevation << ")";
  }
}

TEST(RecordIndexTable, ValidDirectionsCoverEvenIndicesOnce) {
  std::set<std::uint32_t> seen;
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
      if (IsValidDirection(azimuth, elevation) == 0) continue;
      const std::uint32_t d = RecordIndexOf(azimuth, elevation);
      EXPECT_EQ(d % 2, 0u);
      EXPECT_TRUE(seen.insert(d).second) << "duplicate " << d;
    }
  }
  ASSERT_EQ(seen.size(), 1111u);
  EXPECT_EQ(*seen.begin(), 0u);
  EXPECT_EQ(*seen.rbegin(), 2220u);
}

TEST(RecordIndexTable, RingFirstIndicesAndStepRule) {
  // First record index (azimuth 180, or 0 at the poles) of every ring.
  const std::uint32_t firsts[31] = {0,    2,    34,   66,   98,   130,  192,  254,
                                    316,  378,  440,  562,  684,  806,  928,  1050,
                                    1172, 1294, 1416, 1538, 1660, 1782, 1844, 1906,
                                    1968, 2030, 2092, 2124, 2156, 2188, 2220};
  for (std::int32_t ring = 0; ring < 31; ++ring) {
    const std::int32_t elevation = -90 + 6 * ring;
    const std::int32_t size = RingSize(elevation);
    const std::int32_t step = size == 1 ? 0 : 180 / (size - 1);
    const std::int32_t firstAzimuth = size == 1 ? 0 : 180;
    EXPECT_EQ(RecordIndexOf(firstAzimuth, elevation), firsts[ring]) << elevation;
    for (std::int32_t azimuth = 0; step != 0 && azimuth <= 180; azimuth += step) {
      EXPECT_EQ(RecordIndexOf(azimuth, elevation),
                firsts[ring] + static_cast<std::uint32_t>(2 * (180 - azimuth) / step));
    }
  }
}

}  // namespace
}  // namespace pavisto
