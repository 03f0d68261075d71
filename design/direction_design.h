// Per-direction design and the filter-access and batch operations of the
// interface.
#ifndef PAVISTO_DESIGN_DIRECTION_DESIGN_H
#define PAVISTO_DESIGN_DIRECTION_DESIGN_H

#include <cstdint>

#include "pavisto.h"

namespace pavisto {

struct HrtfDesigner;

PAVISTO_HRESULT GetFilter(HrtfDesigner& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t* firstDelay, const std::int16_t** firstTaps,
                          std::int16_t* secondDelay, const std::int16_t** secondTaps) noexcept;
PAVISTO_HRESULT SetFilter(HrtfDesigner& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t firstDelay, const std::int16_t* firstTaps,
                          std::int16_t secondDelay, const std::int16_t* secondTaps) noexcept;
PAVISTO_HRESULT DesignFilter(HrtfDesigner& designer, std::int32_t azimuth,
                             std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignElevation(HrtfDesigner& designer, std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignAll(HrtfDesigner& designer) noexcept;
PAVISTO_HRESULT DesignAllSetsAndRates(HrtfDesigner& designer) noexcept;

}  // namespace pavisto

#endif
