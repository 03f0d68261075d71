// The spectral kernel: plain routines on 128-point spectra, in place on
// buffers owned by the caller. They allocate nothing, keep no state, check
// nothing and report nothing; the buffers passed to one call are distinct.
// Numeric rules: dsp/numeric.h; spectrum convention: dsp/spectrum.h.
#ifndef PAVISTO_DSP_SPECTRAL_KERNEL_H
#define PAVISTO_DSP_SPECTRAL_KERNEL_H

#include <cstdint>

#include "dsp/spectrum.h"

namespace pavisto {

// In-place radix-2 transform of n points (power of two, 2..32768; any other
// n returns without touching the arrays). sign -1 forward, unscaled; sign +1
// inverse, divided by n. Twiddle step rounded to float32 once per stage, the
// running twiddle and the butterfly products carried in double.
void Fft(float* re, float* im, std::int32_t n, std::int32_t sign);

// Complex form to dB magnitude / phase, bins 0..n/2, mirror written. A bin of
// exactly (0, 0) becomes kFloorDb, phase 0.
void ToMagnitudePhase(float* re, float* im, std::int32_t n);
// The magnitudes of ToMagnitudePhase alone, into re (mirror written), where
// the phases are never read; im is not changed.
void ToMagnitude(float* re, std::int32_t n, const float* im);
// Mirrored dB magnitude in buf to its minimum-phase impulse response in buf
// (and in scr); tmp and scr are work buffers.
void MinimumPhase(float* buf, float* tmp, float* scr);

// Output bin i takes old bin trunc(i x factor), at most kNyquistBin. Bin 0
// untouched.
void ScaleFrequencies(float* spectrum, float factor, float* scratch);
// Moves the 5 kHz breakpoint of both spectra by shiftHz (whole bins only).
void ShiftBand(float* nearEar, float* farEar, float* scratch, std::int32_t shiftHz,
               std::int32_t rate);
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

}  // namespace pavisto

#endif
