// Form of the built-in HRIR block, checked on the data compiled into the
// library: record layout and addressing, ITD placement, median-plane
// symmetry, onsets, interaural energy and how set 1 relates to set 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/hrir_data.h"
#include "dsp/numeric.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

// Tests that walk the compiled-in block and hold it to numeric limits, so a changed block that
// breaks its form fails here. Tests about directions take them from AllDirections, which pairs
// each grid point with its far-ear record; the others step through record numbers directly.
// Energy, SameSamples and Spectrum128 reduce a record to what the tests compare. The tests only
// read the block, share no mutable state and can run in any order.
struct GridDirection {
  std::int32_t azimuth;
  std::int32_t elevation;
  std::int32_t record;  // far ear; near ear is record + 1
  bool median;          // azimuth 0 or 180, poles included
};

std::vector<GridDirection> AllDirections() {
  std::vector<GridDirection> out;
  for (std::int32_t e = -90; e <= 90; e += 6) {
    for (std::int32_t a = 0; a <= 180; a += 3) {
      // The 61 azimuths and 31 elevations stepped here form 1891 pairs, and not each is a grid
      // direction. Invalid ones must be dropped before RecordIndexOf is asked for a record.
      if (IsValidDirection(a, e) == 0) continue;
      out.push_back({a, e, static_cast<std::int32_t>(RecordIndexOf(a, e)), a == 0 || a == 180});
    }
  }
  return out;
}

// Each square is an integer of at most 2^30, so the sum of 100 stays exact in a double and two
// energies can be compared without a tolerance.
double Energy(const HrirRecord& r) {
  double sum = 0.0;
  for (std::int16_t s : r.samples) sum += static_cast<double>(s) * s;
  return sum;
}

// Compares the samples alone; the ITD is left out because a far and a near ear may differ there.
bool SameSamples(const HrirRecord& a, const HrirRecord& b) {
  return std::memcmp(a.samples, b.samples, sizeof a.samples) == 0;
}

// Power in dB of the 100 samples (as floats, Q14) zero-padded to 128 points,
// bins 0..64: the spectra the designer works on.
std::array<double, 65> Spectrum128(const HrirRecord& r) {
  std::array<double, 65> db{};
  for (std::size_t k = 0; k < db.size(); ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t n = 0; n < static_cast<std::size_t>(kHrirLength); ++n) {
      const double x = r.samples[n] * static_cast<double>(kSampleScale);
      // The phase repeats every 128 steps, so k * n is reduced as an integer first, which keeps
      // the angle within one turn. For k = 64 and n = 99, 6336 % 128 = 64, a phase of -pi.
      const double phase = -2.0 * 3.14159265358979323846 * static_cast<double>(k * n % 128) / 128.0;
      re += x * std::cos(phase);
      im += x * std::sin(phase);
    }
    // The 1e-30 keeps the logarithm finite: a bin of exactly 0 reads as -300 dB.
    db[k] = 10.0 * std::log10(re * re + im * im + 1e-30);
  }
  return db;
}

TEST(HrirData, BlockLayoutAndSetSelection) {
  const std::uint8_t* block = HrirBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(HrirRecord), 0u);
  // Both ears of the first, a middle and the last direction, so a wrong stride or set offset shows
  // at either end of a set.
  for (std::int32_t record : {0, 1, 1110, 1111, 2220, 2221}) {
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&HrirRecordOf(0, record)), block + 204 * record);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&HrirRecordOf(1, record)),
              block + kHrirSetBytes + 204 * record);
  }
  // Any non-zero set index selects set 1.
  for (std::int32_t set : {2, -1, 0x7fffffff, static_cast<std::int32_t>(0x80000000u)}) {
    EXPECT_EQ(&HrirRecordOf(set, 1110), &HrirRecordOf(1, 1110)) << "set " << set;
  }
  // The ITD field sits at byte 200 of a record, little-endian float.
  float itd = 0.0f;
  std::memcpy(&itd, block + 204 * 1110 + 200, sizeof itd);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(itd), std::bit_cast<std::uint32_t>(HrirRecordOf(0, 1110).itd));
}

TEST(HrirData, SampleScaleIsExact) {
  EXPECT_EQ(16384 * kSampleScale, 1.0f);
  EXPECT_EQ(-16384 * kSampleScale, -1.0f);
  EXPECT_EQ(1 * kSampleScale, 6.103515625e-05f);
  EXPECT_EQ(32767 * kSampleScale, static_cast<float>(32767.0 / 16384.0));
  EXPECT_EQ(-32768 * kSampleScale, -2.0f);
}

// Compared as bits, so a negative zero in a near-ear record fails too, which a float comparison
// with 0 would let through.
TEST(HrirData, ItdOnlyInFarEarAndSameInBothSets) {
  for (std::int32_t set : {0, 1}) {
    for (std::int32_t r = 1; r < kRecordCount; r += 2) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(HrirRecordOf(set, r).itd), 0u) << "near-ear record " << r << " set " << set;
    }
  }
  for (std::int32_t r = 0; r < kRecordCount; ++r) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(HrirRecordOf(0, r).itd), std::bit_cast<std::uint32_t>(HrirRecordOf(1, r).itd))
        << "record " << r;
  }
}

TEST(HrirData, MedianPlaneIsSymmetricAndOtherDirectionsHaveAnItd) {
  std::int32_t median = 0;
  std::int32_t lateral = 0;
  for (const GridDirection& d : AllDirections()) {
    for (std::int32_t set : {0, 1}) {
      const HrirRecord& farEar = HrirRecordOf(set, d.record);
      const HrirRecord& nearEar = HrirRecordOf(set, d.record + 1);
      if (d.median) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(farEar.itd), 0u) << d.azimuth << ", " << d.elevation;
        EXPECT_TRUE(SameSamples(farEar, nearEar)) << d.azimuth << ", " << d.elevation << " set " << set;
      } else {
        // Both conditions count: infinity passes the comparison with 0 but not isfinite.
        EXPECT_TRUE(std::isfinite(farEar.itd) && farEar.itd > 0.0f) << d.azimuth << ", " << d.elevation;
      }
    }
    (d.median ? median : lateral) += 1;
  }
  // Each of the 31 elevations gives azimuths 0 and 180, except that a pole is one direction: 29 *
  // 2 + 2 = 60. With the 1051 others that makes 1111 directions, or 2222 records.
  EXPECT_EQ(median, 60);
  EXPECT_EQ(lateral, 1051);
  // The poles: one response for both ears.
  EXPECT_TRUE(SameSamples(HrirRecordOf(0, 0), HrirRecordOf(0, 1)));
  EXPECT_TRUE(SameSamples(HrirRecordOf(0, 2220), HrirRecordOf(0, 2221)));
}

TEST(HrirData, EveryResponseStartsAtOnce) {
  for (std::int32_t set : {0, 1}) {
    for (std::int32_t r = 0; r < kRecordCount; ++r) {
      const HrirRecord& rec = HrirRecordOf(set, r);
      std::int32_t peak = 0;
      std::int32_t at = 0;
      for (std::int32_t n = 0; n < kHrirLength; ++n) {
        // Widened before abs, since 32768 does not fit an int16.
        const std::int32_t v = std::abs(static_cast<std::int32_t>(rec.samples[n]));
        if (v > peak) {
          peak = v;
          at = n;
        }
      }
      // Must come before the onset check, which an all-zero record would pass as 0 >= 0.
      ASSERT_GT(peak, 0) << "silent record " << r << " set " << set;
      const std::int32_t first = std::abs(static_cast<std::int32_t>(rec.samples[0]));
      const std::int32_t second = std::abs(static_cast<std::int32_t>(rec.samples[1]));
      // One of the first two samples must reach a fifth of the peak: with a peak of 10000, at
      // least 2000.
      EXPECT_TRUE(5 * first >= peak || 5 * second >= peak) << "record " << r << " set " << set;
      EXPECT_LT(at, 10) << "record " << r << " set " << set;
    }
  }
}

TEST(HrirData, FarEarIsQuieterOffTheMedianPlaneInSet0) {
  for (const GridDirection& d : AllDirections()) {
    // On the median plane the ears are identical, so the strict comparison would fail.
    if (d.median) continue;
    EXPECT_LT(Energy(HrirRecordOf(0, d.record)), Energy(HrirRecordOf(0, d.record + 1)))
        << "(" << d.azimuth << ", " << d.elevation << ")";
  }
}

TEST(HrirData, Set1DiffersFromSet0ByOneCurveBelow8kHzAndLies6To18dBLowerAbove) {
  for (std::int32_t r = 0; r < kRecordCount; ++r) {
    ASSERT_FALSE(SameSamples(HrirRecordOf(0, r), HrirRecordOf(1, r))) << "record " << r;
  }
  std::array<double, 65> sum{}, sumSquares{};
  for (std::int32_t r = 0; r < kRecordCount; ++r) {
    const auto s0 = Spectrum128(HrirRecordOf(0, r));
    const auto s1 = Spectrum128(HrirRecordOf(1, r));
    for (std::size_t k = 0; k < sum.size(); ++k) {
      // In dB, a filter common to all records is the same difference in each of them, so its
      // spread per bin is near 0 whatever the responses are.
      const double diff = s1[k] - s0[k];
      sum[k] += diff;
      sumSquares[k] += diff * diff;
    }
  }
  for (std::size_t k = 0; k < sum.size(); ++k) {
    const double hz = static_cast<double>(k) * 44100.0 / 128.0;
    const double mean = sum[k] / kRecordCount;
    // Standard deviation over the records: differences of -8 and -12 dB give a mean of -10, a mean
    // square of 104 and a spread of 2. Rounding can push the variance just below 0, where sqrt
    // would return NaN, hence the max.
    const double spread = std::sqrt(std::max(0.0, sumSquares[k] / kRecordCount - mean * mean));
    if (hz < 8000.0) {
      // Bins 0 to 23, up to about 7924 Hz. The mean is only reported, as the curve itself may take
      // any shape.
      EXPECT_LE(spread, 0.8) << "bin " << k << " (" << hz << " Hz), mean " << mean;
      continue;
    }
    // The Nyquist bin of 100 integer samples is set by the cut and the
    // rounding, not by the data: it can be exactly 0.
    if (k + 1 == sum.size()) continue;
    // Above 8 kHz: on average 6 to 18 dB lower, varying from record to record.
    EXPECT_LE(mean, -6.0) << "bin " << k << " (" << hz << " Hz)";
    EXPECT_GE(mean, -18.0) << "bin " << k << " (" << hz << " Hz)";
    EXPECT_LE(spread, 7.5) << "bin " << k << " (" << hz << " Hz)";
    // Past the middle of the crossfade into the measured pinna deviation.
    if (hz >= 9000.0) {
      // From bin 27, about 9302 Hz, a lower limit as well: a set 1 made by one fixed filter would
      // have almost no spread and fail here.
      EXPECT_GE(spread, 3.0) << "bin " << k << " (" << hz << " Hz)";
    }
  }
}

}  // namespace
}  // namespace pavisto
