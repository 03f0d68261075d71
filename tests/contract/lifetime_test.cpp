// Identity, lifetime and settings as a host sees them through the shipped
// library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "c_host.h"
#include "pavisto.h"

namespace {

TEST(Contract, CHostCallsThroughTheTable) { EXPECT_EQ(CHostLifetime(), 0); }

TEST(Contract, CHostReachesEverySlot) { EXPECT_EQ(CHostEverySlot(), 0); }

TEST(Contract, CHostNullPointersAreRefusedUntouched) { EXPECT_EQ(CHostNullPointers(), 0); }

TEST(Contract, CHostLoadsItsOwnSets) { EXPECT_EQ(CHostHrirSets(), 0); }

TEST(Contract, GuidsAreTheDocumentedOnes) {
  const unsigned char unknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  EXPECT_EQ(std::memcmp(&PAVISTO_IID_IUnknown, unknown, 16), 0);
  EXPECT_EQ(IID_IHrtfDesigner.Data1, 0xFA0B467Au);
  EXPECT_EQ(IID_IHrtfDesigner.Data2, 0x4E75u);
  EXPECT_EQ(IID_IHrtfDesigner.Data3, 0x44C2u);
  EXPECT_EQ(IID_IHrtfDesigner.Data4[0], 0x85u);
  EXPECT_EQ(IID_IHrtfDesigner.Data4[7], 0xFAu);
  const unsigned char sets[16] = {0x1B, 0xF0, 0x24, 0x62, 0xE2, 0x29, 0x8D, 0x40,
                                  0x90, 0x81, 0xC4, 0xF3, 0x5C, 0x65, 0x50, 0x37};
  EXPECT_EQ(std::memcmp(&IID_IHrirSets, sets, 16), 0);  // {6224F01B-29E2-408D-9081-C4F35C655037}
  EXPECT_EQ(sizeof(PAVISTO_GUID), 16u);
}

TEST(Contract, CppViewReachesTheSameSlotsAsTheTable) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  // The C++ virtual functions and the C table are the same slots: a value
  // set through one is read back through the other.
  const IHrtfDesignerVtbl* table = *reinterpret_cast<const IHrtfDesignerVtbl* const*>(hrtf);
  EXPECT_EQ(hrtf->SetDelayScale(1.5f), PAVISTO_S_OK);
  EXPECT_EQ(table->GetDelayScale(hrtf), 1.5f);
  EXPECT_EQ(table->SetBandShift(hrtf, 0.75f), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetBandShift(), 0.75f);
  EXPECT_EQ(table->SetAlternateSet(hrtf, 1), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetAlternateSet(), 1);
  EXPECT_EQ(hrtf->SetFrequencyScale(0.5f), PAVISTO_S_OK);
  EXPECT_EQ(table->GetFrequencyScale(hrtf), 0.5f);
  EXPECT_EQ(table->Reserved1(hrtf, 0), PAVISTO_E_NOTIMPL);
  EXPECT_EQ(table->AddRef(hrtf), 2u);
  EXPECT_EQ(hrtf->Release(), 1u);
  EXPECT_EQ(table->Release(hrtf), 0u);
}

TEST(Contract, QueryInterfaceAndCounting) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  void* out = nullptr;
  ASSERT_EQ(hrtf->QueryInterface(IID_IHrtfDesigner, &out), PAVISTO_S_OK);
  EXPECT_EQ(out, hrtf);
  ASSERT_EQ(hrtf->QueryInterface(PAVISTO_IID_IUnknown, &out), PAVISTO_S_OK);
  EXPECT_EQ(out, hrtf);
  PAVISTO_GUID other{};
  out = hrtf;
  EXPECT_EQ(hrtf->QueryInterface(other, &out), PAVISTO_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(hrtf->QueryInterface(other, nullptr), PAVISTO_E_POINTER);
  EXPECT_EQ(hrtf->AddRef(), 4u);
  EXPECT_EQ(hrtf->Release(), 3u);
  EXPECT_EQ(hrtf->Release(), 2u);
  EXPECT_EQ(hrtf->Release(), 1u);
  EXPECT_EQ(hrtf->Release(), 0u);
}

TEST(Contract, SettingsValidateAndReport) {
  IHrtfDesigner* hrtf = CreatePavisto();
  ASSERT_NE(hrtf, nullptr);
  EXPECT_EQ(hrtf->GetFilterLength(), 0);
  EXPECT_EQ(hrtf->SetFilterLength(24), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->SetFilterLength(101), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->GetFilterLength(), 0);
  EXPECT_EQ(hrtf->SetFilterLength(25), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->SetFilterLength(100), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetFilterLength(), 100);
  EXPECT_EQ(hrtf->SetSampleRate(48000), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->GetSampleRate(), 44100);
  EXPECT_EQ(hrtf->SetSampleRate(11025), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetSampleRate(), 11025);
  EXPECT_EQ(hrtf->SetDelayScale(std::nextafter(0.5f, 0.0f)), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->SetDelayScale(std::numeric_limits<float>::quiet_NaN()), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->SetDelayScale(std::numeric_limits<float>::infinity()), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(hrtf->GetDelayScale(), 1.0f);
  EXPECT_EQ(hrtf->SetDelayScale(2.0f), PAVISTO_S_OK);
  EXPECT_EQ(hrtf->GetDelayScale(), 2.0f);
  EXPECT_EQ(hrtf->Release(), 0u);
}

TEST(Contract, TwoObjectsAreIndependent) {
  IHrtfDesigner* a = CreatePavisto();
  IHrtfDesigner* b = CreatePavisto();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  a->SetSampleRate(22050);
  a->SetFilterLength(50);
  EXPECT_EQ(b->GetSampleRate(), 44100);
  EXPECT_EQ(b->GetFilterLength(), 0);
  a->Release();
  EXPECT_EQ(b->GetSampleRate(), 44100);
  b->Release();
}

}  // namespace
