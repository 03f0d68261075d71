// Design of one direction: the HRIR pair through the spectral kernel into
// the two quantised filter records of the current table.
#ifndef PAVISTO_DESIGN_DIRECTION_DESIGN_H
#define PAVISTO_DESIGN_DIRECTION_DESIGN_H

#include <cstdint>

#include "design/designer_state.h"

namespace pavisto {

// Designs one direction of the grid (azimuth 0..180, already checked) into
// the current table with the settings in force, sets its mark and then calls
// the design callback. Needs the tables and work buffers; allocates nothing
// and cannot fail.
void DesignDirection(DesignerState& state, std::int32_t azimuth, std::int32_t elevation) noexcept;

// The interaural delay in samples at the output rate for an ITD in samples
// at 44100 Hz, scaled by the delay scale.
float DesignDelay(std::int32_t rate, float delayScale, float itd) noexcept;

// The common gain of a designed pair from its largest tap magnitude: 16384
// (Q14) while the peak stays below 2.0, else 32767 / peak, so that the
// largest tap becomes 32767.
double QuantisationGain(float peak) noexcept;

}  // namespace pavisto

#endif
