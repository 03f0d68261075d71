// IHrirSets on the designer object: COM identity with IHrtfDesigner, one
// reference count, the end of the object through either interface, and its
// slots forwarding to the loaded sets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "allocation_failure.h"
#include "data/hrir_data.h"
#include "designer/hrtf_designer.h"

namespace pavisto {
namespace {

using test::ScopedAllocator;

IHrirSets* SetsOf(IHrtfDesigner* hrtf) {
  void* out = nullptr;
  EXPECT_EQ(hrtf->QueryInterface(IID_IHrirSets, &out), PAVISTO_S_OK);
  return static_cast<IHrirSets*>(out);
}

// Every id asked of either interface gives the same pointer for the same
// id, and each success adds one to the one count.
TEST(SetsInterface, QueryInterfaceKeepsIdentityAndOneCount) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  IHrirSets* sets = SetsOf(hrtf);
  ASSERT_NE(sets, nullptr);
  EXPECT_NE(static_cast<void*>(sets), static_cast<void*>(hrtf));
  EXPECT_EQ(HrtfDesigner::From(hrtf)->referenceCount, 2);

  struct Case {
    const char* what;
    const PAVISTO_GUID* iid;
    void* expected;
  };
  const Case cases[] = {{"IUnknown", &PAVISTO_IID_IUnknown, hrtf},
                        {"IHrtfDesigner", &IID_IHrtfDesigner, hrtf},
                        {"IHrirSets", &IID_IHrirSets, sets}};
  std::int32_t count = 2;
  for (const Case& c : cases) {
    void* fromDesigner = nullptr;
    void* fromSets = nullptr;
    EXPECT_EQ(hrtf->QueryInterface(*c.iid, &fromDesigner), PAVISTO_S_OK) << c.what;
    EXPECT_EQ(sets->QueryInterface(*c.iid, &fromSets), PAVISTO_S_OK) << c.what;
    EXPECT_EQ(fromDesigner, c.expected) << c.what;
    EXPECT_EQ(fromSets, c.expected) << c.what;
    count += 2;
    EXPECT_EQ(HrtfDesigner::From(hrtf)->referenceCount, count) << c.what;
  }
  PAVISTO_GUID other = IID_IHrirSets;
  other.Data1 ^= 1u;
  void* out = hrtf;
  EXPECT_EQ(sets->QueryInterface(other, &out), PAVISTO_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(sets->QueryInterface(IID_IHrirSets, nullptr), PAVISTO_E_POINTER);
  EXPECT_EQ(HrtfDesigner::From(hrtf)->referenceCount, count);

  // AddRef and Release of either interface move the same count.
  EXPECT_EQ(sets->AddRef(), static_cast<std::uint32_t>(count + 1));
  EXPECT_EQ(hrtf->Release(), static_cast<std::uint32_t>(count));
  while (count > 1) {
    EXPECT_EQ(sets->Release(), static_cast<std::uint32_t>(--count));
  }
  EXPECT_EQ(hrtf->Release(), 0u);
}

// The final Release through IHrirSets ends the object with its tables and
// its loaded copy.
TEST(SetsInterface, FinalReleaseThroughTheSetsFreesEverything) {
  ScopedAllocator allocator;
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  ASSERT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  IHrirSets* sets = SetsOf(hrtf);
  std::vector<std::uint8_t> block(HrirBlock(), HrirBlock() + kHrirBlockBytes);
  ASSERT_EQ(sets->LoadSets(block.data(), PAVISTO_HRIR_SETS_BYTES), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->Release(), 1u);
  EXPECT_EQ(sets->Release(), 0u);
  EXPECT_EQ(allocator.requests(), 13);  // object, directory, 6 tables, 4 buffers, the copy
  EXPECT_EQ(allocator.releases(), allocator.requests());
}

// The slots reach the object behind the designer: what LoadSets takes
// changes what GetFilter designs, and UseBuiltInSets gives the compiled
// design back.
TEST(SetsInterface, SlotsActOnTheDesigner) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_EQ(hrtf->SetFilterLength(40), PAVISTO_S_OK);
  IHrirSets* sets = SetsOf(hrtf);
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  ASSERT_EQ(hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  const std::vector<std::int16_t> compiled(t1, t1 + 2 * 41);

  std::vector<std::uint8_t> swapped(kHrirBlockBytes);
  std::memcpy(swapped.data(), HrirBlock() + kHrirSetBytes, kHrirSetBytes);
  std::memcpy(swapped.data() + kHrirSetBytes, HrirBlock(), kHrirSetBytes);
  EXPECT_EQ(sets->LoadSets(swapped.data(), PAVISTO_HRIR_SETS_BYTES - 2), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(sets->GetSetSource(), PAVISTO_SETS_BUILT_IN);
  ASSERT_EQ(sets->LoadSets(swapped.data(), PAVISTO_HRIR_SETS_BYTES), PAVISTO_S_OK);
  EXPECT_EQ(sets->GetSetSource(), PAVISTO_SETS_LOADED);
  ASSERT_EQ(hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_NE(std::vector<std::int16_t>(t1, t1 + 2 * 41), compiled);

  // Set 1 of the swapped block is the compiled set 0.
  ASSERT_EQ(hrtf->SetAlternateSet(1), PAVISTO_S_OK);
  ASSERT_EQ(hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(std::vector<std::int16_t>(t1, t1 + 2 * 41), compiled);

  ASSERT_EQ(hrtf->SetAlternateSet(0), PAVISTO_S_OK);
  ASSERT_EQ(sets->UseBuiltInSets(), PAVISTO_S_OK);
  EXPECT_EQ(sets->GetSetSource(), PAVISTO_SETS_BUILT_IN);
  ASSERT_EQ(hrtf->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(std::vector<std::int16_t>(t1, t1 + 2 * 41), compiled);
  sets->Release();
  hrtf->Release();
}

}  // namespace
}  // namespace pavisto
