// The decoder design: from a full-sphere set of responses to (order + 1)^2
// filter pairs. Runs off the audio thread; allocates its work space.
#ifndef PAVISTO_RENDER_AMBISONIC_DESIGN_H
#define PAVISTO_RENDER_AMBISONIC_DESIGN_H

#include "pavisto_ambisonics.h"

namespace pavisto::render {

// filters: 2 x (order + 1)^2 x settings.length taps, left ear's channels
// first. Settings are resolved and valid; the block is checked. delays, when
// not null, holds a further delay (samples, any fraction) per direction and
// ear, applied in the frequency domain.
PAVISTO_HRESULT DesignAmbisonicDecoder(const PavistoHrirBlock& block, const PavistoAmbisonicSettings& settings,
                                       float* filters, const double* delays);

// Solid-angle weights (summing to 1) of directions laid out in rings of
// equal elevation; false when an allocation failed.
bool RingWeights(const float* directions, int count, double* weights);

}  // namespace pavisto::render

#endif
