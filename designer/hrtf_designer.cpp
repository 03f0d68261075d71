#include "designer/hrtf_designer.h"

#include <cstring>
#include <new>

#include "design/filter_access.h"
#include "design/hrir_sets.h"
#include "design/settings.h"

namespace pavisto {
namespace {

constexpr PAVISTO_GUID kIidUnknown = PAVISTO_IID_IUnknown;
constexpr PAVISTO_GUID kIidDesigner = IID_IHrtfDesigner;
constexpr PAVISTO_GUID kIidSets = IID_IHrirSets;

bool SameGuid(const PAVISTO_GUID& a, const PAVISTO_GUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A C host passes the interface id by address and may pass null, which the
// C++ view receives as a reference. The address goes through a volatile so
// that the test is made, not folded away on the rule that a reference is
// never null.
bool IsNullReference(const PAVISTO_GUID& iid) {
  const PAVISTO_GUID* volatile address = &iid;
  return address == nullptr;
}

constexpr std::uint32_t kSaturatedCount = 0xFFFFFFFFu;

}  // namespace

void HrtfDesigner::Destroy() noexcept {
  this->~HrtfDesigner();
  ReleaseMemory(this);
}

PAVISTO_HRESULT HrtfDesigner::QueryInterface(const PAVISTO_GUID& iid, void** out) {
  if (out == nullptr) return PAVISTO_E_POINTER;
  *out = nullptr;
  if (IsNullReference(iid)) return PAVISTO_E_POINTER;
  // IUnknown is the IHrtfDesigner pointer, whichever interface is asked.
  if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidDesigner)) {
    *out = static_cast<IHrtfDesigner*>(this);
    AddRef();
    return PAVISTO_S_OK;
  }
  if (SameGuid(iid, kIidSets)) {
    *out = static_cast<IHrirSets*>(this);
    AddRef();
    return PAVISTO_S_OK;
  }
  return PAVISTO_E_NOINTERFACE;
}

// The count saturates: once at 2^32 - 1 it stays there and the object is
// never freed, a leak instead of a free while references are still held.
std::uint32_t HrtfDesigner::AddRef() {
  if (referenceCount != kSaturatedCount) ++referenceCount;
  return referenceCount;
}

std::uint32_t HrtfDesigner::Release() {
  // At 0 the object can still be reached only from a callback while its
  // destruction waits for the running operation: a further Release there is
  // ignored, so the object is freed once, on the way out.
  if (referenceCount == 0) return 0;
  if (referenceCount == kSaturatedCount) return kSaturatedCount;
  --referenceCount;
  if (referenceCount != 0) return referenceCount;
  if (callDepth > 0) {
    destroyPending = true;  // released from a callback: destroyed on the way out
  } else {
    Destroy();
  }
  return 0;
}

// The remaining slots forward to design/.
PAVISTO_HRESULT HrtfDesigner::SetFilterLength(std::int32_t n) {
  return pavisto::SetFilterLength(*this, n);
}
PAVISTO_HRESULT HrtfDesigner::SetSampleRate(std::int32_t rate) {
  return pavisto::SetSampleRate(*this, rate);
}
PAVISTO_HRESULT HrtfDesigner::SetAlternateSet(PAVISTO_BOOL on) {
  return pavisto::SetAlternateSet(*this, on);
}
PAVISTO_HRESULT HrtfDesigner::SetDelayScale(float value) {
  return pavisto::SetDelayScale(*this, value);
}
PAVISTO_HRESULT HrtfDesigner::SetFrequencyScale(float value) {
  return pavisto::SetFrequencyScale(*this, value);
}
PAVISTO_HRESULT HrtfDesigner::SetBandShift(float value) {
  return pavisto::SetBandShift(*this, value);
}
PAVISTO_HRESULT HrtfDesigner::SetFlattening(float value) {
  return pavisto::SetFlattening(*this, value);
}
std::int32_t HrtfDesigner::GetFilterLength() { return pavisto::GetFilterLength(*this); }
std::int32_t HrtfDesigner::GetSampleRate() { return pavisto::GetSampleRate(*this); }
PAVISTO_BOOL HrtfDesigner::GetAlternateSet() { return pavisto::GetAlternateSet(*this); }
float HrtfDesigner::GetDelayScale() { return pavisto::GetDelayScale(*this); }
float HrtfDesigner::GetFrequencyScale() { return pavisto::GetFrequencyScale(*this); }
float HrtfDesigner::GetBandShift() { return pavisto::GetBandShift(*this); }
float HrtfDesigner::GetFlattening() { return pavisto::GetFlattening(*this); }

PAVISTO_HRESULT HrtfDesigner::GetFilter(std::int32_t azimuth, std::int32_t elevation,
                                        std::int16_t* firstDelay, const std::int16_t** firstTaps,
                                        std::int16_t* secondDelay,
                                        const std::int16_t** secondTaps) {
  return pavisto::GetFilter(*this, azimuth, elevation, firstDelay, firstTaps, secondDelay,
                            secondTaps);
}
PAVISTO_HRESULT HrtfDesigner::SetFilter(std::int32_t azimuth, std::int32_t elevation,
                                        std::int16_t firstDelay, const std::int16_t* firstTaps,
                                        std::int16_t secondDelay,
                                        const std::int16_t* secondTaps) {
  return pavisto::SetFilter(*this, azimuth, elevation, firstDelay, firstTaps, secondDelay,
                            secondTaps);
}
PAVISTO_HRESULT HrtfDesigner::DesignFilter(std::int32_t azimuth, std::int32_t elevation) {
  return pavisto::DesignFilter(*this, azimuth, elevation);
}
PAVISTO_HRESULT HrtfDesigner::DesignElevation(std::int32_t elevation) {
  return pavisto::DesignElevation(*this, elevation);
}
PAVISTO_HRESULT HrtfDesigner::DesignAll() { return pavisto::DesignAll(*this); }
PAVISTO_HRESULT HrtfDesigner::DesignAllSetsAndRates() {
  return pavisto::DesignAllSetsAndRates(*this);
}
PAVISTO_HRESULT HrtfDesigner::Reserved1(std::int32_t) { return PAVISTO_E_NOTIMPL; }
PAVISTO_HRESULT HrtfDesigner::Reserved2(std::int32_t) { return PAVISTO_E_NOTIMPL; }
PAVISTO_HRESULT HrtfDesigner::SetDesignCallback(void* user, DesignCallback callback) {
  return pavisto::SetDesignCallback(*this, user, callback);
}
PAVISTO_HRESULT HrtfDesigner::SetProgressCallback(void* user, ProgressCallback callback) {
  return pavisto::SetProgressCallback(*this, user, callback);
}

PAVISTO_HRESULT HrtfDesigner::LoadSets(const void* block, std::uint32_t bytes) {
  return pavisto::LoadSets(*this, block, bytes);
}
PAVISTO_HRESULT HrtfDesigner::UseBuiltInSets() { return pavisto::UseBuiltInSets(*this); }
std::int32_t HrtfDesigner::GetSetSource() { return pavisto::GetSetSource(*this); }

IHrtfDesigner* CreateDesigner() noexcept {
  void* block = RequestMemory(sizeof(HrtfDesigner));
  if (block == nullptr) return nullptr;
  HrtfDesigner* designer = new (block) HrtfDesigner();
  void* out = nullptr;
  if (designer->QueryInterface(kIidDesigner, &out) != PAVISTO_S_OK || out == nullptr) {
    designer->Destroy();
    return nullptr;
  }
  return static_cast<IHrtfDesigner*>(out);
}

}  // namespace pavisto
