// A regularised spherical-harmonic representation of spectra over the
// sphere, fitted to every measurement of a file: what a sparse or irregular
// file gives between its measurements.
#ifndef PAVISTO_SOFA_SH_FIT_H
#define PAVISTO_SOFA_SH_FIT_H

#include <cstddef>
#include <vector>

#include "spectra.h"

namespace importer {

struct ShPoint {
  double azimuth = 0.0, elevation = 0.0;  // degrees
  Spectrum db{};                         // the value to fit, per bin
};

class ShFit {
 public:
  // The order from the number of distinct directions d (the largest N with
  // (N + 1)^2 <= d / 2, at most kMostOrder): twice as many directions as
  // coefficients, so that gaps between them are bridged, not fitted to.
  static constexpr int kMostOrder = 10;
  static int OrderFor(std::size_t directions);

  // Least squares with a Tikhonov penalty growing as n (n + 1) with the
  // degree n, so that the fit stays smooth where the measurements leave it
  // free. False when there are too few points for order 1.
  bool Fit(const std::vector<ShPoint>& points, std::size_t directions);
  Spectrum At(double azimuth, double elevation) const;
  int Order() const { return order_; }

 private:
  int order_ = -1;
  std::vector<Spectrum> coefficients_;  // one spectrum per basis function
};

// The real orthonormal spherical harmonics up to order n at a direction,
// (n + 1)^2 of them, degree by degree (m = 0, then cos and sin of m = 1..n).
std::vector<double> ShBasis(int order, double azimuth, double elevation);

}  // namespace importer

#endif
