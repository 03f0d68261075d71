// Set 1: set 0 with a common correction below 8 kHz and the measured
// large-pinna deviation above.
#ifndef PAVISTO_TOOLS_IMPORTER_ALTERNATE_SET_H
#define PAVISTO_TOOLS_IMPORTER_ALTERNATE_SET_H

#include "spectra.h"

namespace importer {

// Common correction of set 1 below 8 kHz, dB at knots in Hz, linear between.
double Set1Correction(double hz);

// Weight of the pinna deviation: 0 below 8 kHz, raised cosine to 1 at 10 kHz.
double CrossfadeWeight(double hz);

// How far set 1 lies below the measured pinna deviation, dB, above 8 kHz.
double Set1Drop(double hz);

// Set 1's spectrum of one ear from the normal- and large-pinna spectra (both
// equalised with the normal pinna's diffuse field).
Spectrum Set1Spectrum(const Spectrum& normal, const Spectrum& large);

}  // namespace importer

#endif
