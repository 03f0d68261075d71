// The settings operations of the interface: filter length, output rate, HRIR
// set, the four shaping parameters and the two callbacks. Each leaves the
// state untouched when it rejects its argument.
#ifndef PAVISTO_DESIGN_SETTINGS_H
#define PAVISTO_DESIGN_SETTINGS_H

#include <cstdint>

#include "design/designer_state.h"
#include "pavisto.h"

namespace pavisto {

PAVISTO_HRESULT SetFilterLength(DesignerState& state, std::int32_t length) noexcept;
PAVISTO_HRESULT SetSampleRate(DesignerState& state, std::int32_t rate) noexcept;
PAVISTO_HRESULT SetAlternateSet(DesignerState& state, PAVISTO_BOOL on) noexcept;
PAVISTO_HRESULT SetDelayScale(DesignerState& state, float value) noexcept;
PAVISTO_HRESULT SetFrequencyScale(DesignerState& state, float value) noexcept;
PAVISTO_HRESULT SetBandShift(DesignerState& state, float value) noexcept;
PAVISTO_HRESULT SetFlattening(DesignerState& state, float value) noexcept;
PAVISTO_HRESULT SetDesignCallback(DesignerState& state, void* user,
                                  DesignCallback callback) noexcept;
PAVISTO_HRESULT SetProgressCallback(DesignerState& state, void* user,
                                    ProgressCallback callback) noexcept;

inline std::int32_t GetFilterLength(const DesignerState& state) noexcept {
  return state.filterLength;
}
inline std::int32_t GetSampleRate(const DesignerState& state) noexcept { return state.Rate(); }
inline PAVISTO_BOOL GetAlternateSet(const DesignerState& state) noexcept {
  return state.setIndex == 1 ? 1 : 0;
}
inline float GetDelayScale(const DesignerState& state) noexcept { return state.delayScale; }
inline float GetFrequencyScale(const DesignerState& state) noexcept {
  return state.frequencyScale;
}
inline float GetBandShift(const DesignerState& state) noexcept { return state.bandShift; }
inline float GetFlattening(const DesignerState& state) noexcept { return state.flattening; }

}  // namespace pavisto

#endif
