// Fidelity of built-in responses (or of filters designed from them) to the
// measurement, at the grid directions that coincide with measured ones.
#ifndef PAVISTO_TOOLS_IMPORTER_FIDELITY_H
#define PAVISTO_TOOLS_IMPORTER_FIDELITY_H

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "equalisation.h"
#include "sofa_input.h"

namespace importer {

// One direction's pair at 44.1 kHz: responses and the delay of each ear in samples.
struct EarPair {
  std::vector<double> farEar, nearEar;
  double farDelay = 0.0, nearDelay = 0.0;
};
// Fills the pair of grid direction (azimuth 0..180, elevation); false when it has none.
using PairSource = std::function<bool(int azimuth, int elevation, EarPair& pair)>;

inline constexpr std::size_t kIldBands = 8;  // octaves at 125 Hz .. 16 kHz
inline constexpr std::array<double, kIldBands> kIldCentres = {125, 250, 500, 1000, 2000, 4000, 8000, 16000};

struct Fidelity {
  std::size_t directions = 0;
  // Log-spectral distance, 1/3-octave bands 200 Hz-16 kHz, both ears, after one
  // common level offset (offsetDb) for all of them.
  double offsetDb = 0.0;
  double lsdMedian = 0.0, lsdP95 = 0.0, lsdMax = 0.0;
  // Interaural level difference (near minus far) per octave band: error
  // against the measurement, mean of the magnitude and largest magnitude.
  std::array<double, kIldBands> ildMeanError{}, ildMaxError{};
  double ildLowMeasured90 = 0.0, ildLow90 = 0.0;  // 20-200 Hz at (90, 0)
  // ITD: mean group delay 0.3-1.5 kHz plus the ear's delay, far minus near,
  // the same estimator on the measurement and on the pair.
  double itdRmsError = 0.0, itdMaxError = 0.0;
  int itdMaxAzimuth = 0, itdMaxElevation = 0;
  double itdPeakError = 0.0;  // largest error at azimuth 75..105, elevation 0
  double itdMeasured90 = 0.0, itd90 = 0.0;
};

// measured must be the normal-pinna set that set 0 was made from, eq its equalisation.
// With otherEar (the right ears, mirrored to the left ear's view, as the
// import combines them), the measured ITD is the mean of both ears' views:
// the left ear at a minus at -a, and the right ear at -a minus at a; the
// spectra stay the left ear's.
Fidelity MeasureFidelity(const SofaFile& measured, const Equalisation& eq, const PairSource& source,
                         const SofaFile* otherEar = nullptr);
std::string FidelityText(const Fidelity& f, const char* what);

// Loudness of pink noise (20 Hz-20 kHz) through the pairs, power mean over both
// ears and the sphere (solid-angle weights), in dB relative to the noise.
double PinkLoudnessDb(const PairSource& source);

}  // namespace importer

#endif
