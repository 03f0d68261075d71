// The spectral kernel: plain routines on 128-point spectra, in place on
// buffers owned by the caller. They allocate nothing, keep no state, check
// nothing and report nothing; the buffers passed to one call are distinct.
// Numeric rules: dsp/numeric.h.
//
// Spectrum convention: bin k is k/128 of the rate; complex form = real and
// imaginary buffers; magnitude/phase form = 10 log10 power (dB) in the first
// buffer, atan2 phase in the second; bins 65..127 mirror 63..1.
#ifndef PAVISTO_DSP_SPECTRAL_KERNEL_H
#define PAVISTO_DSP_SPECTRAL_KERNEL_H

#include <cstdint>

namespace pavisto {

inline constexpr std::int32_t kSpectrumLength = 128;

// base multiplied exponent times into 1; exponent <= 0 gives 1.
std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent);

// In-place radix-2 transform of n points (power of two, 2..32768; any other
// n returns without touching the arrays). sign -1 forward, unscaled; sign +1
// inverse, divided by n. Twiddle step rounded to float32 once per stage, the
// running twiddle and the butterfly products carried in double.
void Fft(float* re, float* im, std::int32_t n, std::int32_t sign);

// Complex form to dB magnitude / phase, bins 0..n/2, mirror written. A bin of
// exactly (0, 0) becomes -100 dB, phase 0.
void ToMagnitudePhase(float* re, float* im, std::int32_t n);
// dB magnitude / phase to complex form, bins 0..n/2, mirror written.
void FromMagnitudePhase(float* re, float* im, std::int32_t n);
// Forward transform, lower half (DC included) times +i, upper half times -i,
// inverse transform.
void QuadratureRotate(float* x, float* y, std::int32_t n);
// Mirrored dB magnitude in buf to its minimum-phase impulse response in buf
// (and in scr); tmp and scr are work buffers.
void MinimumPhase(float* buf, float* tmp, float* scr);

// Output bin i takes old bin trunc(i x factor), at most 64. Bin 0 untouched.
void ScaleFrequencies(float* spectrum, float factor, float* scratch);
// Moves the 5 kHz breakpoint of both spectra by shiftHz (whole bins only).
void ShiftBand(float* nearEar, float* farEar, float* scratch, std::int32_t shiftHz,
               std::int32_t rate);
// Piecewise-linear warp of one spectrum moving bin 640000/rate by shiftBins.
// A breakpoint at 0 or below leaves the spectrum as it is.
void WarpSpectrum(float* spectrum, float* scratch, std::int32_t shiftBins, std::int32_t rate);
// Every bin's distance from bin 0 scaled by factor, both spectra.
void ScaleDepth(float* nearEar, float* farEar, float factor);
// Caps every bin of both spectra at the rate's ceiling.
void ApplyCeiling(float* nearEar, float* farEar, std::int32_t rate);

// Splits delay (samples at rate, not negative) into the returned integer and
// a fractional two-tap interpolation in both responses, each compensated
// first, cut to n taps (samples n..127 zero). Limits the result to 32 at
// 44100 Hz and 16 at 22050 Hz; the weights are not limited.
std::int32_t SplitInterauralDelay(float* nearEar, float* farEar, float delay, std::int32_t n,
                                  std::int32_t rate, float* scr, float* tmp);
// Raises the magnitude of bins 1..63 by the loss of a two-tap interpolation
// with the given weight (the same for w and 1 - w) and makes the response
// minimum phase again; on return scr holds a copy of it. A bin of exactly zero
// power is taken as -100 dB.
void CompensateInterpolation(float* response, float weight, float* scr, float* tmp);

}  // namespace pavisto

#endif
