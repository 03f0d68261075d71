// The interaural time difference.
#include "itd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "spectra.h"

namespace importer {

namespace {

// The ITD is measured on a finer frequency grid than the spectra, so that the
// mean group delay over the band is close to the slope of the unwrapped phase.
constexpr std::size_t kDelayFftSize = 4096;

const Fft& FftDelay() {
  static const Fft fft(kDelayFftSize);
  return fft;
}

// Group delay in samples per bin, Re(DFT(n h[n]) / DFT(h)), for bins lo..hi.
std::vector<double> GroupDelay(const std::vector<double>& ir, std::size_t lo, std::size_t hi) {
  const std::size_t n = kDelayFftSize;
  std::vector<double> re(n, 0.0), im(n, 0.0), nre(n, 0.0), nim(n, 0.0);
  for (std::size_t i = 0; i < ir.size() && i < n; ++i) {
    re[i] = ir[i];
    nre[i] = static_cast<double>(i) * ir[i];
  }
  FftDelay().Transform(re.data(), im.data(), -1);
  FftDelay().Transform(nre.data(), nim.data(), -1);
  std::vector<double> tau;
  for (std::size_t k = lo; k <= hi; ++k) {
    const double d = re[k] * re[k] + im[k] * im[k] + kFloorPower;
    tau.push_back((nre[k] * re[k] + nim[k] * im[k]) / d);
  }
  return tau;
}

// Minimum-phase counterpart of a response on the fine grid (folded cepstrum).
std::vector<double> MinimumPhaseFine(const std::vector<double>& ir) {
  const std::size_t n = kDelayFftSize;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  for (std::size_t i = 0; i < ir.size(); ++i) re[i] = ir[i];
  FftDelay().Transform(re.data(), im.data(), -1);
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = 0.5 * Log(re[k] * re[k] + im[k] * im[k] + kFloorPower);
    im[k] = 0.0;
  }
  FftDelay().Transform(re.data(), im.data(), 1);
  for (std::size_t i = 1; i < n / 2; ++i) re[i] *= 2.0;
  for (std::size_t i = n / 2 + 1; i < n; ++i) re[i] = 0.0;
  std::fill(im.begin(), im.end(), 0.0);
  FftDelay().Transform(re.data(), im.data(), -1);
  for (std::size_t k = 0; k < n; ++k) {
    const double magnitude = Exp(re[k]);
    double s = 0.0, c = 0.0;
    SinCos(im[k], s, c);
    re[k] = magnitude * c;
    im[k] = magnitude * s;
  }
  FftDelay().Transform(re.data(), im.data(), 1);
  return re;
}


}  // namespace

// Mean excess-phase group delay over 0.3..1.5 kHz: total minus minimum-phase.
double ExcessDelay(const std::vector<double>& ir) {
  const std::size_t lo = (300 * kDelayFftSize + 44099) / 44100;  // first bin at or above 300 Hz
  const std::size_t hi = 1500 * kDelayFftSize / 44100;           // last bin at or below 1500 Hz
  const std::vector<double> total = GroupDelay(ir, lo, hi);
  const std::vector<double> minimum = GroupDelay(MinimumPhaseFine(ir), lo, hi);
  double sum = 0.0;
  for (std::size_t k = 0; k < total.size(); ++k) sum += total[k] - minimum[k];
  return sum / static_cast<double>(total.size());
}

double MeanGroupDelay(const std::vector<double>& ir) {
  const std::size_t lo = (300 * kDelayFftSize + 44099) / 44100;
  const std::size_t hi = 1500 * kDelayFftSize / 44100;
  const std::vector<double> total = GroupDelay(ir, lo, hi);
  double sum = 0.0;
  for (double v : total) sum += v;
  return sum / static_cast<double>(total.size());
}

namespace {
constexpr double kPeakWeight = 3.0;  // azimuth 75..110, elevation -10..20
bool InPeakRegion(double azimuth, double elevation) {
  return azimuth >= 75.0 && azimuth <= 110.0 && elevation >= -10.0 && elevation <= 20.0;
}
}  // namespace

std::vector<double> ItdBasis(double azimuthDeg, double elevationDeg) {
  const double a = Radians(azimuthDeg);
  const double e = Radians(elevationDeg);
  const double x = Sin(e);
  const double front = Sin(a) * Cos(e);
  std::array<double, kItdElevationOrder + 1> chebyshev{};
  chebyshev[0] = 1.0;
  if (kItdElevationOrder >= 1) chebyshev[1] = x;
  for (std::size_t l = 2; l <= static_cast<std::size_t>(kItdElevationOrder); ++l) chebyshev[l] = 2.0 * x * chebyshev[l - 1] - chebyshev[l - 2];
  std::vector<double> basis;
  for (int k = 0; k <= kItdAzimuthOrder; ++k) {
    const double ck = Cos(k * a);
    for (std::size_t l = 0; l <= static_cast<std::size_t>(kItdElevationOrder); ++l) basis.push_back(front * ck * chebyshev[l]);
  }
  return basis;
}

double ItdAt(const ItdFit& fit, double azimuth, double elevation) {
  const std::vector<double> basis = ItdBasis(azimuth, elevation);
  double sum = 0.0;
  for (std::size_t j = 0; j < basis.size(); ++j) sum += fit.coefficients[j] * basis[j];
  return sum;
}

// Solves the normal equations by Gaussian elimination with partial pivoting.
std::vector<double> SolveLeastSquares(const std::vector<std::vector<double>>& rows, const std::vector<double>& y) {
  const std::size_t n = rows.front().size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) a[i][j] += rows[r][i] * rows[r][j];
      a[i][n] += rows[r][i] * y[r];
    }
  }
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t i = col + 1; i < n; ++i) {
      if (std::fabs(a[i][col]) > std::fabs(a[pivot][col])) pivot = i;
    }
    std::swap(a[col], a[pivot]);
    for (std::size_t i = col + 1; i < n; ++i) {
      const double f = a[i][col] / a[col][col];
      for (std::size_t j = col; j <= n; ++j) a[i][j] -= f * a[col][j];
    }
  }
  std::vector<double> c(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double s = a[i][n];
    for (std::size_t j = i + 1; j < n; ++j) s -= a[i][j] * c[j];
    c[i] = s / a[i][i];
  }
  return c;
}

// Measured ITD (far minus near excess delay) at every KEMAR direction off the
// median plane whose mirror image was measured too, and the fit through them.
ItdFit FitItd(const SofaFile& kemar, double& measuredAt90) {
  std::vector<double> excess;
  for (const auto& ir : kemar.left) excess.push_back(ExcessDelay(ir));
  std::vector<std::vector<double>> rows;
  std::vector<double> values, weights;
  std::vector<bool> peak;
  measuredAt90 = 0.0;
  for (std::size_t m = 0; m < excess.size(); ++m) {
    const double a = kemar.azimuth[m];  // source on the right: the left ear is the far ear
    if (a < 1e-6 || a > 180.0 - 1e-6) continue;
    for (std::size_t j = 0; j < excess.size(); ++j) {
      if (std::fabs(kemar.elevation[j] - kemar.elevation[m]) < 1e-3 &&
          std::fabs(kemar.azimuth[j] - (360.0 - a)) < 1e-3) {
        const double itd = excess[m] - excess[j];  // far minus near
        // The peak region weighs more: the largest delays are the ones a
        // listener hears most clearly, and an unweighted fit runs low there.
        const double w = InPeakRegion(a, kemar.elevation[m]) ? kPeakWeight : 1.0;
        std::vector<double> row = ItdBasis(a, kemar.elevation[m]);
        for (double& v : row) v *= w;
        rows.push_back(std::move(row));
        values.push_back(w * itd);
        weights.push_back(w);
        peak.push_back(InPeakRegion(a, kemar.elevation[m]));
        if (std::fabs(a - 90.0) < 1e-3 && std::fabs(kemar.elevation[m]) < 1e-3) measuredAt90 = itd;
      }
    }
  }
  ItdFit fit;
  // Fewer mirrored pairs than basis functions cannot be fitted: no
  // coefficients, and the caller refuses the set by its point count.
  if (rows.size() < ItdBasis(0.0, 0.0).size()) {
    fit.points = rows.size();
    return fit;
  }
  fit.coefficients = SolveLeastSquares(rows, values);
  double sum = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double v = 0.0;
    for (std::size_t j = 0; j < rows[r].size(); ++j) v += fit.coefficients[j] * rows[r][j];
    const double residual = (v - values[r]) / weights[r];
    sum += residual * residual;
    fit.maxResidual = std::max(fit.maxResidual, std::fabs(residual));
    if (peak[r] && std::fabs(residual) > std::fabs(fit.peakResidual)) fit.peakResidual = residual;
  }
  fit.points = rows.size();
  fit.rmsResidual = std::sqrt(sum / static_cast<double>(rows.size()));
  return fit;
}

}  // namespace importer
