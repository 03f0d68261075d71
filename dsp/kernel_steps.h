// Steps the kernel routines of dsp/spectral_kernel.h are built from, shared
// between the kernel's own files and tested one by one. Nothing outside dsp/
// calls them.
#ifndef PAVISTO_DSP_KERNEL_STEPS_H
#define PAVISTO_DSP_KERNEL_STEPS_H

#include <cstdint>

#include "dsp/spectrum.h"

namespace pavisto {

// base multiplied exponent times into 1; exponent <= 0 gives 1.
std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent);

// Whether this processor runs the 128-point transform's butterflies four at
// a time (AVX); Fft then does. Either width gives the same bits.
bool WideButterfliesAvailable();
// The 128-point transform of Fft (sign -1 or +1), with the wide butterflies
// when asked for and available, else two at a time.
void Fft128OfWidth(float* re, float* im, std::int32_t sign, bool wide);

// The natural-log amplitude ln(10^(D/20)) of a dB magnitude D, as the float
// of the literal composition log(pow(10, 0.05 D)). Inside the fast range it
// is taken as D x ln(10)/20 instead, which the kernel's proof tests hold
// equal to the literal for every float of that range; outside it, and for
// non-finite D, the literal is called.
float LogAmplitude(float magnitude);
float LogAmplitudeLiteral(float magnitude);
float LogAmplitudeProduct(float magnitude);
bool InLogAmplitudeFastRange(float magnitude);

// dB magnitude / phase to complex form, bins 0..n/2, mirror written.
void FromMagnitudePhase(float* re, float* im, std::int32_t n);
// Forward transform, lower half (DC included) times +i, upper half times -i,
// inverse transform.
void QuadratureRotate(float* x, float* y, std::int32_t n);

// Piecewise-linear warp of one spectrum moving bin 640000/rate by shiftBins.
// A breakpoint at 0 or below leaves the spectrum as it is.
void WarpSpectrum(float* spectrum, float* scratch, std::int32_t shiftBins, std::int32_t rate);

// Raises the magnitude of bins 1..63 by the loss of a two-tap interpolation
// with the given weight (the same for w and 1 - w) and makes the response
// minimum phase again; on return scr holds a copy of it. A bin of exactly zero
// power is taken as kFloorDb.
void CompensateInterpolation(float* response, float weight, float* scr, float* tmp);

}  // namespace pavisto

#endif
