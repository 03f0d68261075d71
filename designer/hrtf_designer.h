// The designer object behind IHrtfDesigner: its state, settings and lifetime.
#ifndef PAVISTO_DESIGNER_HRTF_DESIGNER_H
#define PAVISTO_DESIGNER_HRTF_DESIGNER_H

#include <cstdint>

#include "pavisto.h"
#include "storage/filter_tables.h"

namespace pavisto {

// Output rate in Hz of a rate index 0..2.
constexpr std::int32_t RateOfIndex(std::int32_t rateIndex) {
  return rateIndex == 0 ? 11025 : rateIndex == 1 ? 22050 : 44100;
}

// Standard-layout object whose first member is the interface table pointer,
// so the object's address is its IHrtfDesigner pointer.
struct HrtfDesigner {
  const IHrtfDesignerVtbl* vtbl;

  std::int32_t filterLength = 0;
  std::int32_t rateIndex = 2;
  std::int32_t setIndex = 0;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
  std::int32_t referenceCount = 0;
  FilterStorage storage;  // table directory, marks, work buffers
  void* designUser = nullptr;
  DesignCallback designCallback = nullptr;
  void* progressUser = nullptr;
  ProgressCallback progressCallback = nullptr;

  // Nesting depth of running operations that can call back into the host,
  // and a Release to 0 made while one ran: the object is destroyed when the
  // outermost of them returns.
  std::int32_t callDepth = 0;
  bool destroyPending = false;

  HrtfDesigner() noexcept;
  ~HrtfDesigner();
  HrtfDesigner(const HrtfDesigner&) = delete;
  HrtfDesigner& operator=(const HrtfDesigner&) = delete;

  IHrtfDesigner* Interface() noexcept { return reinterpret_cast<IHrtfDesigner*>(this); }
  static HrtfDesigner* From(IHrtfDesigner* self) noexcept {
    return reinterpret_cast<HrtfDesigner*>(self);
  }

  std::int32_t Rate() const noexcept { return RateOfIndex(rateIndex); }
  std::int16_t* CurrentTable() const noexcept { return storage.TableFor(setIndex, rateIndex); }
  std::uint8_t IsDesigned(std::int32_t azimuth, std::int32_t elevation) const noexcept {
    return storage.IsDesigned(setIndex, rateIndex, azimuth, elevation);
  }
  void SetDesigned(std::int32_t azimuth, std::int32_t elevation, std::uint8_t value) noexcept {
    storage.SetDesigned(setIndex, rateIndex, azimuth, elevation, value);
  }

  PAVISTO_HRESULT QueryInterface(const PAVISTO_GUID* iid, void** out) noexcept;
  std::uint32_t AddRef() noexcept;
  std::uint32_t Release() noexcept;
  PAVISTO_HRESULT SetFilterLength(std::int32_t n) noexcept;
  PAVISTO_HRESULT SetSampleRate(std::int32_t rate) noexcept;
  PAVISTO_HRESULT SetAlternateSet(PAVISTO_BOOL on) noexcept;
  // Shared rule of the four shaping-parameter setters.
  PAVISTO_HRESULT SetShapingParameter(float& member, float value) noexcept;
};

// Allocates and constructs a designer through the allocation seam and hands
// out its interface with a count of 1; null when the object cannot be had.
IHrtfDesigner* CreateDesigner() noexcept;

// Marks one operation that may call back into the host as running. When the
// outermost one ends and a Release brought the count to 0 meanwhile, the
// object is destroyed then.
class CallScope {
 public:
  explicit CallScope(HrtfDesigner& designer) noexcept : designer_(designer) {
    ++designer_.callDepth;
  }
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  HrtfDesigner& designer_;
};

}  // namespace pavisto

#endif
