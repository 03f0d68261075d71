// Spectra of the importer: 512-point dB magnitudes at 44.1 kHz, and the
// 128-point power spectra the designer works on.
#ifndef PAVISTO_TOOLS_IMPORTER_SPECTRA_H
#define PAVISTO_TOOLS_IMPORTER_SPECTRA_H

#include <array>
#include <cstddef>
#include <vector>
#include "data/hrir_data.h"
#include "plain_math.h"

namespace importer {

inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;
inline constexpr double kRate = 44100.0;
inline constexpr double kBinHz = kRate / static_cast<double>(kFftSize);
inline constexpr std::size_t kLowHoldBin = 4;   // 344 Hz: responses held flat below
inline constexpr double kFloorPower = 1e-20;    // keeps the logarithm finite
inline constexpr std::size_t kHrirLength = static_cast<std::size_t>(pavisto::kHrirLength);

using Spectrum = std::array<double, kBins>;  // 20 log10 |H| per bin, 512-point
using Response = std::array<double, kHrirLength>;
using Spectrum128 = std::array<double, 65>;  // 10 log10 power per bin, 128-point

const Fft& Fft512();
const Fft& Fft128();

// Azimuth in degrees wrapped to 0..360.
double WrapAzimuth(double azimuth);

// dB magnitude of a response zero-padded to 512 points.
Spectrum MagnitudeDb(const std::vector<double>& ir);

// Fractional-octave smoothing (rectangular, 1/fraction octave wide) of values per bin.
Spectrum SmoothOctave(const Spectrum& values, double fraction);

// Holds the bins below 344 Hz at the value of the 344 Hz bin.
void HoldLowBand(Spectrum& db);

// Power spectrum in dB of 100 samples zero-padded to 128 points, bins 0..64:
// the spectra the designer works on.
Spectrum128 PowerSpectrum128(const double* samples);

}  // namespace importer

#endif
