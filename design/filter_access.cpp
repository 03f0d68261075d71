// Filter access and batch design. Not built yet: every operation answers
// E_NOTIMPL and touches nothing.
#include "design/direction_design.h"

namespace pavisto {

PAVISTO_HRESULT GetFilter(HrtfDesigner&, std::int32_t, std::int32_t, std::int16_t* firstDelay,
                          const std::int16_t** firstTaps, std::int16_t* secondDelay,
                          const std::int16_t** secondTaps) noexcept {
  *firstDelay = 0;
  *firstTaps = nullptr;
  *secondDelay = 0;
  *secondTaps = nullptr;
  return PAVISTO_E_NOTIMPL;
}
PAVISTO_HRESULT SetFilter(HrtfDesigner&, std::int32_t, std::int32_t, std::int16_t,
                          const std::int16_t*, std::int16_t, const std::int16_t*) noexcept {
  return PAVISTO_E_NOTIMPL;
}
PAVISTO_HRESULT DesignFilter(HrtfDesigner&, std::int32_t, std::int32_t) noexcept {
  return PAVISTO_E_NOTIMPL;
}
PAVISTO_HRESULT DesignElevation(HrtfDesigner&, std::int32_t) noexcept { return PAVISTO_E_NOTIMPL; }
PAVISTO_HRESULT DesignAll(HrtfDesigner&) noexcept { return PAVISTO_E_NOTIMPL; }
PAVISTO_HRESULT DesignAllSetsAndRates(HrtfDesigner&) noexcept { return PAVISTO_E_NOTIMPL; }

}  // namespace pavisto
