#include "design/settings.h"

namespace pavisto {
namespace {

// Shared rule of the four shaping-parameter setters.
PAVISTO_HRESULT SetShapingParameter(DesignerState& state, float& member, float value) noexcept {
  // Compared as the float passed; NaN fails the first test, +inf the second.
  if (!(value >= 0.5f)) return PAVISTO_E_INVALIDARG;
  if (value > 2.0f) return PAVISTO_E_INVALIDARG;
  member = value;
  state.storage.ClearDesignedMarks();
  return PAVISTO_S_OK;
}

}  // namespace

PAVISTO_HRESULT SetFilterLength(DesignerState& state, std::int32_t n) noexcept {
  if (n < 25 || n > 100) return PAVISTO_E_INVALIDARG;
  // The storage must not vanish under a design that is running.
  if (state.callDepth > 0) return PAVISTO_E_UNEXPECTED;
  // A directory that could not be had at construction is asked for again.
  if (!state.storage.EnsureDirectory()) return PAVISTO_E_OUTOFMEMORY;
  state.storage.FreeTables();
  state.filterLength = n;
  const PAVISTO_HRESULT result = state.storage.AllocateTables(state.filterLength);
  state.SelectTable();
  return result;
}

PAVISTO_HRESULT SetSampleRate(DesignerState& state, std::int32_t rate) noexcept {
  switch (rate) {
    case 11025: state.Select(state.setIndex, 0); return PAVISTO_S_OK;
    case 22050: state.Select(state.setIndex, 1); return PAVISTO_S_OK;
    case 44100: state.Select(state.setIndex, 2); return PAVISTO_S_OK;
    default: return PAVISTO_E_INVALIDARG;
  }
}

PAVISTO_HRESULT SetAlternateSet(DesignerState& state, PAVISTO_BOOL on) noexcept {
  state.Select(on != 0 ? 1 : 0, state.rateIndex);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT SetDelayScale(DesignerState& state, float value) noexcept {
  return SetShapingParameter(state, state.delayScale, value);
}
PAVISTO_HRESULT SetFrequencyScale(DesignerState& state, float value) noexcept {
  return SetShapingParameter(state, state.frequencyScale, value);
}
PAVISTO_HRESULT SetBandShift(DesignerState& state, float value) noexcept {
  return SetShapingParameter(state, state.bandShift, value);
}
PAVISTO_HRESULT SetFlattening(DesignerState& state, float value) noexcept {
  return SetShapingParameter(state, state.flattening, value);
}

PAVISTO_HRESULT SetDesignCallback(DesignerState& state, void* user,
                                  DesignCallback callback) noexcept {
  state.designUser = user;
  state.designCallback = callback;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT SetProgressCallback(DesignerState& state, void* user,
                                    ProgressCallback callback) noexcept {
  state.progressUser = user;
  state.progressCallback = callback;
  return PAVISTO_S_OK;
}

}  // namespace pavisto
