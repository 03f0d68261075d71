// A regularised spherical-harmonic fit of spectra.
#include "sh_fit.h"

#include <algorithm>
#include <cmath>

#include "plain_math.h"

namespace importer {

std::vector<double> ShBasis(int order, double azimuth, double elevation) {
  const double a = Radians(azimuth), e = Radians(elevation);
  const double x = Cos(e) * Cos(a), y = Cos(e) * Sin(a), z = Sin(e);
  const auto count = static_cast<std::size_t>((order + 1) * (order + 1));
  std::vector<double> basis(count, 0.0);
  // P_n^m(z) / rho^m by the usual recurrences, times the real and imaginary
  // parts of (x + i y)^m = rho^m e^(i m phi): no division by rho at the poles.
  double re = 1.0, im = 0.0;  // (x + i y)^m
  double pmm = 1.0;           // P_m^m / rho^m = (-1)^m (2m - 1)!!
  for (int m = 0; m <= order; ++m) {
    if (m > 0) {
      const double r = re * x - im * y;
      im = re * y + im * x;
      re = r;
      pmm *= -static_cast<double>(2 * m - 1);
    }
    double previous = 0.0, current = pmm;
    for (int n = m; n <= order; ++n) {
      if (n == m + 1) {
        previous = current;
        current = z * static_cast<double>(2 * m + 1) * pmm;
      } else if (n > m + 1) {
        const double next = (static_cast<double>(2 * n - 1) * z * current - static_cast<double>(n + m - 1) * previous) /
                            static_cast<double>(n - m);
        previous = current;
        current = next;
      }
      // Orthonormal: sqrt((2n + 1) / (4 pi) (n - m)! / (n + m)!), times sqrt 2 for m > 0.
      double ratio = 1.0;
      for (int k = n - m + 1; k <= n + m; ++k) ratio /= static_cast<double>(k);
      const double norm = std::sqrt(static_cast<double>(2 * n + 1) / (4.0 * kPi) * ratio) * (m > 0 ? std::sqrt(2.0) : 1.0);
      const auto base = static_cast<std::size_t>(n * n);
      if (m == 0) {
        basis[base] = norm * current;
      } else {
        basis[base + static_cast<std::size_t>(2 * m - 1)] = norm * current * re;
        basis[base + static_cast<std::size_t>(2 * m)] = norm * current * im;
      }
    }
  }
  return basis;
}

int ShFit::OrderFor(std::size_t directions) {
  int n = 0;
  while (n < kMostOrder && static_cast<std::size_t>((n + 2) * (n + 2)) * 2 <= directions) ++n;
  return n;
}

bool ShFit::Fit(const std::vector<ShPoint>& points, std::size_t directions) {
  order_ = OrderFor(directions);
  if (order_ < 1 || points.empty()) {
    order_ = -1;
    return false;
  }
  const auto count = static_cast<std::size_t>((order_ + 1) * (order_ + 1));
  // The normal equations, with every bin's right-hand side at once.
  std::vector<std::vector<double>> a(count, std::vector<double>(count, 0.0));
  std::vector<Spectrum> b(count, Spectrum{});
  for (const ShPoint& p : points) {
    const std::vector<double> y = ShBasis(order_, p.azimuth, p.elevation);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < count; ++j) a[i][j] += y[i] * y[j];
      for (std::size_t k = 0; k < kBins; ++k) b[i][k] += y[i] * p.db[k];
    }
  }
  // Tikhonov: on an even spread the normal matrix is about points / (4 pi)
  // times the identity; the penalty reaches a tenth of that at the top degree.
  const double scale = static_cast<double>(points.size()) / (4.0 * kPi);
  const double top = static_cast<double>(order_ * (order_ + 1));
  for (int n = 1; n <= order_; ++n) {
    const double penalty = 0.1 * scale * static_cast<double>(n * (n + 1)) / top;
    for (auto i = static_cast<std::size_t>(n * n); i < static_cast<std::size_t>((n + 1) * (n + 1)); ++i) a[i][i] += penalty;
  }
  // Gaussian elimination with partial pivoting.
  for (std::size_t col = 0; col < count; ++col) {
    std::size_t pivot = col;
    for (std::size_t i = col + 1; i < count; ++i) {
      if (std::fabs(a[i][col]) > std::fabs(a[pivot][col])) pivot = i;
    }
    std::swap(a[col], a[pivot]);
    std::swap(b[col], b[pivot]);
    if (!(std::fabs(a[col][col]) > 1e-12)) {
      order_ = -1;
      return false;
    }
    for (std::size_t i = col + 1; i < count; ++i) {
      const double f = a[i][col] / a[col][col];
      for (std::size_t j = col; j < count; ++j) a[i][j] -= f * a[col][j];
      for (std::size_t k = 0; k < kBins; ++k) b[i][k] -= f * b[col][k];
    }
  }
  coefficients_.assign(count, Spectrum{});
  for (std::size_t i = count; i-- > 0;) {
    Spectrum s = b[i];
    for (std::size_t j = i + 1; j < count; ++j) {
      for (std::size_t k = 0; k < kBins; ++k) s[k] -= a[i][j] * coefficients_[j][k];
    }
    for (std::size_t k = 0; k < kBins; ++k) coefficients_[i][k] = s[k] / a[i][i];
  }
  return true;
}

Spectrum ShFit::At(double azimuth, double elevation) const {
  Spectrum out{};
  const std::vector<double> y = ShBasis(order_, azimuth, elevation);
  for (std::size_t i = 0; i < coefficients_.size(); ++i) {
    for (std::size_t k = 0; k < kBins; ++k) out[k] += y[i] * coefficients_[i][k];
  }
  return out;
}

}  // namespace importer
