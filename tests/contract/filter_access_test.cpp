// Filter access and batch design through the shipped library, as a host
// sees them: ear order, pointers into the tables, lazy design, rings,
// progress, stopping, and calls made from inside callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pavisto.h"

namespace {

// Fields follow the argument order of the design callback, so OnDesign fills one straight from its
// parameters.
struct Designed {
  std::int32_t rate, set, azimuth, elevation;
  bool operator==(const Designed&) const = default;
};

// Records every callback; optional actions run from inside them.
struct Recorder {
  IHrtfDesigner* hrtf = nullptr;
  std::vector<Designed> designs;
  std::vector<std::int32_t> percents;
  std::int32_t stopAtProgressCall = 0;  // 1-based; 0 = never
  std::int32_t stopValue = 0;
  // Pairs are (set, rate), one per progress call, so index i here belongs to percents[i].
  std::vector<std::pair<std::int32_t, std::int32_t>> setAndRateSeen;  // at progress calls

  static void PAVISTO_CALL OnDesign(void* user, std::int32_t rate, std::int32_t set,
                                    std::int32_t azimuth, std::int32_t elevation) {
    static_cast<Recorder*>(user)->designs.push_back({rate, set, azimuth, elevation});
  }
  static std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t percent) {
    Recorder* r = static_cast<Recorder*>(user);
    // The figure is stored before the stop test, so the size of percents is the 1-based number of
    // the current call: with stopAtProgressCall = 3, the third call returns stopValue.
    r->percents.push_back(percent);
    r->setAndRateSeen.emplace_back(r->hrtf->GetAlternateSet(), r->hrtf->GetSampleRate());
    if (r->stopAtProgressCall != 0 &&
        static_cast<std::int32_t>(r->percents.size()) == r->stopAtProgressCall) {
      return r->stopValue;
    }
    return 0;
  }
  // hrtf must be set first. The address of this object becomes the user pointer, so the Recorder
  // has to stay in place while callbacks can still run.
  void Attach() {
    hrtf->SetDesignCallback(this, &OnDesign);
    hrtf->SetProgressCallback(this, &OnProgress);
  }
};

// Gives each test a fresh designer with 32-tap tables and a recorder on both callbacks. SetUp sets
// the length before attaching the recorder, and TearDown drops the one reference that
// CreatePavisto gave.
class FilterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    hrtf_ = CreatePavisto();
    ASSERT_NE(hrtf_, nullptr);
    ASSERT_EQ(hrtf_->SetFilterLength(kLength), PAVISTO_S_OK);
    recorder_.hrtf = hrtf_;
    recorder_.Attach();
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped at creation. Otherwise a result of 0 shows that the
    // test left no extra reference behind.
    if (hrtf_ != nullptr) {
      EXPECT_EQ(hrtf_->Release(), 0u);
    }
  }

  struct Pair {
    PAVISTO_HRESULT result;
    std::int16_t firstDelay, secondDelay;
    const std::int16_t* first;
    const std::int16_t* second;
  };
  // Requests one direction with every output preset to a value the call should replace: 77 for the
  // delays and the address of p for the taps. That address is only a non-null marker, so a
  // rejected call has to clear it to pass the null checks.
  Pair Get(std::int32_t azimuth, std::int32_t elevation) {
    Pair p{};
    p.firstDelay = p.secondDelay = 77;
    p.first = p.second = reinterpret_cast<const std::int16_t*>(&p);
    p.result = hrtf_->GetFilter(azimuth, elevation, &p.firstDelay, &p.first, &p.secondDelay,
                                &p.second);
    return p;
  }

  static constexpr std::int32_t kLength = 32;
  IHrtfDesigner* hrtf_ = nullptr;
  Recorder recorder_;
};

// Azimuth 90 and its mirror image -90 share one table direction, so the second request returns the
// same two records with the ears swapped and designs nothing. With 32 taps a record has 33
// elements, which puts the near record at first + 33 and the delay at index 32.
TEST_F(FilterAccess, PairOrderAndMirrorImage) {
  const Pair right = Get(90, 0);
  ASSERT_EQ(right.result, PAVISTO_S_OK);
  ASSERT_EQ(recorder_.designs.size(), 1u);
  // The far record (first ear for azimuth >= 0) carries the delay and the
  // near record follows it directly in the table.
  EXPECT_EQ(right.second, right.first + kLength + 1);
  EXPECT_EQ(right.first[kLength], right.firstDelay);
  // At 44100 Hz a delay of 21 to 32 samples is about 0.48 to 0.73 ms between the ears.
  EXPECT_GT(right.firstDelay, 20);
  EXPECT_LE(right.firstDelay, 32);
  EXPECT_EQ(right.secondDelay, 0);

  const Pair left = Get(-90, 0);
  ASSERT_EQ(left.result, PAVISTO_S_OK);
  EXPECT_EQ(recorder_.designs.size(), 1u);  // one table direction
  EXPECT_EQ(left.first, right.second);
  EXPECT_EQ(left.second, right.first);
  EXPECT_EQ(left.firstDelay, 0);
  EXPECT_EQ(left.secondDelay, right.firstDelay);

  // Same pointers on every call; the design ran once.
  const Pair again = Get(90, 0);
  EXPECT_EQ(again.first, right.first);
  EXPECT_EQ(again.second, right.second);
  EXPECT_EQ(recorder_.designs.size(), 1u);
}

TEST_F(FilterAccess, NearEarIsLouderOffTheMedianPlane) {
  for (std::int32_t azimuth : {30, 90, 150}) {
    const Pair p = Get(azimuth, 0);
    ASSERT_EQ(p.result, PAVISTO_S_OK);
    // Energy is the sum of squared taps. It is kept in double because 32 squares of int16 values
    // can pass the int32 range, and the loop stops before index 32, which holds the delay.
    double farEnergy = 0.0, nearEnergy = 0.0;
    for (std::int32_t i = 0; i < kLength; ++i) {
      farEnergy += static_cast<double>(p.first[i]) * p.first[i];
      nearEnergy += static_cast<double>(p.second[i]) * p.second[i];
    }
    EXPECT_LT(farEnergy, nearEnergy) << azimuth;
  }
}

// On the median plane all 33 elements of the two records must match, delay included. The stored
// delay is 0 and the one-sample delay sits in the taps instead: the first is 0 and the second is
// not.
TEST_F(FilterAccess, MedianPlaneGivesIdenticalEarsDelayedOneSample) {
  for (const auto& [azimuth, elevation] :
       std::vector<std::pair<int, int>>{{0, 0}, {180, 0}, {0, 90}, {0, -90}, {180, 42}}) {
    const Pair p = Get(azimuth, elevation);
    ASSERT_EQ(p.result, PAVISTO_S_OK);
    EXPECT_EQ(std::memcmp(p.first, p.second, (kLength + 1) * sizeof(std::int16_t)), 0)
        << azimuth << ", " << elevation;
    EXPECT_EQ(p.firstDelay, 0);
    EXPECT_EQ(p.first[0], 0);
    EXPECT_NE(p.first[1], 0);
  }
}

TEST_F(FilterAccess, OffGridDirectionsAreRejectedUntouched) {
  // Azimuth 1 falls between the 3-degree steps of ring 0, ring 90 has azimuth 0 alone, and 181
  // lies past the end of the half circle. INT32_MIN has no positive counterpart in 32 bits, so a
  // plain negation for the mirror image would overflow.
  const std::int32_t cases[][2] = {{1, 0},   {3, 90},  {0, 95},  {-183, 0},
                                   {-181, 0}, {181, 0}, {-3, 90}, {INT32_MIN, 0},
                                   {0, INT32_MIN}};
  for (const auto& c : cases) {
    const Pair p = Get(c[0], c[1]);
    EXPECT_EQ(p.result, PAVISTO_E_INVALIDARG) << c[0] << ", " << c[1];
    EXPECT_EQ(p.first, nullptr);
    EXPECT_EQ(p.second, nullptr);
    EXPECT_EQ(p.firstDelay, 0);
    EXPECT_EQ(p.secondDelay, 0);
  }
  std::int16_t taps[kLength] = {};
  // SetFilter and DesignFilter name a table direction, so unlike GetFilter they refuse negative
  // azimuths such as -90 and -3, even where the mirror image is on the grid.
  EXPECT_EQ(hrtf_->SetFilter(-90, 0, 1, taps, 2, taps), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf_->SetFilter(90, 1, 1, taps, 2, taps), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf_->DesignFilter(-3, 0), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf_->DesignFilter(3, 1), PAVISTO_E_INVALIDARG);
  // Rings lie 6 degrees apart: 5 is no multiple of 6, while 96 and -96 are but lie beyond the
  // poles.
  EXPECT_EQ(hrtf_->DesignElevation(5), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf_->DesignElevation(96), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf_->DesignElevation(-96), PAVISTO_E_INVALIDARG);
  EXPECT_TRUE(recorder_.designs.empty());
  // The mirror image at -180 is the direction at 180.
  EXPECT_EQ(Get(-180, 0).result, PAVISTO_S_OK);
  ASSERT_EQ(recorder_.designs.size(), 1u);
  EXPECT_EQ(recorder_.designs[0], (Designed{44100, 0, 180, 0}));
}

TEST_F(FilterAccess, SetFilterWritesThePairUntilTheNextDesign) {
  const Pair designed = Get(90, 0);
  ASSERT_EQ(designed.result, PAVISTO_S_OK);
  // Copies 66 elements in one go: for azimuth 90 the first ear is the far record and the near
  // record follows it.
  std::vector<std::int16_t> original(designed.first, designed.first + 2 * (kLength + 1));

  std::int16_t firstTaps[kLength], secondTaps[kLength];
  for (std::int32_t i = 0; i < kLength; ++i) {
    // The two ramps, 100 to 131 and -200 to -231, share no value, so swapped ears or a shifted
    // copy would show.
    firstTaps[i] = static_cast<std::int16_t>(100 + i);
    secondTaps[i] = static_cast<std::int16_t>(-200 - i);
  }
  ASSERT_EQ(hrtf_->SetFilter(90, 0, 5, firstTaps, 6, secondTaps), PAVISTO_S_OK);
  EXPECT_EQ(recorder_.designs.size(), 1u);  // SetFilter designs nothing
  // The pointers handed out before show the written pair.
  EXPECT_EQ(std::memcmp(designed.first, firstTaps, sizeof firstTaps), 0);
  EXPECT_EQ(designed.first[kLength], 5);
  EXPECT_EQ(std::memcmp(designed.second, secondTaps, sizeof secondTaps), 0);
  EXPECT_EQ(designed.second[kLength], 6);

  // The direction is left undesigned: the next request designs it afresh.
  const Pair redesigned = Get(90, 0);
  EXPECT_EQ(recorder_.designs.size(), 2u);
  EXPECT_EQ(redesigned.first, designed.first);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), redesigned.first));

  // The host may pass the table's own pointers back in.
  EXPECT_EQ(hrtf_->SetFilter(90, 0, redesigned.firstDelay, redesigned.first,
                             redesigned.secondDelay, redesigned.second),
            PAVISTO_S_OK);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), redesigned.first));
}

TEST_F(FilterAccess, DesignFilterDesignsOnce) {
  EXPECT_EQ(hrtf_->DesignFilter(3, 0), PAVISTO_S_OK);
  EXPECT_EQ(hrtf_->DesignFilter(3, 0), PAVISTO_S_OK);
  ASSERT_EQ(recorder_.designs.size(), 1u);
  EXPECT_EQ(recorder_.designs[0], (Designed{44100, 0, 3, 0}));
  Get(3, 0);
  Get(-3, 0);
  EXPECT_EQ(recorder_.designs.size(), 1u);
}

TEST_F(FilterAccess, DesignElevationWalksTheRingAscending) {
  // A ring runs from azimuth 0 to 180, so count = 180 / step + 1: step 12 gives 16, 6 gives 31 and
  // 3 gives 61. Step 0 stands for a pole with its single azimuth 0.
  struct Case {
    std::int32_t elevation, count, step;
  };
  for (const Case c : {Case{90, 1, 0}, Case{-90, 1, 0}, Case{84, 16, 12}, Case{-60, 31, 6},
                       Case{0, 61, 3}}) {
    recorder_.designs.clear();
    ASSERT_EQ(hrtf_->DesignElevation(c.elevation), PAVISTO_S_OK);
    ASSERT_EQ(static_cast<std::int32_t>(recorder_.designs.size()), c.count) << c.elevation;
    for (std::int32_t k = 0; k < c.count; ++k) {
      EXPECT_EQ(recorder_.designs[static_cast<std::size_t>(k)],
                (Designed{44100, 0, k * c.step, c.elevation}));
    }
    ASSERT_EQ(hrtf_->DesignElevation(c.elevation), PAVISTO_S_OK);
    EXPECT_EQ(static_cast<std::int32_t>(recorder_.designs.size()), c.count);  // all done
  }
}

// One figure per ring from -90 up to 90, each the whole part of 100 * directions so far / 1111.
// The first rings hold 1, 16 and 16 directions, so the running counts 1, 17 and 33 give 0, 1 and
// 2. The last pole takes the count from 1110 (99) to 1111 (100).
const std::vector<std::int32_t> kDesignAllPercents = {
    0,  1,  2,  4,  5,  8,  11, 14, 17, 19, 25, 30, 36, 41, 47, 52,
    58, 63, 69, 74, 80, 82, 85, 88, 91, 94, 95, 97, 98, 99, 100};

TEST_F(FilterAccess, DesignAllReportsRingByRing) {
  ASSERT_EQ(hrtf_->DesignAll(), PAVISTO_S_OK);
  EXPECT_EQ(recorder_.designs.size(), 1111u);
  EXPECT_EQ(recorder_.percents, kDesignAllPercents);
  EXPECT_EQ(recorder_.designs.front(), (Designed{44100, 0, 0, -90}));
  EXPECT_EQ(recorder_.designs.back(), (Designed{44100, 0, 0, 90}));

  // Again at once: nothing to design, the same 31 figures.
  recorder_.designs.clear();
  recorder_.percents.clear();
  ASSERT_EQ(hrtf_->DesignAll(), PAVISTO_S_OK);
  EXPECT_TRUE(recorder_.designs.empty());
  EXPECT_EQ(recorder_.percents, kDesignAllPercents);
}

TEST_F(FilterAccess, ProgressAnswerStopsTheBatchAndBecomesItsResult) {
  // A non-zero answer stops the batch and comes back unchanged. The positive 7 shows that the rule
  // is "not 0" rather than "a failure code".
  for (const PAVISTO_HRESULT stop : {7, -1, static_cast<std::int32_t>(0x80004004u)}) {
    // Without new tables the second and third pass would find the first 33 directions already
    // designed and record none of them.
    ASSERT_EQ(hrtf_->SetFilterLength(kLength), PAVISTO_S_OK);  // fresh tables
    recorder_.designs.clear();
    recorder_.percents.clear();
    recorder_.stopAtProgressCall = 3;
    recorder_.stopValue = stop;
    EXPECT_EQ(hrtf_->DesignAll(), stop);
    EXPECT_EQ(recorder_.percents, (std::vector<std::int32_t>{0, 1, 2}));
    // Rings -90, -84 and -78: 1 + 16 + 16 directions and nothing else.
    ASSERT_EQ(recorder_.designs.size(), 33u);
    EXPECT_EQ(recorder_.designs.back(), (Designed{44100, 0, 180, -78}));
  }
  // An aborted batch keeps its designs; the next one skips them but counts
  // every ring again.
  recorder_.designs.clear();
  recorder_.percents.clear();
  recorder_.stopAtProgressCall = 0;
  EXPECT_EQ(hrtf_->DesignAll(), PAVISTO_S_OK);
  EXPECT_EQ(recorder_.designs.size(), 1111u - 33u);
  EXPECT_EQ(recorder_.percents, kDesignAllPercents);
}

TEST_F(FilterAccess, DesignAllSetsAndRatesVisitsSixTablesAndRestores) {
  // Starting from set 1 at 11025 Hz makes the restore visible, since the last table visited is set
  // 1 at 44100 Hz.
  hrtf_->SetAlternateSet(1);
  hrtf_->SetSampleRate(11025);
  ASSERT_EQ(hrtf_->DesignAllSetsAndRates(), PAVISTO_S_OK);
  EXPECT_EQ(hrtf_->GetAlternateSet(), 1);
  EXPECT_EQ(hrtf_->GetSampleRate(), 11025);
  ASSERT_EQ(recorder_.percents.size(), 186u);
  const std::vector<std::int32_t> firstTable(recorder_.percents.begin(),
                                             recorder_.percents.begin() + 31);
  // The scale now spans all six tables, so each figure is the whole part of 100 * directions so
  // far / 6666. Six rings make 96 directions, which gives 1, and the full first table makes 1111,
  // which gives 16.
  EXPECT_EQ(firstTable, (std::vector<std::int32_t>{0,  0,  0,  0,  0,  1,  1,  2,  2,  3,  4,
                                                   5,  6,  6,  7,  8,  9,  10, 11, 12, 13, 13,
                                                   14, 14, 15, 15, 15, 16, 16, 16, 16}));
  // Figure at each table's last ring, index 30 in its block of 31 calls: 2222 of 6666 directions
  // give 33 and 3333 give 50.
  const std::int32_t lastRings[6] = {16, 33, 50, 66, 83, 100};
  const std::pair<std::int32_t, std::int32_t> tables[6] = {{0, 11025}, {0, 22050}, {0, 44100},
                                                           {1, 11025}, {1, 22050}, {1, 44100}};
  for (std::size_t t = 0; t < 6; ++t) {
    EXPECT_EQ(recorder_.percents[t * 31 + 30], lastRings[t]);
    // Getters called from a callback report the table being designed.
    EXPECT_EQ(recorder_.setAndRateSeen[t * 31], tables[t]);
  }
  ASSERT_EQ(recorder_.designs.size(), 6666u);
  EXPECT_EQ(recorder_.designs.front(), (Designed{11025, 0, 0, -90}));
  EXPECT_EQ(recorder_.designs.back(), (Designed{44100, 1, 0, 90}));

  // Stopped in its third table, it still restores set and rate.
  ASSERT_EQ(hrtf_->SetFilterLength(kLength), PAVISTO_S_OK);
  hrtf_->SetAlternateSet(1);
  hrtf_->SetSampleRate(11025);
  recorder_.percents.clear();
  recorder_.designs.clear();
  // Call 67 is the fifth ring of the third table, set 0 at 44100 Hz. The call number comes from
  // the size of percents, so that vector has to be cleared first.
  recorder_.stopAtProgressCall = 2 * 31 + 5;
  recorder_.stopValue = 42;
  EXPECT_EQ(hrtf_->DesignAllSetsAndRates(), 42);
  EXPECT_EQ(hrtf_->GetAlternateSet(), 1);
  EXPECT_EQ(hrtf_->GetSampleRate(), 11025);
  EXPECT_EQ(recorder_.designs.back().rate, 44100);
  EXPECT_EQ(recorder_.designs.back().set, 0);
}

// Each (set, rate) has its own table and marks. Three combinations are designed once each, and
// going back to set 0 at 44100 Hz finds both the mark and the same pointer.
TEST_F(FilterAccess, RateAndSetSelectTablesThatKeepTheirDesigns) {
  const Pair at44 = Get(45, 12);
  hrtf_->SetSampleRate(22050);
  const Pair at22 = Get(45, 12);
  EXPECT_EQ(recorder_.designs.size(), 2u);
  EXPECT_NE(at22.first, at44.first);
  EXPECT_EQ(recorder_.designs.back(), (Designed{22050, 0, 45, 12}));
  hrtf_->SetAlternateSet(1);
  const Pair set1 = Get(45, 12);
  EXPECT_EQ(recorder_.designs.back(), (Designed{22050, 1, 45, 12}));
  EXPECT_NE(set1.first, at22.first);
  hrtf_->SetAlternateSet(0);
  hrtf_->SetSampleRate(44100);
  const Pair back = Get(45, 12);
  EXPECT_EQ(recorder_.designs.size(), 3u);  // found again without designing
  EXPECT_EQ(back.first, at44.first);
}

TEST_F(FilterAccess, ShapingParameterRedesignsInPlace) {
  const Pair before = Get(60, 0);
  // A copy is needed because the redesign writes into the same records that before.first points
  // to.
  std::vector<std::int16_t> old(before.first, before.first + 2 * (kLength + 1));
  ASSERT_EQ(hrtf_->SetFlattening(2.0f), PAVISTO_S_OK);
  // Marks cleared, tables kept: the old pointer still shows the old design.
  EXPECT_TRUE(std::equal(old.begin(), old.end(), before.first));
  const Pair after = Get(60, 0);
  EXPECT_EQ(recorder_.designs.size(), 2u);
  EXPECT_EQ(after.first, before.first);
  EXPECT_FALSE(std::equal(old.begin(), old.end(), after.first));
  // A rejected value keeps the marks.
  EXPECT_EQ(hrtf_->SetFlattening(2.5f), PAVISTO_E_INVALIDARG);
  Get(60, 0);
  EXPECT_EQ(recorder_.designs.size(), 2u);
}

TEST_F(FilterAccess, GainRuleKeepsTapsInRange) {
  // The strongest shaping (most contrast, most delay) still gives taps
  // within +-32767.
  hrtf_->SetFlattening(0.5f);
  hrtf_->SetFrequencyScale(2.0f);
  hrtf_->SetBandShift(0.5f);
  for (std::int32_t rate : {11025, 22050, 44100}) {
    hrtf_->SetSampleRate(rate);
    // The batch marks every direction at this rate, so the Get calls below only look up finished
    // records.
    ASSERT_EQ(hrtf_->DesignAll(), PAVISTO_S_OK);
    for (std::int32_t azimuth : {0, 90, 180}) {
      const Pair p = Get(azimuth, 0);
      for (std::int32_t i = 0; i < kLength; ++i) {
        // An int16 cannot exceed 32767, so -32768 is the one value left to rule out.
        EXPECT_GE(p.first[i], -32767);
        EXPECT_GE(p.second[i], -32767);
      }
    }
  }
}

TEST(FilterAccessWithoutTables, AnswersUnexpectedAndCallsNothing) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  Recorder recorder;
  recorder.hrtf = hrtf;
  recorder.Attach();
  auto check = [&] {
    // The outputs start dirty, so the zeros and nulls checked below can only come from the call.
    std::int16_t firstDelay = 9, secondDelay = 9;
    const std::int16_t* first = reinterpret_cast<const std::int16_t*>(&recorder);
    const std::int16_t* second = first;
    std::int16_t taps[100] = {};
    EXPECT_EQ(hrtf->GetFilter(90, 0, &firstDelay, &first, &secondDelay, &second),
              PAVISTO_E_UNEXPECTED);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(firstDelay, 0);
    EXPECT_EQ(secondDelay, 0);
    EXPECT_EQ(hrtf->SetFilter(90, 0, 1, taps, 1, taps), PAVISTO_E_UNEXPECTED);
    EXPECT_EQ(hrtf->DesignFilter(90, 0), PAVISTO_E_UNEXPECTED);
    EXPECT_EQ(hrtf->DesignElevation(0), PAVISTO_E_UNEXPECTED);
    EXPECT_EQ(hrtf->DesignAll(), PAVISTO_E_UNEXPECTED);
    EXPECT_EQ(hrtf->DesignAllSetsAndRates(), PAVISTO_E_UNEXPECTED);
    // Off the grid is still the first answer.
    EXPECT_EQ(hrtf->GetFilter(1, 0, &firstDelay, &first, &secondDelay, &second),
              PAVISTO_E_INVALIDARG);
    EXPECT_TRUE(recorder.designs.empty());
    EXPECT_TRUE(recorder.percents.empty());
  };
  check();
  hrtf->Release();
}

// Calls into the designer from inside its callbacks.
struct Reentrant {
  IHrtfDesigner* hrtf = nullptr;
  PAVISTO_HRESULT lengthResult = 0;
  PAVISTO_HRESULT nestedResult = 0;
  // Starts at a value the tests do not expect, as do the two release results at 99, so an action
  // that never ran is noticed.
  std::int16_t nestedDelay = -1;
  std::uint32_t releaseResult = 99;
  std::uint32_t secondReleaseResult = 99;
  std::int32_t designs = 0;
  enum Action { kSetLength, kNestedDesign, kRelease, kReleaseTwice, kSwitchRate } action =
      kSetLength;

  // A new designer of length n whose design callback does the action.
  bool Start(Action what, std::int32_t n) {
    action = what;
    hrtf = CreatePavisto();
    if (hrtf == nullptr || hrtf->SetFilterLength(n) != PAVISTO_S_OK) return false;
    hrtf->SetDesignCallback(this, &OnDesign);
    return true;
  }

  static void PAVISTO_CALL OnDesign(void* user, std::int32_t, std::int32_t, std::int32_t azimuth,
                                    std::int32_t) {
    Reentrant* r = static_cast<Reentrant*>(user);
    // Counted before the action, so designs == 1 means the first callback.
    ++r->designs;
    switch (r->action) {
      case kSetLength:
        r->lengthResult = r->hrtf->SetFilterLength(40);
        break;
      case kNestedDesign:
        // DesignElevation(0) climbs in steps of 3, so 93 is still undesigned when 90 is reported,
        // and -93 is its mirror image. The nested design calls back with azimuth 93, which fails
        // this test and ends the recursion.
        if (azimuth == 90) {
          std::int16_t d1, d2;
          const std::int16_t *t1, *t2;
          r->nestedResult = r->hrtf->GetFilter(-93, 0, &d1, &t1, &d2, &t2);
          r->nestedDelay = d2;
        }
        break;
      case kRelease:
        // The designer has one reference, so later callbacks of the same ring must not release it
        // again.
        if (r->designs == 1) r->releaseResult = r->hrtf->Release();
        break;
      case kReleaseTwice:
        if (r->designs == 1) {
          r->releaseResult = r->hrtf->Release();
          r->secondReleaseResult = r->hrtf->Release();
        }
        break;
      case kSwitchRate:
        // The rate changes while the outer GetFilter is still in progress. lengthResult carries
        // the result of this call too.
        r->lengthResult = r->hrtf->SetSampleRate(22050);
        break;
    }
  }
};

TEST(FilterAccessReentrancy, SetFilterLengthFromACallbackIsRefused) {
  Reentrant r;
  ASSERT_TRUE(r.Start(Reentrant::kSetLength, 32));
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  ASSERT_EQ(r.hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  // The refusal keeps the tables that the outer GetFilter is working in and will return pointers
  // into.
  EXPECT_EQ(r.lengthResult, PAVISTO_E_UNEXPECTED);
  EXPECT_EQ(r.hrtf->GetFilterLength(), 32);
  EXPECT_GT(d1, 0);
  EXPECT_NE(t1[1], 0);  // still the live, designed table
  // Outside a design the call works again.
  r.hrtf->SetDesignCallback(nullptr, nullptr);
  EXPECT_EQ(r.hrtf->SetFilterLength(40), PAVISTO_S_OK);
  EXPECT_EQ(r.hrtf->Release(), 0u);
}

TEST(FilterAccessReentrancy, NestedDesignFromACallbackWorks) {
  Reentrant r;
  ASSERT_TRUE(r.Start(Reentrant::kNestedDesign, 48));
  ASSERT_EQ(r.hrtf->DesignElevation(0), PAVISTO_S_OK);
  EXPECT_EQ(r.nestedResult, PAVISTO_S_OK);
  EXPECT_EQ(r.designs, 61);  // (93, 0) was designed by the nested call, once

  // The outer and nested designs equal those of an undisturbed designer.
  IHrtfDesigner* plain = CreatePavisto();
  ASSERT_EQ(plain->SetFilterLength(48), PAVISTO_S_OK);
  for (std::int32_t azimuth : {30, 90, 93}) {
    std::int16_t a1, a2, b1, b2;
    const std::int16_t *ta1, *ta2, *tb1, *tb2;
    ASSERT_EQ(r.hrtf->GetFilter(azimuth, 0, &a1, &ta1, &a2, &ta2), PAVISTO_S_OK);
    ASSERT_EQ(plain->GetFilter(azimuth, 0, &b1, &tb1, &b2, &tb2), PAVISTO_S_OK);
    EXPECT_EQ(a1, b1);
    // The 2 * 49 elements cover both records, each 48 taps and a delay, starting at the far one.
    EXPECT_EQ(std::memcmp(ta1, tb1, 2 * 49 * sizeof(std::int16_t)), 0) << azimuth;
    if (azimuth == 93) {
      EXPECT_EQ(r.nestedDelay, a1);  // far ear: the second of the mirror image
    }
  }
  EXPECT_EQ(r.designs, 61);
  plain->Release();
  r.hrtf->Release();
}

// The callback switches to 22050 Hz after the outer call has begun at 44100 Hz. The pointers and
// delay it returns must still belong to the 44100 Hz table, which the second request confirms by
// getting the same address.
TEST(FilterAccessReentrancy, GetFilterHandsOutTheTableItDesignedInto) {
  Reentrant r;
  ASSERT_TRUE(r.Start(Reentrant::kSwitchRate, 32));
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  ASSERT_EQ(r.hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(r.lengthResult, PAVISTO_S_OK);
  EXPECT_EQ(r.hrtf->GetSampleRate(), 22050);  // the switch stands for later calls
  r.hrtf->SetDesignCallback(nullptr, nullptr);
  ASSERT_EQ(r.hrtf->SetSampleRate(44100), PAVISTO_S_OK);
  std::int16_t e1, e2;
  const std::int16_t *u1, *u2;
  ASSERT_EQ(r.hrtf->GetFilter(90, 0, &e1, &u1, &e2, &u2), PAVISTO_S_OK);
  EXPECT_EQ(r.designs, 1);  // found designed in the 44100 Hz table
  EXPECT_EQ(u1, t1);
  EXPECT_EQ(e1, d1);
  // The same time lag takes half as many samples at 22050 Hz, about 16 where this rate needs 32,
  // so a value above 20 tells the tables apart.
  EXPECT_GT(d1, 20);  // a 44100 Hz delay, not one of the 22050 Hz table
  r.hrtf->Release();
}

TEST(FilterAccessReentrancy, FinalReleaseFromACallbackIsDeferred) {
  Reentrant r;
  ASSERT_TRUE(r.Start(Reentrant::kRelease, 32));
  // The count reaches 0 inside the first design callback; the batch runs
  // on and the object is destroyed when DesignElevation returns (a use
  // after free here shows under AddressSanitizer).
  EXPECT_EQ(r.hrtf->DesignElevation(84), PAVISTO_S_OK);
  // From here on the test reads fields of r alone: the designer is gone, so r.hrtf must not be
  // used.
  EXPECT_EQ(r.releaseResult, 0u);
  EXPECT_EQ(r.designs, 16);
}

// One Release too many inside a callback: the count stays at 0 instead of
// going below it, so the object is neither kept for ever (LeakSanitizer
// would see that) nor freed twice or early (AddressSanitizer).
TEST(FilterAccessReentrancy, ReleaseBelowZeroFromACallbackIsIgnored) {
  Reentrant r;
  ASSERT_TRUE(r.Start(Reentrant::kReleaseTwice, 32));
  EXPECT_EQ(r.hrtf->DesignElevation(84), PAVISTO_S_OK);
  EXPECT_EQ(r.releaseResult, 0u);
  EXPECT_EQ(r.secondReleaseResult, 0u);
  // All 16 directions of ring 84 still get their callback, so neither Release cut the batch short.
  EXPECT_EQ(r.designs, 16);
}

}  // namespace
