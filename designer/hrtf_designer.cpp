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

void Destroy(HrtfDesigner* designer) noexcept {
  designer->~HrtfDesigner();
  ReleaseMemory(designer);
}

// Interface slots: each forwards to the object behind the pointer.
PAVISTO_HRESULT PAVISTO_CALL QueryInterfaceSlot(IHrtfDesigner* self, const PAVISTO_GUID* iid,
                                                void** out) {
  return HrtfDesigner::From(self)->QueryInterface(iid, out);
}
std::uint32_t PAVISTO_CALL AddRefSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->AddRef();
}
std::uint32_t PAVISTO_CALL ReleaseSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->Release();
}
PAVISTO_HRESULT PAVISTO_CALL SetFilterLengthSlot(IHrtfDesigner* self, std::int32_t n) {
  return HrtfDesigner::From(self)->SetFilterLength(n);
}
PAVISTO_HRESULT PAVISTO_CALL SetSampleRateSlot(IHrtfDesigner* self, std::int32_t rate) {
  return HrtfDesigner::From(self)->SetSampleRate(rate);
}
PAVISTO_HRESULT PAVISTO_CALL SetAlternateSetSlot(IHrtfDesigner* self, PAVISTO_BOOL on) {
  return HrtfDesigner::From(self)->SetAlternateSet(on);
}
PAVISTO_HRESULT PAVISTO_CALL SetDelayScaleSlot(IHrtfDesigner* self, float value) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  return d->SetShapingParameter(d->delayScale, value);
}
PAVISTO_HRESULT PAVISTO_CALL SetFrequencyScaleSlot(IHrtfDesigner* self, float value) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  return d->SetShapingParameter(d->frequencyScale, value);
}
PAVISTO_HRESULT PAVISTO_CALL SetBandShiftSlot(IHrtfDesigner* self, float value) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  return d->SetShapingParameter(d->bandShift, value);
}
PAVISTO_HRESULT PAVISTO_CALL SetFlatteningSlot(IHrtfDesigner* self, float value) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  return d->SetShapingParameter(d->flattening, value);
}
std::int32_t PAVISTO_CALL GetFilterLengthSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->filterLength;
}
std::int32_t PAVISTO_CALL GetSampleRateSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->Rate();
}
PAVISTO_BOOL PAVISTO_CALL GetAlternateSetSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->setIndex == 1 ? 1 : 0;
}
float PAVISTO_CALL GetDelayScaleSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->delayScale;
}
float PAVISTO_CALL GetFrequencyScaleSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->frequencyScale;
}
float PAVISTO_CALL GetBandShiftSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->bandShift;
}
float PAVISTO_CALL GetFlatteningSlot(IHrtfDesigner* self) {
  return HrtfDesigner::From(self)->flattening;
}
PAVISTO_HRESULT PAVISTO_CALL GetFilterSlot(IHrtfDesigner* self, std::int32_t azimuth,
                                           std::int32_t elevation, std::int16_t* firstDelay,
                                           const std::int16_t** firstTaps,
                                           std::int16_t* secondDelay,
                                           const std::int16_t** secondTaps) {
  return GetFilter(*HrtfDesigner::From(self), azimuth, elevation, firstDelay, firstTaps,
                   secondDelay, secondTaps);
}
PAVISTO_HRESULT PAVISTO_CALL SetFilterSlot(IHrtfDesigner* self, std::int32_t azimuth,
                                           std::int32_t elevation, std::int16_t firstDelay,
                                           const std::int16_t* firstTaps,
                                           std::int16_t secondDelay,
                                           const std::int16_t* secondTaps) {
  return SetFilter(*HrtfDesigner::From(self), azimuth, elevation, firstDelay, firstTaps,
                   secondDelay, secondTaps);
}
PAVISTO_HRESULT PAVISTO_CALL DesignFilterSlot(IHrtfDesigner* self, std::int32_t azimuth,
                                              std::int32_t elevation) {
  return DesignFilter(*HrtfDesigner::From(self), azimuth, elevation);
}
PAVISTO_HRESULT PAVISTO_CALL DesignElevationSlot(IHrtfDesigner* self, std::int32_t elevation) {
  return DesignElevation(*HrtfDesigner::From(self), elevation);
}
PAVISTO_HRESULT PAVISTO_CALL DesignAllSlot(IHrtfDesigner* self) {
  return DesignAll(*HrtfDesigner::From(self));
}
PAVISTO_HRESULT PAVISTO_CALL DesignAllSetsAndRatesSlot(IHrtfDesigner* self) {
  return DesignAllSetsAndRates(*HrtfDesigner::From(self));
}
PAVISTO_HRESULT PAVISTO_CALL ReservedSlot(IHrtfDesigner*, std::int32_t) {
  return PAVISTO_E_NOTIMPL;
}
PAVISTO_HRESULT PAVISTO_CALL SetDesignCallbackSlot(IHrtfDesigner* self, void* user,
                                                   DesignCallback callback) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  d->designUser = user;
  d->designCallback = callback;
  return PAVISTO_S_OK;
}
PAVISTO_HRESULT PAVISTO_CALL SetProgressCallbackSlot(IHrtfDesigner* self, void* user,
                                                     ProgressCallback callback) {
  HrtfDesigner* d = HrtfDesigner::From(self);
  d->progressUser = user;
  d->progressCallback = callback;
  return PAVISTO_S_OK;
}

// Designated initialisers must follow the declaration order, so a slot put
// in the wrong place does not compile.
constexpr IHrtfDesignerVtbl kInterfaceTable = {
    .QueryInterface = &QueryInterfaceSlot,
    .AddRef = &AddRefSlot,
    .Release = &ReleaseSlot,
    .SetFilterLength = &SetFilterLengthSlot,
    .SetSampleRate = &SetSampleRateSlot,
    .SetAlternateSet = &SetAlternateSetSlot,
    .SetDelayScale = &SetDelayScaleSlot,
    .SetFrequencyScale = &SetFrequencyScaleSlot,
    .SetBandShift = &SetBandShiftSlot,
    .SetFlattening = &SetFlatteningSlot,
    .GetFilterLength = &GetFilterLengthSlot,
    .GetSampleRate = &GetSampleRateSlot,
    .GetAlternateSet = &GetAlternateSetSlot,
    .GetDelayScale = &GetDelayScaleSlot,
    .GetFrequencyScale = &GetFrequencyScaleSlot,
    .GetBandShift = &GetBandShiftSlot,
    .GetFlattening = &GetFlatteningSlot,
    .GetFilter = &GetFilterSlot,
    .SetFilter = &SetFilterSlot,
    .DesignFilter = &DesignFilterSlot,
    .DesignElevation = &DesignElevationSlot,
    .DesignAll = &DesignAllSlot,
    .DesignAllSetsAndRates = &DesignAllSetsAndRatesSlot,
    .Reserved1 = &ReservedSlot,
    .Reserved2 = &ReservedSlot,
    .SetDesignCallback = &SetDesignCallbackSlot,
    .SetProgressCallback = &SetProgressCallbackSlot,
};

}  // namespace

HrtfDesigner::HrtfDesigner() noexcept : vtbl(&kInterfaceTable) {
  // A failed directory leaves the object usable but unable to take a length.
  void* block = RequestMemory(sizeof(TableDirectory));
  if (block != nullptr) {
    storage.directory = new (block) TableDirectory{};
  }
}

HrtfDesigner::~HrtfDesigner() {
  storage.FreeTables();
  ReleaseMemory(storage.directory);
  storage.directory = nullptr;
}

PAVISTO_HRESULT HrtfDesigner::QueryInterface(const PAVISTO_GUID* iid, void** out) noexcept {
  if (out == nullptr) return PAVISTO_E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return PAVISTO_E_NOINTERFACE;
  if (SameGuid(*iid, kIidUnknown) || SameGuid(*iid, kIidDesigner)) {
    *out = Interface();
    AddRef();
    return PAVISTO_S_OK;
  }
  return PAVISTO_E_NOINTERFACE;
}

std::uint32_t HrtfDesigner::AddRef() noexcept {
  ++referenceCount;
  return static_cast<std::uint32_t>(referenceCount);
}

std::uint32_t HrtfDesigner::Release() noexcept {
  --referenceCount;
  if (referenceCount != 0) return static_cast<std::uint32_t>(referenceCount);
  if (callDepth > 0) {
    destroyPending = true;  // a callback released it: destroy on the way out
  } else {
    Destroy(this);
  }
  return 0;
}

PAVISTO_HRESULT HrtfDesigner::SetFilterLength(std::int32_t n) noexcept {
  if (n < 25 || n > 100) return PAVISTO_E_INVALIDARG;
  if (storage.directory == nullptr) return PAVISTO_E_OUTOFMEMORY;
  // The storage must not vanish under a design that is running.
  if (callDepth > 0) return PAVISTO_E_UNEXPECTED;
  storage.FreeTables();
  filterLength = n;
  return storage.AllocateTables(filterLength);
}

PAVISTO_HRESULT HrtfDesigner::SetSampleRate(std::int32_t rate) noexcept {
  switch (rate) {
    case 11025: rateIndex = 0; return PAVISTO_S_OK;
    case 22050: rateIndex = 1; return PAVISTO_S_OK;
    case 44100: rateIndex = 2; return PAVISTO_S_OK;
    default: return PAVISTO_E_INVALIDARG;
  }
}

PAVISTO_HRESULT HrtfDesigner::SetAlternateSet(PAVISTO_BOOL on) noexcept {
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

CallScope::~CallScope() {
  --designer_.callDepth;
  if (designer_.callDepth == 0 && designer_.destroyPending && designer_.referenceCount == 0) {
    Destroy(&designer_);
  } else if (designer_.callDepth == 0) {
    designer_.destroyPending = false;  // revived by an AddRef from the callback
  }
}

IHrtfDesigner* CreateDesigner() noexcept {
  void* block = RequestMemory(sizeof(HrtfDesigner));
  if (block == nullptr) return nullptr;
  HrtfDesigner* designer = new (block) HrtfDesigner();
  void* out = nullptr;
  if (designer->QueryInterface(&kIidDesigner, &out) != PAVISTO_S_OK || out == nullptr) {
    Destroy(designer);
    return nullptr;
  }
  return static_cast<IHrtfDesigner*>(out);
}

}  // namespace pavisto
