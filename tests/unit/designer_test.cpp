// The designer object: identity, lifetime, settings and storage, including
// every allocation failure path through the allocation seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "allocation_failure.h"
#include "design/filter_access.h"
#include "design/settings.h"
#include "designer/hrtf_designer.h"
#include "designer_state_fixture.h"

namespace pavisto {
namespace {

using test::BareState;
using test::ScopedAllocator;
using test::TablesChecksum;

// Requests in creation order: the object, then its table directory; a
// SetFilterLength then asks for six tables and four work buffers.
constexpr int kObjectRequest = 1;
constexpr int kDirectoryRequest = 2;
constexpr int kFirstTableRequest = 3;
constexpr int kFirstBufferRequest = 9;

HrtfDesigner& Internals(IHrtfDesigner* hrtf) { return *HrtfDesigner::From(hrtf); }

bool AllMarksZero(const HrtfDesigner& d) {
  for (std::uint8_t mark : d.storage.marks) {
    if (mark != 0) return false;
  }
  return true;
}

bool HasNoStorage(const HrtfDesigner& d) {
  for (std::int32_t set = 0; set < 2; ++set) {
    for (std::int32_t rate = 0; rate < 3; ++rate) {
      if (d.storage.TableFor(set, rate) != nullptr) return false;
    }
  }
  return d.storage.nearBuffer == nullptr && d.storage.farBuffer == nullptr &&
         d.storage.imaginaryBuffer == nullptr && d.storage.spareBuffer == nullptr;
}

TEST(Designer, NewObjectHasDefaults) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  EXPECT_EQ(hrtf->GetFilterLength(), 0);
  EXPECT_EQ(hrtf->GetSampleRate(), 44100);
  EXPECT_EQ(hrtf->GetAlternateSet(), 0);
  EXPECT_EQ(hrtf->GetDelayScale(), 1.0f);
  EXPECT_EQ(hrtf->GetFrequencyScale(), 1.0f);
  EXPECT_EQ(hrtf->GetBandShift(), 1.0f);
  EXPECT_EQ(hrtf->GetFlattening(), 1.0f);
  const HrtfDesigner& d = Internals(hrtf);
  EXPECT_EQ(d.referenceCount, 1u);
  EXPECT_NE(d.storage.directory, nullptr);
  EXPECT_TRUE(HasNoStorage(d));
  EXPECT_TRUE(AllMarksZero(d));
  EXPECT_EQ(d.designCallback, nullptr);
  EXPECT_EQ(d.progressCallback, nullptr);
  EXPECT_EQ(hrtf->Release(), 0u);
}

TEST(Designer, QueryInterfaceHandsOutTheSamePointer) {
  IHrtfDesigner* hrtf = CreatePavisto();
  void* out = nullptr;
  EXPECT_EQ(hrtf->QueryInterface(PAVISTO_IID_IUnknown, &out), PAVISTO_S_OK);
  EXPECT_EQ(out, hrtf);
  EXPECT_EQ(Internals(hrtf).referenceCount, 2u);
  out = nullptr;
  EXPECT_EQ(hrtf->QueryInterface(IID_IHrtfDesigner, &out), PAVISTO_S_OK);
  EXPECT_EQ(out, hrtf);
  EXPECT_EQ(Internals(hrtf).referenceCount, 3u);

  // Any other id, including one a single byte away from ours.
  PAVISTO_GUID other = IID_IHrtfDesigner;
  other.Data4[7] ^= 1u;
  out = hrtf;
  EXPECT_EQ(hrtf->QueryInterface(other, &out), PAVISTO_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Internals(hrtf).referenceCount, 3u);

  EXPECT_EQ(hrtf->QueryInterface(IID_IHrtfDesigner, nullptr), PAVISTO_E_POINTER);
  EXPECT_EQ(Internals(hrtf).referenceCount, 3u);

  EXPECT_EQ(hrtf->Release(), 2u);
  EXPECT_EQ(hrtf->Release(), 1u);
  EXPECT_EQ(hrtf->Release(), 0u);
}

TEST(Designer, ReferenceCountAndDestructionFreeEverything) {
  ScopedAllocator allocator;
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  EXPECT_EQ(hrtf->AddRef(), 2u);
  EXPECT_EQ(hrtf->Release(), 1u);
  ASSERT_EQ(hrtf->SetFilterLength(40), PAVISTO_S_OK);
  EXPECT_EQ(allocator.requests(), 12);
  EXPECT_EQ(hrtf->Release(), 0u);
  EXPECT_EQ(allocator.releases(), 12);
}

// Counting 2^32 references takes too long for a test: the count is set just
// below the top instead.
TEST(Designer, ReferenceCountSaturatesAndThenNeverFrees) {
  ScopedAllocator allocator;
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  HrtfDesigner& d = Internals(hrtf);
  d.referenceCount = 0xFFFFFFFEu;
  EXPECT_EQ(hrtf->AddRef(), 0xFFFFFFFFu);
  EXPECT_EQ(hrtf->AddRef(), 0xFFFFFFFFu);  // no wrap to 0
  void* out = nullptr;
  EXPECT_EQ(hrtf->QueryInterface(IID_IHrtfDesigner, &out), PAVISTO_S_OK);
  EXPECT_EQ(d.referenceCount, 0xFFFFFFFFu);
  // Saturated, the true count is lost: Release keeps the object alive.
  EXPECT_EQ(hrtf->Release(), 0xFFFFFFFFu);
  EXPECT_EQ(allocator.releases(), 0);
  // Below the top the count is exact again, down to 0.
  d.referenceCount = 2;
  EXPECT_EQ(hrtf->Release(), 1u);
  EXPECT_EQ(hrtf->Release(), 0u);
  EXPECT_EQ(allocator.releases(), 2);
}

TEST(Designer, ObjectWithoutLengthFreesOnlyDirectoryAndItself) {
  ScopedAllocator allocator;
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  EXPECT_EQ(allocator.requests(), 2);
  EXPECT_EQ(hrtf->Release(), 0u);
  EXPECT_EQ(allocator.releases(), 2);
}

TEST(Designer, ObjectAllocationFailureGivesNull) {
  ScopedAllocator allocator(kObjectRequest);
  EXPECT_EQ(CreatePavisto(), nullptr);
  EXPECT_EQ(allocator.requests(), 1);
  EXPECT_EQ(allocator.releases(), 0);
}

// The object is handed out without its directory, and SetFilterLength asks
// for the directory again: refused while memory stays short, with nothing
// changed, and a working object once it is there.
TEST(Designer, DirectoryFailureLeavesAnObjectThatTakesALengthLater) {
  ScopedAllocator allocator(kDirectoryRequest);
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  EXPECT_EQ(Internals(hrtf).referenceCount, 1u);
  EXPECT_EQ(Internals(hrtf).storage.directory, nullptr);
  allocator.FailAt(allocator.requests() + 1, true);  // memory stays short
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(hrtf->SetFilterLength(64), PAVISTO_E_OUTOFMEMORY);
    EXPECT_EQ(hrtf->GetFilterLength(), 0);  // nothing changes
    EXPECT_TRUE(HasNoStorage(Internals(hrtf)));
  }
  EXPECT_EQ(allocator.requests(), 4);  // the directory, once per call; no table
  EXPECT_EQ(hrtf->SetFilterLength(24), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(allocator.requests(), 4);  // a rejected length asks for nothing

  allocator.FailAt(0);  // memory is back
  ASSERT_EQ(hrtf->SetFilterLength(64), PAVISTO_S_OK);
  EXPECT_NE(Internals(hrtf).storage.directory, nullptr);
  EXPECT_EQ(allocator.requests(), 4 + 11);  // directory, six tables, four buffers
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  EXPECT_EQ(hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_GT(d1, 0);
  EXPECT_EQ(hrtf->Release(), 0u);
  EXPECT_EQ(allocator.releases(), 12);  // object, directory, tables, buffers
}

// Each of the ten storage requests of SetFilterLength fails in turn.
TEST(Designer, EveryStorageFailureReleasesAllStorage) {
  for (int failing = kFirstTableRequest; failing < kFirstBufferRequest + 4; ++failing) {
    SCOPED_TRACE(failing);
    ScopedAllocator allocator;
    IHrtfDesigner* hrtf = CreatePavisto();
    ASSERT_NE(hrtf, nullptr);
    ASSERT_EQ(hrtf->SetFilterLength(30), PAVISTO_S_OK);  // requests 3..12, to be replaced
    allocator.FailAt(failing + 10);
    EXPECT_EQ(hrtf->SetFilterLength(50), PAVISTO_E_OUTOFMEMORY);
    EXPECT_EQ(hrtf->GetFilterLength(), 50);  // the new length stays stored
    EXPECT_TRUE(HasNoStorage(Internals(hrtf)));
    // Work buffers are all requested before any is tested; tables stop at
    // the first failure.
    const int expectedRequests = failing < kFirstBufferRequest ? failing + 10 : 22;
    EXPECT_EQ(allocator.requests(), expectedRequests);
    // Only the object and its directory remain.
    EXPECT_EQ(allocator.requests() - 1 - allocator.releases(), 2);

    // A later success starts from nothing.
    EXPECT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
    EXPECT_FALSE(HasNoStorage(Internals(hrtf)));
    EXPECT_TRUE(AllMarksZero(Internals(hrtf)));
    EXPECT_EQ(hrtf->Release(), 0u);
    EXPECT_EQ(allocator.requests() - 1, allocator.releases());  // one request failed
  }
}

// GetFilter reads a designed pair through what the designer derived from
// its set, rate and length when they last changed: every change must reach
// it, and a failed length must leave nothing to read.
TEST(Designer, GetFilterReadsTheTableOfTheCurrentSetRateAndLength) {
  ScopedAllocator allocator;
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  HrtfDesigner& d = Internals(hrtf);
  constexpr std::int32_t kAzimuth = 57;
  constexpr std::int32_t kElevation = -24;
  const std::int32_t rates[] = {11025, 22050, 44100};
  for (const std::int32_t n : {25, 64, 100}) {
    ASSERT_EQ(hrtf->SetFilterLength(n), PAVISTO_S_OK);
    std::memset(d.storage.marks, 1, sizeof d.storage.marks);
    for (std::int32_t set = 0; set < 2; ++set) {
      for (std::int32_t rate = 0; rate < 3; ++rate) {
        SCOPED_TRACE(testing::Message() << "n " << n << " set " << set << " rate " << rate);
        hrtf->SetAlternateSet(set);
        hrtf->SetSampleRate(rates[rate]);
        std::int16_t* far = d.storage.TableFor(set, rate) +
                            static_cast<std::ptrdiff_t>(RecordIndexOf(kAzimuth, kElevation)) * (n + 1);
        std::int16_t* near = far + n + 1;
        far[n] = static_cast<std::int16_t>(100 + set * 10 + rate);
        near[n] = static_cast<std::int16_t>(200 + set * 10 + rate);
        std::int16_t d1 = -1, d2 = -1;
        const std::int16_t* t1 = nullptr;
        const std::int16_t* t2 = nullptr;
        ASSERT_EQ(hrtf->GetFilter(kAzimuth, kElevation, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
        EXPECT_EQ(t1, far);
        EXPECT_EQ(t2, near);
        EXPECT_EQ(d1, far[n]);
        EXPECT_EQ(d2, near[n]);
        ASSERT_EQ(hrtf->GetFilter(-kAzimuth, kElevation, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
        EXPECT_EQ(t1, near);
        EXPECT_EQ(t2, far);
        EXPECT_EQ(d1, near[n]);
        EXPECT_EQ(d2, far[n]);
      }
    }
  }
  // A length whose tables cannot be had: the marks of the old tables stay
  // as they were, and nothing may be read through them.
  std::memset(d.storage.marks, 1, sizeof d.storage.marks);
  allocator.FailAt(allocator.requests() + 1);
  ASSERT_EQ(hrtf->SetFilterLength(40), PAVISTO_E_OUTOFMEMORY);
  std::int16_t d1 = -1, d2 = -1;
  const std::int16_t* t1 = &d1;
  const std::int16_t* t2 = &d2;
  EXPECT_EQ(hrtf->GetFilter(kAzimuth, kElevation, &d1, &t1, &d2, &t2), PAVISTO_E_UNEXPECTED);
  EXPECT_EQ(t1, nullptr);
  EXPECT_EQ(t2, nullptr);
  EXPECT_EQ(d1, 0);
  EXPECT_EQ(d2, 0);
  hrtf->Release();
}

TEST(Designer, FilterLengthLimits) {
  IHrtfDesigner* hrtf = CreatePavisto();
  for (std::int32_t n : {24, 101, 0, -1, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(hrtf->SetFilterLength(n), PAVISTO_E_INVALIDARG) << n;
    EXPECT_EQ(hrtf->GetFilterLength(), 0);
    EXPECT_TRUE(HasNoStorage(Internals(hrtf)));
  }
  ASSERT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetFilterLength(), 25);
  ASSERT_EQ(hrtf->SetFilterLength(100), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetFilterLength(), 100);
  EXPECT_EQ(hrtf->SetFilterLength(101), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->GetFilterLength(), 100);
  hrtf->Release();
}

TEST(Designer, SetFilterLengthGivesSixDistinctZeroedTables) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  HrtfDesigner& d = Internals(hrtf);
  const std::size_t elements = 2222u * 26u;
  EXPECT_EQ(TableBytes(25), elements * 2);

  // Dirty every table and mark, then set the same length again.
  for (std::int32_t set = 0; set < 2; ++set) {
    for (std::int32_t rate = 0; rate < 3; ++rate) {
      std::int16_t* table = d.storage.TableFor(set, rate);
      ASSERT_NE(table, nullptr);
      for (std::int32_t other = 0; other < 6; ++other) {
        if (other != set * 3 + rate) {
          EXPECT_NE(d.storage.directory->tables[other], table);
        }
      }
      std::memset(table, 0x5a, TableBytes(25));
    }
  }
  std::memset(d.storage.marks, 1, sizeof d.storage.marks);
  ASSERT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  for (std::int32_t slot = 0; slot < 6; ++slot) {
    const std::int16_t* table = d.storage.directory->tables[slot];
    ASSERT_NE(table, nullptr);
    for (std::size_t i = 0; i < elements; ++i) {
      ASSERT_EQ(table[i], 0) << "table " << slot << " element " << i;
    }
  }
  EXPECT_TRUE(AllMarksZero(d));
  hrtf->Release();
}

TEST(Designer, TableDirectoryAndMarkAddressing) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  FilterStorage& s = Internals(hrtf).storage;
  EXPECT_EQ(s.TableFor(0, 3), nullptr);
  EXPECT_EQ(s.TableFor(1, -1), nullptr);
  EXPECT_EQ(s.TableFor(7, 2), s.TableFor(1, 2));  // any non-zero set is set 1
  EXPECT_EQ(s.TableFor(0, 1), s.directory->tables[1]);
  EXPECT_EQ(s.TableFor(1, 0), s.directory->tables[3]);
  std::int16_t* before = s.directory->tables[0];
  s.SetTable(0, 3, nullptr);  // ignored
  EXPECT_EQ(s.directory->tables[0], before);

  EXPECT_EQ(FilterStorage::MarkIndex(0, 0, 0, -90), 0u);
  EXPECT_EQ(FilterStorage::MarkIndex(1, 2, 180, 84), 5u * 1891u + 1889u);
  EXPECT_EQ(FilterStorage::MarkIndex(1, 2, 180, 90), 5u * 1891u + 1890u);

  // A mark set under one (set, rate) reads 0 under every other.
  HrtfDesigner& d = Internals(hrtf);
  d.SetDesigned(90, 0, 1);
  EXPECT_EQ(d.IsDesigned(90, 0), 1);
  hrtf->SetAlternateSet(1);
  EXPECT_EQ(d.IsDesigned(90, 0), 0);
  hrtf->SetAlternateSet(0);
  hrtf->SetSampleRate(22050);
  EXPECT_EQ(d.IsDesigned(90, 0), 0);
  hrtf->SetSampleRate(44100);
  EXPECT_EQ(d.IsDesigned(90, 0), 1);
  hrtf->Release();
}

TEST(Designer, SampleRateAndAlternateSet) {
  IHrtfDesigner* hrtf = CreatePavisto();
  struct Case {
    std::int32_t rate;
    PAVISTO_HRESULT result;
    std::int32_t after;
  };
  const Case cases[] = {{22050, PAVISTO_S_OK, 22050}, {0, PAVISTO_E_INVALIDARG, 22050},
                        {-44100, PAVISTO_E_INVALIDARG, 22050}, {48000, PAVISTO_E_INVALIDARG, 22050},
                        {11025, PAVISTO_S_OK, 11025}, {11024, PAVISTO_E_INVALIDARG, 11025},
                        {44100, PAVISTO_S_OK, 44100}};
  for (const Case& c : cases) {
    EXPECT_EQ(hrtf->SetSampleRate(c.rate), c.result) << c.rate;
    EXPECT_EQ(hrtf->GetSampleRate(), c.after) << c.rate;
  }
  EXPECT_EQ(hrtf->SetAlternateSet(5), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetAlternateSet(), 1);
  EXPECT_EQ(Internals(hrtf).setIndex, 1);
  EXPECT_EQ(hrtf->SetAlternateSet(-1), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetAlternateSet(), 1);
  EXPECT_EQ(hrtf->SetAlternateSet(0), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetAlternateSet(), 0);
  hrtf->Release();
}

struct ShapingSetter {
  const char* name;
  PAVISTO_HRESULT (IHrtfDesigner::*set)(float);
  float (IHrtfDesigner::*get)();
};

const ShapingSetter kShapingSetters[] = {
    {"DelayScale", &IHrtfDesigner::SetDelayScale, &IHrtfDesigner::GetDelayScale},
    {"FrequencyScale", &IHrtfDesigner::SetFrequencyScale, &IHrtfDesigner::GetFrequencyScale},
    {"BandShift", &IHrtfDesigner::SetBandShift, &IHrtfDesigner::GetBandShift},
    {"Flattening", &IHrtfDesigner::SetFlattening, &IHrtfDesigner::GetFlattening},
};

TEST(Designer, ShapingParametersValidateTheFloatAsPassed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float rejected[] = {std::nextafter(0.5f, 0.0f),
                            std::nextafter(2.0f, 3.0f),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            inf,
                            -inf,
                            0.0f,
                            -0.0f,
                            -1.0f,
                            -0.75f,
                            std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::max()};
  const float accepted[] = {0.5f, 2.0f, 1.0f, std::nextafter(0.5f, 1.0f),
                            std::nextafter(2.0f, 0.0f), 1.25f};
  for (const ShapingSetter& setter : kShapingSetters) {
    SCOPED_TRACE(setter.name);
    IHrtfDesigner* hrtf = CreatePavisto();
    ASSERT_EQ(hrtf->SetFilterLength(32), PAVISTO_S_OK);
    HrtfDesigner& d = Internals(hrtf);
    ASSERT_EQ((hrtf->*setter.set)(0.75f), PAVISTO_S_OK);
    for (float value : rejected) {
      // A rejected value leaves the stored value and every mark as it was.
      d.SetDesigned(90, 0, 1);
      d.storage.SetDesigned(1, 0, 0, 90, 1);
      EXPECT_EQ((hrtf->*setter.set)(value), PAVISTO_E_INVALIDARG) << value;
      EXPECT_EQ((hrtf->*setter.get)(), 0.75f);
      EXPECT_EQ(d.IsDesigned(90, 0), 1);
      EXPECT_EQ(d.storage.IsDesigned(1, 0, 0, 90), 1);
    }
    for (float value : accepted) {
      // An accepted value, also the one in force, clears all six blocks.
      std::memset(d.storage.marks, 1, sizeof d.storage.marks);
      EXPECT_EQ((hrtf->*setter.set)(value), PAVISTO_S_OK) << value;
      EXPECT_EQ((hrtf->*setter.get)(), value);
      EXPECT_TRUE(AllMarksZero(d));
      std::memset(d.storage.marks, 1, sizeof d.storage.marks);
      EXPECT_EQ((hrtf->*setter.set)(value), PAVISTO_S_OK);
      EXPECT_TRUE(AllMarksZero(d));
    }
    // Each setter writes only its own member.
    for (const ShapingSetter& other : kShapingSetters) {
      if (&other != &setter) {
        EXPECT_EQ((hrtf->*other.get)(), 1.0f) << other.name;
      }
    }
    hrtf->Release();
  }
}

TEST(Designer, RateAndSetChangesKeepMarksAndTables) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_EQ(hrtf->SetFilterLength(32), PAVISTO_S_OK);
  HrtfDesigner& d = Internals(hrtf);
  std::memset(d.storage.marks, 1, sizeof d.storage.marks);
  d.storage.TableFor(0, 2)[7] = 123;
  hrtf->SetSampleRate(11025);
  hrtf->SetAlternateSet(1);
  hrtf->SetSampleRate(12345);
  for (std::uint8_t mark : d.storage.marks) ASSERT_EQ(mark, 1);
  EXPECT_EQ(d.storage.TableFor(0, 2)[7], 123);
  hrtf->Release();
}

TEST(Designer, ObjectsAreIndependent) {
  IHrtfDesigner* a = CreatePavisto();
  IHrtfDesigner* b = CreatePavisto();
  ASSERT_NE(a, b);
  ASSERT_EQ(a->SetFilterLength(64), PAVISTO_S_OK);
  a->SetSampleRate(22050);
  a->SetAlternateSet(1);
  a->SetFlattening(0.5f);
  Internals(a).SetDesigned(90, 0, 1);
  EXPECT_EQ(b->GetFilterLength(), 0);
  EXPECT_EQ(b->GetSampleRate(), 44100);
  EXPECT_EQ(b->GetAlternateSet(), 0);
  EXPECT_EQ(b->GetFlattening(), 1.0f);
  EXPECT_TRUE(HasNoStorage(Internals(b)));
  EXPECT_TRUE(AllMarksZero(Internals(b)));
  ASSERT_EQ(b->SetFilterLength(64), PAVISTO_S_OK);
  EXPECT_NE(Internals(a).storage.TableFor(1, 1), Internals(b).storage.TableFor(1, 1));
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->GetFilterLength(), 64);
  EXPECT_EQ(b->Release(), 0u);
}

std::int32_t PAVISTO_CALL NoProgress(void*, std::int32_t) { return 0; }
void PAVISTO_CALL NoDesign(void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

TEST(Designer, CallbackRegistrationStoresPairsAndCallsNothing) {
  IHrtfDesigner* hrtf = CreatePavisto();
  int token = 0;
  EXPECT_EQ(hrtf->SetDesignCallback(&token, &NoDesign), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->SetProgressCallback(&token + 1, &NoProgress), PAVISTO_S_OK);
  HrtfDesigner& d = Internals(hrtf);
  EXPECT_EQ(d.designUser, &token);
  EXPECT_EQ(d.designCallback, &NoDesign);
  EXPECT_EQ(d.progressUser, &token + 1);
  EXPECT_EQ(d.progressCallback, &NoProgress);
  // A null callback removes it; the user data is stored unchanged.
  EXPECT_EQ(hrtf->SetDesignCallback(&token, nullptr), PAVISTO_S_OK);
  EXPECT_EQ(d.designCallback, nullptr);
  EXPECT_EQ(d.designUser, &token);
  hrtf->Release();
}

TEST(Designer, ReservedSlotsAreNotImplemented) {
  IHrtfDesigner* hrtf = CreatePavisto();
  for (std::int32_t value : {0, 1, -1, 0x7fffffff}) {
    EXPECT_EQ(hrtf->Reserved1(value), PAVISTO_E_NOTIMPL);
    EXPECT_EQ(hrtf->Reserved2(value), PAVISTO_E_NOTIMPL);
  }
  hrtf->Release();
}

// The slots hand each argument to the operation of the same name: the object
// set up through its slots designs, bit for bit, what a bare state set up
// through the design layer designs, with four distinct shaping values so
// that two exchanged setters show.
TEST(Designer, SlotsDesignWhatTheDesignLayerDesigns) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  ASSERT_EQ(hrtf->SetFilterLength(32), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->SetDelayScale(1.5f), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->SetFrequencyScale(0.8f), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->SetBandShift(1.3f), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->SetFlattening(0.7f), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->DesignAllSetsAndRates(), PAVISTO_S_OK);

  BareState state;
  ASSERT_EQ(SetFilterLength(state, 32), PAVISTO_S_OK);
  ASSERT_EQ(SetDelayScale(state, 1.5f), PAVISTO_S_OK);
  ASSERT_EQ(SetFrequencyScale(state, 0.8f), PAVISTO_S_OK);
  ASSERT_EQ(SetBandShift(state, 1.3f), PAVISTO_S_OK);
  ASSERT_EQ(SetFlattening(state, 0.7f), PAVISTO_S_OK);
  ASSERT_EQ(DesignAllSetsAndRates(state), PAVISTO_S_OK);

  EXPECT_EQ(TablesChecksum(Internals(hrtf)), TablesChecksum(state));
  EXPECT_EQ(hrtf->GetDelayScale(), GetDelayScale(state));
  EXPECT_EQ(hrtf->GetFrequencyScale(), GetFrequencyScale(state));
  EXPECT_EQ(hrtf->GetBandShift(), GetBandShift(state));
  EXPECT_EQ(hrtf->GetFlattening(), GetFlattening(state));
  hrtf->Release();
}

}  // namespace
}  // namespace pavisto
