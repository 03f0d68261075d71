// The hosts' grid helper (host/grid.h) against the
// library's grid: the same directions, rings and order, whatever the input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "host/grid.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

TEST(HostGrid, AgreesWithTheLibraryOnEveryPairAround) {
  for (int azimuth = -200; azimuth <= 200; ++azimuth) {
    for (int elevation = -100; elevation <= 100; ++elevation) {
      const bool library = IsValidDirection(azimuth, elevation) != 0;
      ASSERT_EQ(pavisto_host::OnGrid(azimuth, elevation), library)
          << "(" << azimuth << ", " << elevation << ")";
      const bool mirrored = azimuth < 0 && IsValidDirection(-azimuth, elevation) != 0;
      ASSERT_EQ(pavisto_host::OnGridOrMirror(azimuth, elevation), library || mirrored)
          << "(" << azimuth << ", " << elevation << ")";
    }
  }
}

TEST(HostGrid, ExtremeInputsAreOffTheGrid) {
  const int extremes[] = {INT_MIN, INT_MIN + 1, -2147483646, INT_MAX - 5, INT_MAX};
  for (int value : extremes) {
    EXPECT_FALSE(pavisto_host::OnGrid(value, 0)) << value;
    EXPECT_FALSE(pavisto_host::OnGrid(0, value)) << value;
    EXPECT_FALSE(pavisto_host::OnGridOrMirror(value, 0)) << value;
    EXPECT_FALSE(pavisto_host::OnGridOrMirror(0, value)) << value;
  }
}

// Every grid direction once, ring by ring, each ring as large as the
// library's, and the count the library keeps.
TEST(HostGrid, VisitsEachDirectionOnceRingByRing) {
  std::vector<int> seen(kGridPoints, 0);
  std::int32_t visited = 0;
  int lastElevation = -91;
  int lastAzimuth = -1;
  int inRing = 0;
  pavisto_host::ForEachGridDirection([&](int azimuth, int elevation) {
    ASSERT_EQ(IsValidDirection(azimuth, elevation), 1) << azimuth << ", " << elevation;
    ++seen[static_cast<std::size_t>(GridPosition(azimuth, elevation))];
    ++visited;
    if (elevation != lastElevation) {
      ASSERT_GT(elevation, lastElevation);
      if (lastElevation >= -90) {
        EXPECT_EQ(inRing, RingSize(lastElevation)) << lastElevation;
      }
      lastElevation = elevation;
      inRing = 0;
    } else {
      ASSERT_GT(azimuth, lastAzimuth);
    }
    lastAzimuth = azimuth;
    ++inRing;
  });
  EXPECT_EQ(inRing, RingSize(lastElevation));
  EXPECT_EQ(visited, kDirectionCount);
  EXPECT_EQ(pavisto_host::kGridDirectionCount, kDirectionCount);
  for (int count : seen) EXPECT_LE(count, 1);
}

TEST(HostGrid, AzimuthStepIsTheRingSpacing) {
  for (int elevation = -90; elevation <= 90; elevation += 6) {
    const int step = pavisto_host::AzimuthStep(elevation);
    if (step == 0) {
      EXPECT_EQ(RingSize(elevation), 1) << elevation;
      continue;
    }
    EXPECT_EQ(RingSize(elevation), 180 / step + 1) << elevation;
  }
}

// The nearest served direction: every served direction is its own nearest,
// a point a little off a grid point snaps back to it, azimuths wrap, and
// every azimuth at the poles gives azimuth 0.
TEST(HostGrid, NearestDirectionSnapsToServedDirections) {
  int served = 0;
  for (int azimuth = -180; azimuth <= 180; ++azimuth) {
    for (int elevation = -90; elevation <= 90; ++elevation) {
      if (!pavisto_host::OnGridOrMirror(azimuth, elevation) || azimuth == -180) continue;
      ++served;
      const pavisto_host::GridDirection self{azimuth, elevation};
      ASSERT_EQ(pavisto_host::NearestGridDirection(azimuth, elevation), self);
      if (elevation == 90 || elevation == -90) continue;
      ASSERT_EQ(pavisto_host::NearestGridDirection(azimuth + 0.4, elevation - 0.4), self);
      ASSERT_EQ(pavisto_host::NearestGridDirection(azimuth + 360.0 - 0.4, elevation + 0.4), self);
    }
  }
  EXPECT_EQ(served, pavisto_host::kServedDirectionCount);
  struct Case {
    double azimuth, elevation;
    pavisto_host::GridDirection expected;
  };
  const Case cases[] = {
      {77.0, 89.0, {0, 90}},   {-150.0, -89.5, {0, -90}}, {-181.0, 0.0, {180, 0}},
      {1.4, 0.0, {0, 0}},      {1.6, 0.0, {3, 0}},        {-1.6, 0.0, {-3, 0}},
      {100.0, 40.0, {102, 42}}, {359.0, 0.0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pavisto_host::NearestGridDirection(c.azimuth, c.elevation), c.expected)
        << c.azimuth << ", " << c.elevation;
  }
}

}  // namespace
}  // namespace pavisto
