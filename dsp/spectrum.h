// The spectra the kernel works on, and their constants.
//
// Bin k is k/128 of the rate; complex form = real and imaginary buffers;
// magnitude/phase form = 10 log10 power (dB) in the first buffer, atan2 phase
// in the second; bins 65..127 mirror 63..1.
#ifndef PAVISTO_DSP_SPECTRUM_H
#define PAVISTO_DSP_SPECTRUM_H

#include <cstdint>

namespace pavisto {

// Points of every spectrum and work buffer.
inline constexpr std::int32_t kSpectrumLength = 128;
// The Nyquist bin, the last one that is not a mirror.
inline constexpr std::int32_t kNyquistBin = kSpectrumLength / 2;
// The level, in dB, of a bin of exactly zero power.
inline constexpr double kFloorDb = -100.0;

}  // namespace pavisto

#endif
