// The object behind IHrtfDesigner: the COM face over a DesignerState. Its
// slots forward to the operations of design/; only the factory, the
// reference count and QueryInterface live here.
#ifndef PAVISTO_DESIGNER_HRTF_DESIGNER_H
#define PAVISTO_DESIGNER_HRTF_DESIGNER_H

#include <cstdint>

#include "design/designer_state.h"
#include "pavisto.h"

namespace pavisto {

// A genuine C++ implementation of the interface class, its first base, so
// its vtable pointer comes first and its slots follow the declaration order:
// C hosts call the same object through lpVtbl. IHrirSets, the second base,
// is a second table pointer right after it; its three IUnknown slots reach
// the same QueryInterface, AddRef and Release through this-adjusting thunks.
class HrtfDesigner final : public IHrtfDesigner, public IHrirSets, public DesignerState {
 public:
  HrtfDesigner() noexcept = default;
  ~HrtfDesigner() = default;

  static HrtfDesigner* From(IHrtfDesigner* self) noexcept {
    return static_cast<HrtfDesigner*>(self);
  }

  // Ends the object: its storage, then its own block.
  void Destroy() noexcept override;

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

  // IHrirSets (QueryInterface, AddRef and Release above serve both).
  PAVISTO_HRESULT PAVISTO_CALL LoadSets(const void* block, std::uint32_t bytes) override;
  PAVISTO_HRESULT PAVISTO_CALL UseBuiltInSets() override;
  std::int32_t PAVISTO_CALL GetSetSource() override;
};

// Allocates and constructs a designer through the allocation seam and hands
// out its interface with a count of 1; null when the object cannot be had.
IHrtfDesigner* CreateDesigner() noexcept;

}  // namespace pavisto

#endif
