// A host's own HRIR block: designs read it once loaded and the compiled one
// again afterwards; a block out of form, a failed copy or a call from inside
// a design is refused with nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "data/hrir_data.h"
#include "design/direction_design.h"
#include "design/filter_access.h"
#include "design/hrir_sets.h"
#include "design/settings.h"
#include "designer_state_fixture.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

using test::BareState;
using test::ScopedAllocator;
using test::TablesChecksum;

// The checksum of all six tables designed from the compiled sets at n = 32
// with neutral parameters: the value DirectionDesignChecksums pins.
std::uint64_t BuiltInChecksum32();

// A block as a host holds it: bytes, edited in place.
class Block {
 public:
  Block() : bytes_(HrirBlock(), HrirBlock() + kHrirBlockBytes) {}

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }

  void SetItd(std::int32_t set, std::int32_t record, float itd) {
    std::memcpy(Record(set, record) + offsetof(HrirRecord, itd), &itd, sizeof itd);
  }
  void SetSample(std::int32_t set, std::int32_t record, std::int32_t i, std::int16_t value) {
    std::memcpy(Record(set, record) + i * sizeof(std::int16_t), &value, sizeof value);
  }
  // Set 0 and set 1 exchanged.
  void SwapSets() {
    std::swap_ranges(bytes_.begin(), bytes_.begin() + kHrirSetBytes,
                     bytes_.begin() + kHrirSetBytes);
  }

 private:
  std::uint8_t* Record(std::int32_t set, std::int32_t record) {
    return bytes_.data() + set * kHrirSetBytes + record * kHrirRecordBytes;
  }
  std::vector<std::uint8_t> bytes_;
};

std::unique_ptr<BareState> DesignedState(std::int32_t n) {
  auto state = std::make_unique<BareState>();
  EXPECT_EQ(SetFilterLength(*state, n), PAVISTO_S_OK);
  EXPECT_EQ(DesignAllSetsAndRates(*state), PAVISTO_S_OK);
  return state;
}

std::uint64_t BuiltInChecksum32() {
  static const std::uint64_t checksum = TablesChecksum(*DesignedState(32));
  return checksum;
}

bool AllMarks(const DesignerState& state, std::uint8_t value) {
  for (std::int32_t set = 0; set < kSetCount; ++set) {
    for (std::int32_t rate = 0; rate < kRateCount; ++rate) {
      for (std::int32_t e = -90; e <= 90; e += 6) {
        for (std::int32_t a = 0; a <= 180; a += 3) {
          if (IsValidDirection(a, e) == 0) continue;
          if (state.storage.IsDesigned(set, rate, a, e) != value) return false;
        }
      }
    }
  }
  return true;
}

std::vector<std::int16_t> Table(const DesignerState& state, std::int32_t set, std::int32_t rate) {
  const std::int16_t* t = state.storage.TableFor(set, rate);
  return {t, t + kRecordCount * (state.filterLength + 1)};
}

// Loading changes what is designed, set by set; the compiled sets come back
// with their pinned checksum. Set 0 of a block with the two sets exchanged
// designs what set 1 of the compiled block designs, table for table, so the
// design reads every record through the loaded copy.
TEST(LoadedSets, DesignsReadTheLoadedBlockAndBuiltInSetsComeBack) {
  auto builtIn = DesignedState(32);

  Block swapped;
  swapped.SwapSets();
  BareState state;
  ASSERT_EQ(SetFilterLength(state, 32), PAVISTO_S_OK);
  EXPECT_EQ(GetSetSource(state), PAVISTO_SETS_BUILT_IN);
  ASSERT_EQ(LoadSets(state, swapped.data(), kHrirBlockBytes), PAVISTO_S_OK);
  EXPECT_EQ(GetSetSource(state), PAVISTO_SETS_LOADED);
  ASSERT_EQ(DesignAllSetsAndRates(state), PAVISTO_S_OK);
  for (std::int32_t rate = 0; rate < kRateCount; ++rate) {
    EXPECT_EQ(Table(state, 0, rate), Table(*builtIn, 1, rate)) << "rate " << rate;
    EXPECT_EQ(Table(state, 1, rate), Table(*builtIn, 0, rate)) << "rate " << rate;
  }
  // The host's block is not kept: changing it afterwards changes nothing.
  swapped.SwapSets();
  EXPECT_EQ(std::memcmp(&state.hrirSets.Record(0, 0), HrirBlock() + kHrirSetBytes,
                        kHrirSetBytes),
            0);

  ASSERT_EQ(UseBuiltInSets(state), PAVISTO_S_OK);
  EXPECT_EQ(GetSetSource(state), PAVISTO_SETS_BUILT_IN);
  EXPECT_TRUE(AllMarks(state, 0));
  ASSERT_EQ(DesignAllSetsAndRates(state), PAVISTO_S_OK);
  EXPECT_EQ(TablesChecksum(state), TablesChecksum(*builtIn));
}

// A load clears every mark of all six tables and leaves the taps in place
// until each direction is designed again, also when the block loaded is
// the compiled one; returning to the compiled sets when they are in use
// keeps every design.
TEST(LoadedSets, LoadClearsEveryMarkAndKeepsTheTaps) {
  auto state = DesignedState(32);
  const auto before = Table(*state, 1, 2);
  Block same;
  ASSERT_EQ(LoadSets(*state, same.data(), kHrirBlockBytes), PAVISTO_S_OK);
  EXPECT_TRUE(AllMarks(*state, 0));
  EXPECT_EQ(Table(*state, 1, 2), before);
  ASSERT_EQ(DesignAllSetsAndRates(*state), PAVISTO_S_OK);
  EXPECT_EQ(TablesChecksum(*state), BuiltInChecksum32());  // the same bytes design the same

  ASSERT_EQ(UseBuiltInSets(*state), PAVISTO_S_OK);
  EXPECT_TRUE(AllMarks(*state, 0));  // the source changed
  ASSERT_EQ(DesignAllSetsAndRates(*state), PAVISTO_S_OK);
  ASSERT_EQ(UseBuiltInSets(*state), PAVISTO_S_OK);
  EXPECT_TRUE(AllMarks(*state, 1));  // it did not
}

// Blocks the design cannot take, each refused with E_INVALIDARG while
// another loaded block and a designed table are in force: the source, its
// copy and every mark stay as they were.
TEST(LoadedSets, BlocksOutOfFormAreRefusedWithNothingChanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::int32_t lateral = static_cast<std::int32_t>(RecordIndexOf(90, 0));
  const std::int32_t front = static_cast<std::int32_t>(RecordIndexOf(0, 0));
  const std::int32_t back = static_cast<std::int32_t>(RecordIndexOf(180, -36));
  const std::int32_t pole = static_cast<std::int32_t>(RecordIndexOf(0, 90));
  struct Case {
    const char* what;
    std::uint32_t bytes;
    void (*edit)(Block&, std::int32_t, std::int32_t, std::int32_t, std::int32_t);
  };
  const auto none = [](Block&, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {};
  const Case cases[] = {
      {"empty", 0, none},
      {"one byte short", kHrirBlockBytes - 1, none},
      {"one byte over", kHrirBlockBytes + 1, none},
      {"one set only", kHrirSetBytes, none},
      {"NaN ITD", kHrirBlockBytes,
       [](Block& b, std::int32_t l, std::int32_t, std::int32_t, std::int32_t) {
         b.SetItd(0, l, std::numeric_limits<float>::quiet_NaN());
       }},
      {"infinite ITD in set 1", kHrirBlockBytes,
       [](Block& b, std::int32_t l, std::int32_t, std::int32_t, std::int32_t) {
         b.SetItd(1, l, std::numeric_limits<float>::infinity());
       }},
      {"negative ITD", kHrirBlockBytes,
       [](Block& b, std::int32_t l, std::int32_t, std::int32_t, std::int32_t) {
         b.SetItd(0, l, -0.5f);
       }},
      {"ITD above the largest", kHrirBlockBytes,
       [](Block& b, std::int32_t l, std::int32_t, std::int32_t, std::int32_t) {
         b.SetItd(1, l, std::nextafter(PAVISTO_LARGEST_LOADED_ITD, 1e9f));
       }},
      {"ITD in a near-ear record", kHrirBlockBytes,
       [](Block& b, std::int32_t l, std::int32_t, std::int32_t, std::int32_t) {
         b.SetItd(0, l + 1, 1.0f);
       }},
      {"ITD at azimuth 0", kHrirBlockBytes,
       [](Block& b, std::int32_t, std::int32_t f, std::int32_t, std::int32_t) {
         b.SetItd(0, f, 0.25f);
       }},
      {"ITD at azimuth 180", kHrirBlockBytes,
       [](Block& b, std::int32_t, std::int32_t, std::int32_t k, std::int32_t) {
         b.SetItd(1, k, 3.0f);
       }},
      {"ears differ at azimuth 180", kHrirBlockBytes,
       [](Block& b, std::int32_t, std::int32_t, std::int32_t k, std::int32_t) {
         b.SetSample(0, k + 1, 99, 1);
       }},
      {"ears differ at the pole, set 1", kHrirBlockBytes,
       [](Block& b, std::int32_t, std::int32_t, std::int32_t, std::int32_t p) {
         b.SetSample(1, p, 0, 12345);
       }},
  };

  auto state = DesignedState(25);
  Block loaded;
  loaded.SetSample(0, lateral, 3, 1000);  // a valid change
  ASSERT_EQ(LoadSets(*state, loaded.data(), kHrirBlockBytes), PAVISTO_S_OK);
  ASSERT_EQ(DesignElevation(*state, 0), PAVISTO_S_OK);
  const auto designedBefore = Table(*state, 0, 2);
  std::vector<std::uint8_t> marksBefore(state->storage.marks,
                                        state->storage.marks + kMarkCount);
  const HrirRecord* copyBefore = &state->hrirSets.Record(0, 0);

  // The buffer holds one byte more than a block so that every size can be
  // passed.
  for (const Case& c : cases) {
    Block bad;
    c.edit(bad, lateral, front, back, pole);
    std::vector<std::uint8_t> bytes(bad.data(), bad.data() + kHrirBlockBytes);
    bytes.push_back(0);
    EXPECT_EQ(LoadSets(*state, bytes.data(), c.bytes), PAVISTO_E_INVALIDARG) << c.what;
    EXPECT_EQ(GetSetSource(*state), PAVISTO_SETS_LOADED) << c.what;
    EXPECT_EQ(&state->hrirSets.Record(0, 0), copyBefore) << c.what;
    EXPECT_EQ(std::memcmp(copyBefore, loaded.data(), kHrirBlockBytes), 0) << c.what;
    EXPECT_TRUE(std::equal(marksBefore.begin(), marksBefore.end(), state->storage.marks))
        << c.what;
  }
  EXPECT_EQ(LoadSets(*state, nullptr, kHrirBlockBytes), PAVISTO_E_POINTER);
  EXPECT_EQ(Table(*state, 0, 2), designedBefore);

  // The same refusals on a designer that designs from the compiled sets.
  BareState fresh;
  Block bad;
  bad.SetItd(0, lateral, nan);
  EXPECT_EQ(LoadSets(fresh, bad.data(), kHrirBlockBytes), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(GetSetSource(fresh), PAVISTO_SETS_BUILT_IN);
  EXPECT_EQ(&fresh.hrirSets.Record(0, 0), BuiltInRecords());
}

// What the form allows at its edges: the largest ITD, an ITD of 0 off the
// median plane, a negative zero, different ITDs in the two sets, and a block
// at an odd address.
TEST(LoadedSets, BlocksAtTheEdgesOfTheFormAreTaken) {
  const std::int32_t lateral = static_cast<std::int32_t>(RecordIndexOf(90, 0));
  Block edges;
  edges.SetItd(0, lateral, PAVISTO_LARGEST_LOADED_ITD);
  edges.SetItd(1, lateral, 0.0f);
  edges.SetItd(0, static_cast<std::int32_t>(RecordIndexOf(0, 0)) + 1, -0.0f);
  std::vector<std::uint8_t> odd(kHrirBlockBytes + 1);
  std::memcpy(odd.data() + 1, edges.data(), kHrirBlockBytes);
  BareState state;
  ASSERT_EQ(SetFilterLength(state, 25), PAVISTO_S_OK);
  ASSERT_EQ(LoadSets(state, odd.data() + 1, kHrirBlockBytes), PAVISTO_S_OK);

  // At the largest ITD and delay scale 2.0 every delay fits its element:
  // unlimited at 11025 Hz, limited at the two higher rates.
  ASSERT_EQ(SetDelayScale(state, 2.0f), PAVISTO_S_OK);
  struct Expected {
    std::int32_t rate, farDelay;
  };
  for (const Expected e : {Expected{11025, 8192}, Expected{22050, 16}, Expected{44100, 32}}) {
    ASSERT_EQ(SetSampleRate(state, e.rate), PAVISTO_S_OK);
    std::int16_t d1, d2;
    const std::int16_t *t1, *t2;
    ASSERT_EQ(GetFilter(state, 90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
    EXPECT_EQ(d1, e.farDelay) << e.rate;
    EXPECT_EQ(d2, 0) << e.rate;
  }
  ASSERT_EQ(SetAlternateSet(state, 1), PAVISTO_S_OK);
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  ASSERT_EQ(GetFilter(state, 90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(d1, 0);  // an ITD of 0: no integer delay
  EXPECT_EQ(t1[0], 0);  // but the split's one whole sample in both ears
  EXPECT_EQ(t2[0], 0);
}

// The copy takes one allocation through the seam the first time; a failed
// one changes nothing; later loads reuse it; the compiled sets give it back.
TEST(LoadedSets, CopyAllocationFailureChangesNothing) {
  Block block;
  block.SwapSets();
  auto state = DesignedState(25);
  {
    ScopedAllocator failing(1);
    EXPECT_EQ(LoadSets(*state, block.data(), kHrirBlockBytes), PAVISTO_E_OUTOFMEMORY);
    EXPECT_EQ(failing.requests(), 1);
  }
  EXPECT_EQ(GetSetSource(*state), PAVISTO_SETS_BUILT_IN);
  EXPECT_TRUE(AllMarks(*state, 1));

  ScopedAllocator counting;
  ASSERT_EQ(LoadSets(*state, block.data(), kHrirBlockBytes), PAVISTO_S_OK);
  EXPECT_EQ(counting.requests(), 1);
  counting.FailAt(2, true);  // a second copy would fail
  block.SwapSets();
  EXPECT_EQ(LoadSets(*state, block.data(), kHrirBlockBytes), PAVISTO_S_OK);
  EXPECT_EQ(counting.requests(), 1);
  EXPECT_EQ(std::memcmp(&state->hrirSets.Record(0, 0), HrirBlock(), kHrirBlockBytes), 0);
  ASSERT_EQ(UseBuiltInSets(*state), PAVISTO_S_OK);
  EXPECT_EQ(counting.releases(), 1);
}

// From inside a design or progress callback both operations answer
// E_UNEXPECTED and change nothing: the sets never change under a design.
struct CallbackProbe {
  DesignerState* state = nullptr;
  const Block* block = nullptr;
  PAVISTO_HRESULT load = 1, builtIn = 1;
  std::int32_t calls = 0;

  void Try() {
    ++calls;
    load = LoadSets(*state, block->data(), kHrirBlockBytes);
    builtIn = UseBuiltInSets(*state);
  }
  static void PAVISTO_CALL OnDesign(void* user, std::int32_t, std::int32_t, std::int32_t,
                                    std::int32_t) {
    static_cast<CallbackProbe*>(user)->Try();
  }
  static std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t) {
    static_cast<CallbackProbe*>(user)->Try();
    return 1;  // one ring is enough
  }
};

TEST(LoadedSets, CallsFromInsideADesignAreRefused) {
  Block swapped;
  swapped.SwapSets();
  for (const bool loadedFirst : {false, true}) {
    for (const bool progress : {false, true}) {
      BareState state;
      ASSERT_EQ(SetFilterLength(state, 25), PAVISTO_S_OK);
      if (loadedFirst) {
        ASSERT_EQ(LoadSets(state, swapped.data(), kHrirBlockBytes), PAVISTO_S_OK);
      }
      const HrirRecord* records = &state.hrirSets.Record(0, 0);
      CallbackProbe probe{&state, &swapped};
      if (progress) {
        SetProgressCallback(state, &probe, &CallbackProbe::OnProgress);
        EXPECT_EQ(DesignAll(state), 1);
      } else {
        SetDesignCallback(state, &probe, &CallbackProbe::OnDesign);
        EXPECT_EQ(DesignFilter(state, 90, 0), PAVISTO_S_OK);
      }
      const std::string what = std::string(progress ? "progress" : "design") +
                               (loadedFirst ? ", loaded sets" : ", compiled sets");
      EXPECT_EQ(probe.calls, 1) << what;
      EXPECT_EQ(probe.load, PAVISTO_E_UNEXPECTED) << what;
      EXPECT_EQ(probe.builtIn, PAVISTO_E_UNEXPECTED) << what;
      EXPECT_EQ(&state.hrirSets.Record(0, 0), records) << what;
      // The design that called back keeps its mark.
      EXPECT_EQ(progress ? state.IsDesigned(0, -90) : state.IsDesigned(90, 0), 1) << what;
      // Outside a design both work again.
      SetDesignCallback(state, nullptr, nullptr);
      SetProgressCallback(state, nullptr, nullptr);
      EXPECT_EQ(LoadSets(state, swapped.data(), kHrirBlockBytes), PAVISTO_S_OK) << what;
      EXPECT_EQ(UseBuiltInSets(state), PAVISTO_S_OK) << what;
    }
  }
}

}  // namespace
}  // namespace pavisto
