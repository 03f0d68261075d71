// The interaural time difference: measured excess delay and its smooth fit.
#ifndef PAVISTO_TOOLS_IMPORTER_ITD_H
#define PAVISTO_TOOLS_IMPORTER_ITD_H

#include <cstddef>
#include <vector>
#include "sofa_input.h"

namespace importer {

inline constexpr int kItdAzimuthOrder = 8;    // k = 0..8
inline constexpr int kItdElevationOrder = 3;  // l = 0..3: a higher degree in sin(e) overshoots below -40

// Mean excess-phase group delay over 0.3..1.5 kHz: total minus minimum-phase.
double ExcessDelay(const std::vector<double>& ir);

// Mean group delay over 0.3..1.5 kHz, in samples.
double MeanGroupDelay(const std::vector<double>& ir);

struct ItdFit {
  std::vector<double> coefficients;
  double rmsResidual = 0.0;
  double maxResidual = 0.0;
  double peakResidual = 0.0;  // fit minus measurement, largest at azimuth 75..110, elevation -10..20
  std::size_t points = 0;
};

std::vector<double> ItdBasis(double azimuthDeg, double elevationDeg);
double ItdAt(const ItdFit& fit, double azimuth, double elevation);

// Measured ITD (far minus near excess delay) at every KEMAR direction off the
// median plane whose mirror image was measured too, and the fit through them.
ItdFit FitItd(const SofaFile& kemar, double& measuredAt90);

}  // namespace importer

#endif
