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
  std::size_t points = 0;      // mirrored pairs fitted
  std::size_t directions = 0;  // directions they lie at; the residuals are taken per direction
  // Where set (FitItdSphericalHarmonics), the ITD is instead the difference
  // of a spherical-harmonic fit of the left ear's excess delay at a and at -a.
  int shOrder = -1;
  std::vector<double> shCoefficients;
};

std::vector<double> ItdBasis(double azimuthDeg, double elevationDeg);
double ItdAt(const ItdFit& fit, double azimuth, double elevation);

// Measured ITD (far minus near excess delay) at every direction off the
// median plane whose mirror image was measured too, and the fit through them.
// A file may hold several responses at a position (both ears' views, as the
// import combines them): every pair is fitted, and the residual of a
// direction is the fit minus the mean of its pairs, so that it measures the
// fit and not the difference between the ears. measuredAt90 is that mean at
// (90, 0), or 0 where it was not measured.
// regularisation above 0 adds a Tikhonov penalty on the higher terms, for
// files whose directions leave the fit free in places.
ItdFit FitItd(const SofaFile& kemar, double& measuredAt90, double regularisation = 0.0);

// The left ear's excess delay of every response (both ears' views) fitted by
// real spherical harmonics of the order ShFit gives for `directions`, with
// the same Tikhonov penalty: unlike the basis above it needs no mirrored
// pairs, and its order follows the measurements. On success fit carries it,
// with its residuals (at the directions of the mirrored pairs) in shRms and
// shMax; the basis fit's own figures stay.
bool FitItdSphericalHarmonics(const SofaFile& both, std::size_t directions, ItdFit& fit, double& shRms, double& shMax);

}  // namespace importer

#endif
