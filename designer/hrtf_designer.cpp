#include "designer/hrtf_designer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "design/direction_design.h"

namespace pavisto {
namespace {

constexpr PAVISTO_GUID kIidUnknown = PAVISTO_IID_IUnknown;
constexpr PAVISTO_GUID kIidDesigner = IID_IHrtfDesigner;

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

HrtfDesigner::HrtfDesigner() noexcept {
  // A failed directory leaves the object usable; SetFilterLength asks again.
  storage.EnsureDirectory();
}

HrtfDesigner::~HrtfDesigner() {
  storage.FreeTables();
  ReleaseMemory(storage.directory);
  storage.directory = nullptr;
}

void HrtfDesigner::Destroy() noexcept {
  this->~HrtfDesigner();
  ReleaseMemory(this);
}

PAVISTO_HRESULT HrtfDesigner::QueryInterface(const PAVISTO_GUID& iid, void** out) {
  if (out == nullptr) return PAVISTO_E_POINTER;
  *out = nullptr;
  if (IsNullReference(iid)) return PAVISTO_E_POINTER;
  if (SameGuid(iid, kIidUnknown) || SameGuid(iid, kIidDesigner)) {
    *out = static_cast<IHrtfDesigner*>(this);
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

PAVISTO_HRESULT HrtfDesigner::SetFilterLength(std::int32_t n) {
  if (n < 25 || n > 100) return PAVISTO_E_INVALIDARG;
  // The storage must not vanish under a design that is running.
  if (callDepth > 0) return PAVISTO_E_UNEXPECTED;
  // A directory that could not be had at construction is asked for again.
  if (!storage.EnsureDirectory()) return PAVISTO_E_OUTOFMEMORY;
  storage.FreeTables();
  filterLength = n;
  return storage.AllocateTables(filterLength);
}

PAVISTO_HRESULT HrtfDesigner::SetSampleRate(std::int32_t rate) {
  switch (rate) {
    case 11025: rateIndex = 0; return PAVISTO_S_OK;
    case 22050: rateIndex = 1; return PAVISTO_S_OK;
    case 44100: rateIndex = 2; return PAVISTO_S_OK;
    default: return PAVISTO_E_INVALIDARG;
  }
}

PAVISTO_HRESULT HrtfDesigner::SetAlternateSet(PAVISTO_BOOL on) {
  setIndex = on != 0 ? 1 : 0;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT HrtfDesigner::SetShapingParameter(float& member, float value) noexcept {
  // Compared as the float passed; NaN fails the first test, +inf the second.
  if (!(value >= 0.5f)) return PAVISTO_E_INVALIDARG;
  if (value > 2.0f) return PAVISTO_E_INVALIDARG;
  member = value;
  storage.ClearDesignedMarks();
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT HrtfDesigner::SetDelayScale(float value) {
  return SetShapingParameter(delayScale, value);
}
PAVISTO_HRESULT HrtfDesigner::SetFrequencyScale(float value) {
  return SetShapingParameter(frequencyScale, value);
}
PAVISTO_HRESULT HrtfDesigner::SetBandShift(float value) {
  return SetShapingParameter(bandShift, value);
}
PAVISTO_HRESULT HrtfDesigner::SetFlattening(float value) {
  return SetShapingParameter(flattening, value);
}
std::int32_t HrtfDesigner::GetFilterLength() { return filterLength; }
std::int32_t HrtfDesigner::GetSampleRate() { return Rate(); }
PAVISTO_BOOL HrtfDesigner::GetAlternateSet() { return setIndex == 1 ? 1 : 0; }
float HrtfDesigner::GetDelayScale() { return delayScale; }
float HrtfDesigner::GetFrequencyScale() { return frequencyScale; }
float HrtfDesigner::GetBandShift() { return bandShift; }
float HrtfDesigner::GetFlattening() { return flattening; }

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
  designUser = user;
  designCallback = callback;
  return PAVISTO_S_OK;
}
PAVISTO_HRESULT HrtfDesigner::SetProgressCallback(void* user, ProgressCallback callback) {
  progressUser = user;
  progressCallback = callback;
  return PAVISTO_S_OK;
}

CallScope::~CallScope() {
  --designer_.callDepth;
  if (designer_.callDepth != 0) return;
  if (designer_.destroyPending && designer_.referenceCount == 0) {
    designer_.Destroy();
  } else {
    designer_.destroyPending = false;  // revived by an AddRef from a callback
  }
}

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
