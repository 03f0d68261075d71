// Per-direction design and the filter-access and batch operations of the
// interface.
#ifndef PAVISTO_DESIGN_DIRECTION_DESIGN_H
#define PAVISTO_DESIGN_DIRECTION_DESIGN_H

#include <cstdint>

#include "pavisto.h"

namespace pavisto {

struct HrtfDesigner;

// Designs one direction of the grid (azimuth 0..180, already checked) into
// the current table with the settings in force, sets its mark and then calls
// the design callback. Needs the tables and work buffers; allocates nothing.
// Always S_OK.
PAVISTO_HRESULT DesignDirection(HrtfDesigner& designer, std::int32_t azimuth,
                                std::int32_t elevation) noexcept;

// The interaural delay in samples at the output rate for an ITD in samples
// at 44100 Hz, scaled by the delay scale.
float DesignDelay(std::int32_t rate, float delayScale, float itd) noexcept;

// The common gain of a designed pair from its largest tap magnitude: 16384
// (Q14) while the peak stays below 2.0, else 32767 / peak, so that the
// largest tap becomes 32767.
double QuantisationGain(float peak) noexcept;

// The interface operations of filter access and batch design. Each answers
// E_UNEXPECTED, touching nothing and calling nothing, while no tables exist.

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
