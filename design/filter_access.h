// Filter access and batch design, the interface operations that read and
// write a direction's pair in the current table and design a direction, a
// ring, the sphere or all six tables. Each answers E_UNEXPECTED, touching
// nothing and calling nothing, while no tables exist.
#ifndef PAVISTO_DESIGN_FILTER_ACCESS_H
#define PAVISTO_DESIGN_FILTER_ACCESS_H

#include <cstdint>

#include "design/designer_state.h"
#include "pavisto.h"

namespace pavisto {

PAVISTO_HRESULT GetFilter(DesignerState& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t* firstDelay, const std::int16_t** firstTaps,
                          std::int16_t* secondDelay, const std::int16_t** secondTaps) noexcept;
PAVISTO_HRESULT SetFilter(DesignerState& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t firstDelay, const std::int16_t* firstTaps,
                          std::int16_t secondDelay, const std::int16_t* secondTaps) noexcept;
PAVISTO_HRESULT DesignFilter(DesignerState& designer, std::int32_t azimuth,
                             std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignElevation(DesignerState& designer, std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignAll(DesignerState& designer) noexcept;
PAVISTO_HRESULT DesignAllSetsAndRates(DesignerState& designer) noexcept;

}  // namespace pavisto

#endif
