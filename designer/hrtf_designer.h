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

// The object behind IHrtfDesigner. A genuine C++ implementation of the
// interface class, so its vtable pointer comes first and its slots follow
// the declaration order: C hosts call the same object through lpVtbl.
class HrtfDesigner final : public IHrtfDesigner {
 public:
  std::int32_t filterLength = 0;
  std::int32_t rateIndex = 2;
  std::int32_t setIndex = 0;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
  std::uint32_t referenceCount = 0;  // saturates at 2^32 - 1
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

  static HrtfDesigner* From(IHrtfDesigner* self) noexcept {
    return static_cast<HrtfDesigner*>(self);
  }

  std::int32_t Rate() const noexcept { return RateOfIndex(rateIndex); }
  std::int16_t* CurrentTable() const noexcept { return storage.TableFor(setIndex, rateIndex); }
  std::uint8_t IsDesigned(std::int32_t azimuth, std::int32_t elevation) const noexcept {
    return storage.IsDesigned(setIndex, rateIndex, azimuth, elevation);
  }
  void SetDesigned(std::int32_t azimuth, std::int32_t elevation, std::uint8_t value) noexcept {
    storage.SetDesigned(setIndex, rateIndex, azimuth, elevation, value);
  }
  // Frees the object's storage and the object itself.
  void Destroy() noexcept;

  // IHrtfDesigner; the header documents each operation.
  PAVISTO_HRESULT PAVISTO_CALL QueryInterface(const PAVISTO_GUID& iid, void** out) override;
  std::uint32_t PAVISTO_CALL AddRef() override;
  std::uint32_t PAVISTO_CALL Release() override;
  PAVISTO_HRESULT PAVISTO_CALL SetFilterLength(std::int32_t length) override;
  PAVISTO_HRESULT PAVISTO_CALL SetSampleRate(std::int32_t rate) override;
  PAVISTO_HRESULT PAVISTO_CALL SetAlternateSet(PAVISTO_BOOL on) override;
  PAVISTO_HRESULT PAVISTO_CALL SetDelayScale(float value) override;
  PAVISTO_HRESULT PAVISTO_CALL SetFrequencyScale(float value) override;
  PAVISTO_HRESULT PAVISTO_CALL SetBandShift(float value) override;
  PAVISTO_HRESULT PAVISTO_CALL SetFlattening(float value) override;
  std::int32_t PAVISTO_CALL GetFilterLength() override;
  std::int32_t PAVISTO_CALL GetSampleRate() override;
  PAVISTO_BOOL PAVISTO_CALL GetAlternateSet() override;
  float PAVISTO_CALL GetDelayScale() override;
  float PAVISTO_CALL GetFrequencyScale() override;
  float PAVISTO_CALL GetBandShift() override;
  float PAVISTO_CALL GetFlattening() override;
  PAVISTO_HRESULT PAVISTO_CALL GetFilter(std::int32_t azimuth, std::int32_t elevation,
                                         std::int16_t* firstDelay, const std::int16_t** firstTaps,
                                         std::int16_t* secondDelay,
                                         const std::int16_t** secondTaps) override;
  PAVISTO_HRESULT PAVISTO_CALL SetFilter(std::int32_t azimuth, std::int32_t elevation,
                                         std::int16_t firstDelay, const std::int16_t* firstTaps,
                                         std::int16_t secondDelay,
                                         const std::int16_t* secondTaps) override;
  PAVISTO_HRESULT PAVISTO_CALL DesignFilter(std::int32_t azimuth, std::int32_t elevation) override;
  PAVISTO_HRESULT PAVISTO_CALL DesignElevation(std::int32_t elevation) override;
  PAVISTO_HRESULT PAVISTO_CALL DesignAll() override;
  PAVISTO_HRESULT PAVISTO_CALL DesignAllSetsAndRates() override;
  PAVISTO_HRESULT PAVISTO_CALL Reserved1(std::int32_t ignored) override;
  PAVISTO_HRESULT PAVISTO_CALL Reserved2(std::int32_t ignored) override;
  PAVISTO_HRESULT PAVISTO_CALL SetDesignCallback(void* user, DesignCallback callback) override;
  PAVISTO_HRESULT PAVISTO_CALL SetProgressCallback(void* user, ProgressCallback callback) override;

 private:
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
