// Set 1 spectra.
#include "alternate_set.h"

#include <algorithm>
#include <array>

namespace importer {

constexpr double kCrossLowHz = 8000.0;
constexpr double kCrossHighHz = 10000.0;
// Above this the deviation of each record is held at its value here: higher
// up both measurements approach the converters' roll-off, and their
// difference is noise that makes the top bins swing by tens of dB.
constexpr double kDeviationHoldHz = 18000.0;

// Common correction of set 1 below 8 kHz, dB at knots in Hz, linear between.
double Set1Correction(double hz) {
  static constexpr std::array<std::array<double, 2>, 12> knots = {{
      {0.0, -11.0}, {345.0, -9.0}, {700.0, -7.6}, {1200.0, -6.6}, {1700.0, -5.7}, {2400.0, 0.0},
      {2800.0, 0.0}, {3800.0, 3.0}, {5000.0, 5.4}, {6200.0, 3.0}, {7600.0, -5.6}, {7900.0, -6.3}}};
  if (hz >= knots.back()[0]) return knots.back()[1];
  std::size_t i = 1;
  while (knots[i][0] < hz) ++i;
  const double w = (hz - knots[i - 1][0]) / (knots[i][0] - knots[i - 1][0]);
  return (1.0 - w) * knots[i - 1][1] + w * knots[i][1];
}

// Weight of the pinna deviation: 0 below 8 kHz, raised cosine to 1 at 10 kHz.
double CrossfadeWeight(double hz) {
  if (hz <= kCrossLowHz) return 0.0;
  if (hz >= kCrossHighHz) return 1.0;
  return 0.5 - 0.5 * Cos(kPi * (hz - kCrossLowHz) / (kCrossHighHz - kCrossLowHz));
}

// How far set 1 lies below the measured large-minus-normal pinna deviation:
// 7.5 dB up to 15 kHz, easing to 5 dB at 16 kHz, where the measured large
// pinna already lies far below the normal one. With both files equalised
// alike this puts the mean of every 128-point bin above 8 kHz 6.5 to 17 dB
// below set 0.
double Set1Drop(double hz) {
  if (hz <= 15000.0) return 7.5;
  if (hz >= 16000.0) return 5.0;
  return 7.5 - 2.5 * (hz - 15000.0) / 1000.0;
}

Spectrum Set1Spectrum(const Spectrum& normal, const Spectrum& large) {
  Spectrum out{};
  const std::size_t hold = static_cast<std::size_t>(kDeviationHoldHz / kBinHz);
  for (std::size_t k = 0; k < kBins; ++k) {
    const double hz = static_cast<double>(k) * kBinHz;
    const double w = CrossfadeWeight(hz);
    const std::size_t d = std::min(k, hold);
    out[k] = normal[k] + (1.0 - w) * Set1Correction(hz) + w * (large[d] - normal[d] - Set1Drop(hz));
  }
  return out;
}

}  // namespace importer
