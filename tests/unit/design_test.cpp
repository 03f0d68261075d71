// Per-direction design: delays, gain and quantisation, record placement,
// freedom from allocation, and checksums that pin every designed value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "allocation_failure.h"
#include "data/hrir_data.h"
#include "design/direction_design.h"
#include "design/filter_access.h"
#include "design/settings.h"
#include "designer_state_fixture.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {
namespace {

using test::BareState;
using test::ScopedAllocator;
using test::TablesChecksum;

// The worked figures for the ITD of (90, 0) in the built-in sets' form,
// through the delay rule and the kernel's split.
TEST(DirectionDesign, WorkedDelayFigures) {
  const float itd = 28.286156f;
  struct Case {
    std::int32_t rate;
    float delayScale;
    std::int32_t m;
  };
  const Case cases[] = {{44100, 1.0f, 29}, {22050, 1.0f, 15}, {11025, 1.0f, 8},
                        {44100, 2.0f, 32}, {22050, 2.0f, 16}, {11025, 2.0f, 15},
                        {44100, 0.5f, 15}, {11025, 0.5f, 3}};
  alignas(16) float nearEar[128], farEar[128], scr[128], tmp[128];
  for (const Case& c : cases) {
    const float delay = DesignDelay(c.rate, c.delayScale, itd);
    EXPECT_NEAR(delay, itd * c.delayScale * static_cast<float>(c.rate) / 44100.0f, 1e-5f);
    std::memset(nearEar, 0, sizeof nearEar);
    std::memset(farEar, 0, sizeof farEar);
    nearEar[0] = farEar[0] = 1.0f;
    EXPECT_EQ(SplitInterauralDelay(nearEar, farEar, delay, 64, c.rate, scr, tmp), c.m)
        << c.rate << " x" << c.delayScale;
  }
  // The product is formed as rate x scale x ITD x float(1/44100), not as a
  // division by 44100: the two differ in the last bit for some inputs.
  EXPECT_EQ(DesignDelay(44100, 1.0f, itd),
            RoundToFloat(44100.0 * 1.0 * static_cast<double>(itd) * 2.2675736545e-05));
}

TEST(DirectionDesign, GainRule) {
  EXPECT_EQ(QuantisationGain(0.0f), 16384.0);
  EXPECT_EQ(QuantisationGain(1.0f), 16384.0);
  EXPECT_EQ(QuantisationGain(std::nextafter(2.0f, 0.0f)), 16384.0);
  EXPECT_EQ(QuantisationGain(2.0f), 32767.0 / 2.0);
  const double g = QuantisationGain(2.5f);
  EXPECT_EQ(g, 32767.0 / 2.5);
  EXPECT_EQ(TruncToInt16(g * 2.5f), 32767);
  EXPECT_EQ(TruncToInt16(g * -1.0f), TruncToInt16(-32767.0 / 2.5));
  EXPECT_EQ(TruncToInt16(g * -1.0f), -13106);
  EXPECT_EQ(TruncToInt16(g * 0.5f), 6553);
  EXPECT_EQ(TruncToInt16(QuantisationGain(2.0f) * 2.0f), 32767);
  // Truncation toward zero, both signs.
  EXPECT_EQ(TruncToInt16(-0.9), 0);
  EXPECT_EQ(TruncToInt16(1.9), 1);
  EXPECT_EQ(TruncToInt16(-1.9), -1);
}

class Designed : public ::testing::Test {
 protected:
  void Make(std::int32_t n) {
    state_ = std::make_unique<BareState>();
    ASSERT_EQ(SetFilterLength(*state_, n), PAVISTO_S_OK);
  }
  std::unique_ptr<BareState> state_;
};

// The records are the work buffers' final filters quantised with one gain,
// the far record first with the delay, the near record after it with 0.
TEST_F(Designed, RecordsAreTheQuantisedFiltersInPlace) {
  Make(32);
  DesignerState& d = *state_;
  for (const auto& [azimuth, elevation] :
       std::vector<std::pair<int, int>>{{90, 0}, {0, 0}, {45, -30}, {168, 84}, {0, -90}}) {
    SCOPED_TRACE(::testing::Message() << azimuth << ", " << elevation);
    DesignDirection(d, azimuth, elevation);
    EXPECT_EQ(d.IsDesigned(azimuth, elevation), 1);
    const std::int16_t* farRecord =
        d.CurrentTable() + RecordIndexOf(azimuth, elevation) * 33;
    const std::int16_t* nearRecord = farRecord + 33;
    float peak = 0.0f;
    for (std::int32_t i = 0; i < 32; ++i) {
      peak = std::max({peak, std::fabs(d.storage.nearBuffer[i]), std::fabs(d.storage.farBuffer[i])});
    }
    const double g = QuantisationGain(peak);
    for (std::int32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(farRecord[i], TruncToInt16(g * d.storage.farBuffer[i])) << i;
      EXPECT_EQ(nearRecord[i], TruncToInt16(g * d.storage.nearBuffer[i])) << i;
    }
    EXPECT_EQ(nearRecord[32], 0);
    for (std::int32_t i = 32; i < 128; ++i) {
      EXPECT_EQ(d.storage.farBuffer[i], 0.0f);  // cut to the filter length
    }

    // Designing again with unchanged settings writes identical records.
    std::int16_t copy[66];
    std::memcpy(copy, farRecord, sizeof copy);
    DesignDirection(d, azimuth, elevation);
    EXPECT_EQ(std::memcmp(copy, farRecord, sizeof copy), 0);
  }
}

TEST_F(Designed, FarDelayFollowsTheBuiltInItd) {
  Make(40);
  DesignerState& d = *state_;
  const float itd = HrirRecordOf(0, 1110).itd;
  DesignDirection(d, 90, 0);
  const std::int16_t* farRecord = d.CurrentTable() + 1110 * 41;
  alignas(16) float nearEar[128] = {1.0f}, farEar[128] = {1.0f}, scr[128], tmp[128];
  EXPECT_EQ(farRecord[40],
            SplitInterauralDelay(nearEar, farEar, DesignDelay(44100, 1.0f, itd), 40, 44100, scr, tmp));
  // With the alternate set the same ITD is read from set 1.
  EXPECT_EQ(HrirRecordOf(1, 1110).itd, itd);
  SetAlternateSet(d, 1);
  DesignDirection(d, 90, 0);
  EXPECT_EQ(d.storage.TableFor(1, 2)[1110 * 41 + 40], farRecord[40]);
}

TEST_F(Designed, GetFilterHandsOutPointersAtTheRecordOffsets) {
  Make(32);
  DesignerState& d = *state_;
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  ASSERT_EQ(GetFilter(d, 90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  const std::int16_t* table = d.CurrentTable();
  EXPECT_EQ(t1, table + 1110 * 33);
  EXPECT_EQ(d1, table[1110 * 33 + 32]);
  EXPECT_EQ(t2, table + 1110 * 33 + 33);
  EXPECT_EQ(d2, 0);
  ASSERT_EQ(GetFilter(d, -90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(t1, table + 1110 * 33 + 33);
  EXPECT_EQ(d1, 0);
  EXPECT_EQ(t2, table + 1110 * 33);
}

TEST_F(Designed, RecordLayoutAtTheLengthLimits) {
  Make(100);
  DesignerState& d = *state_;
  DesignDirection(d, 0, 90);
  const std::int16_t* table = d.CurrentTable();
  EXPECT_EQ(2220 * 101 + 201 + 1, 2222 * 101);  // the near delay is the last element
  EXPECT_EQ(table[2220 * 101 + 201], 0);
  EXPECT_NE(table[2220 * 101 + 101 + 1], 0);  // near tap 1 (tap 0 is the whole-sample delay)
  Make(25);
  DesignerState& e = *state_;
  DesignDirection(e, 90, 0);
  const std::int16_t* t = e.CurrentTable();
  EXPECT_GT(t[1110 * 26 + 25], 0);   // far delay
  EXPECT_EQ(t[1110 * 26 + 51], 0);   // near delay
  EXPECT_EQ(t[1110 * 26 + 52], 0);   // the next direction is untouched
  EXPECT_EQ(t[1110 * 26 - 1], 0);    // and so is the one before
}

// Replaces the global allocation functions for this binary so that a test
// can see any allocation made while it counts, beside the library's seam.
int g_newCalls = 0;
bool g_countNew = false;

}  // namespace
}  // namespace pavisto

// The replacements pair malloc with free by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
  if (pavisto::g_countNew) ++pavisto::g_newCalls;
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace pavisto {
namespace {

TEST(DirectionDesignAllocation, DesignsReadsAndWritesAllocateNothing) {
  ScopedAllocator allocator;
  auto owner = std::make_unique<BareState>();
  BareState& state = *owner;
  ASSERT_EQ(SetFilterLength(state, 64), PAVISTO_S_OK);
  const int afterSetUp = allocator.requests();
  std::int16_t d1 = 0, d2 = 0;
  const std::int16_t *t1 = nullptr, *t2 = nullptr;
  g_newCalls = 0;
  g_countNew = true;
  const PAVISTO_HRESULT all = DesignAllSetsAndRates(state);
  SetFlattening(state, 0.7f);
  const PAVISTO_HRESULT get = GetFilter(state, -42, 12, &d1, &t1, &d2, &t2);
  const PAVISTO_HRESULT set = SetFilter(state, 42, 12, d2, t2, d1, t1);
  const PAVISTO_HRESULT one = DesignFilter(state, 42, 12);
  const PAVISTO_HRESULT ring = DesignElevation(state, -48);
  g_countNew = false;
  EXPECT_EQ(all, PAVISTO_S_OK);
  EXPECT_EQ(get, PAVISTO_S_OK);
  EXPECT_EQ(set, PAVISTO_S_OK);
  EXPECT_EQ(one, PAVISTO_S_OK);
  EXPECT_EQ(ring, PAVISTO_S_OK);
  EXPECT_EQ(allocator.requests(), afterSetUp);
  EXPECT_EQ(g_newCalls, 0);
}

// Pinned checksums of all six tables after DesignAllSetsAndRates. Any change
// to a designed tap or delay changes them; update one only with the reason
// in the commit message.
TEST(DirectionDesignChecksums, AllTablesArePinned) {
  struct Case {
    std::int32_t n;
    float delayScale, frequencyScale, bandShift, flattening;
    std::uint64_t checksum;
  };
  const Case cases[] = {
      {32, 1.0f, 1.0f, 1.0f, 1.0f, 0x0b0c38024815ccb1ull},
      {64, 1.0f, 1.0f, 1.0f, 1.0f, 0xc06cad243b0e09e5ull},
      {100, 1.0f, 1.0f, 1.0f, 1.0f, 0xf68d3e97ec94ed84ull},
      {32, 1.5f, 0.8f, 1.3f, 0.7f, 0x9a6a06bc386f0240ull},
      {64, 1.5f, 0.8f, 1.3f, 0.7f, 0x5d78b2b6e51b69eaull},
      {100, 1.5f, 0.8f, 1.3f, 0.7f, 0xb1b559e52241a6b8ull},
  };
  for (const Case& c : cases) {
    auto owner = std::make_unique<BareState>();
    BareState& state = *owner;
    ASSERT_EQ(SetFilterLength(state, c.n), PAVISTO_S_OK);
    SetDelayScale(state, c.delayScale);
    SetFrequencyScale(state, c.frequencyScale);
    SetBandShift(state, c.bandShift);
    SetFlattening(state, c.flattening);
    ASSERT_EQ(DesignAllSetsAndRates(state), PAVISTO_S_OK);
    EXPECT_EQ(TablesChecksum(state), c.checksum)
        << "n " << c.n << " parameters " << c.delayScale << " " << c.frequencyScale << " "
        << c.bandShift << " " << c.flattening << ": 0x" << std::hex << TablesChecksum(state);
  }
}

}  // namespace
}  // namespace pavisto
