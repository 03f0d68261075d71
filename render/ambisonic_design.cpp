// Binaural Ambisonic decoder design: per frequency a regularised,
// solid-angle-weighted least-squares fit of the responses by the spherical
// harmonics, magnitude-only above the transition with the phase carried from
// the previous frequency, then the diffuse-field covariance correction, then
// back to taps.
#include "ambisonic_design.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <numbers>

#include "ambisonic_math.h"

namespace pavisto::render {

namespace {

using Complex = std::complex<double>;
constexpr double kRadians = std::numbers::pi / 180.0;

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// In-place Cholesky factor (lower) of the symmetric positive definite n x n
// matrix a; false when it is not positive definite.
bool Cholesky(double* a, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / d;
    }
  }
  return true;
}

// Solves L L^T x = b in place with the factor from Cholesky.
void CholeskySolve(const double* l, int n, double* b) {
  for (int i = 0; i < n; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k) s -= l[i * n + k] * b[k];
    b[i] = s / l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < n; ++k) s -= l[k * n + i] * b[k];
    b[i] = s / l[i * n + i];
  }
}

struct Matrix2 {
  Complex a[2][2];
};

Matrix2 Multiply(const Matrix2& x, const Matrix2& y) {
  Matrix2 r{};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.a[i][j] = x.a[i][0] * y.a[0][j] + x.a[i][1] * y.a[1][j];
  }
  return r;
}

Matrix2 Adjoint(const Matrix2& x) {
  Matrix2 r{};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.a[i][j] = std::conj(x.a[j][i]);
  }
  return r;
}

// Upper factor X of the Hermitian positive definite c (c = X^H X); false
// when c is not safely positive definite.
bool Cholesky2(const Matrix2& c, Matrix2& x) {
  const double c00 = c.a[0][0].real();
  const double c11 = c.a[1][1].real();
  if (!(c00 > 0.0) || !(c11 > 0.0)) return false;
  const double x00 = std::sqrt(c00);
  const Complex x01 = c.a[0][1] / x00;
  const double rest = c11 - std::norm(x01);
  if (!(rest > 1e-9 * c11)) return false;
  x = Matrix2{};
  x.a[0][0] = x00;
  x.a[0][1] = x01;
  x.a[1][1] = std::sqrt(rest);
  return true;
}

Matrix2 InverseUpper(const Matrix2& x) {
  Matrix2 r{};
  r.a[0][0] = 1.0 / x.a[0][0];
  r.a[1][1] = 1.0 / x.a[1][1];
  r.a[0][1] = -x.a[0][1] / (x.a[0][0] * x.a[1][1]);
  return r;
}

// Unitary polar factor b (b^H b)^(-1/2) of a non-singular 2 x 2 matrix.
bool PolarFactor(const Matrix2& b, Matrix2& out) {
  const Matrix2 m = Multiply(Adjoint(b), b);
  const double det = (m.a[0][0] * m.a[1][1] - m.a[0][1] * m.a[1][0]).real();
  const double trace = (m.a[0][0] + m.a[1][1]).real();
  if (!(det > 1e-12 * trace * trace)) return false;
  // sqrt(m) = (m + sqrt(det) I) / sqrt(trace + 2 sqrt(det)); its inverse.
  const double s = std::sqrt(det);
  const double t = std::sqrt(trace + 2.0 * s);
  Matrix2 root = m;
  root.a[0][0] += s;
  root.a[1][1] += s;
  for (auto& row : root.a) {
    for (Complex& v : row) v /= t;
  }
  const Complex rdet = root.a[0][0] * root.a[1][1] - root.a[0][1] * root.a[1][0];
  Matrix2 inv{};
  inv.a[0][0] = root.a[1][1] / rdet;
  inv.a[1][1] = root.a[0][0] / rdet;
  inv.a[0][1] = -root.a[0][1] / rdet;
  inv.a[1][0] = -root.a[1][0] / rdet;
  out = Multiply(b, inv);
  return true;
}

}  // namespace

bool RingWeights(const float* directions, int count, double* weights) {
  // Elevations folded into -90..90 and sorted; each distinct elevation is a
  // ring reaching halfway to its neighbours (to the pole at either end).
  auto elevations = Allocate<double>(static_cast<std::size_t>(count));
  auto sorted = Allocate<double>(static_cast<std::size_t>(count));
  if (!elevations || !sorted) return false;
  for (int i = 0; i < count; ++i) {
    double az = directions[2 * i], el = directions[2 * i + 1];
    const double x = std::cos(el * kRadians) * std::cos(az * kRadians);
    const double y = std::cos(el * kRadians) * std::sin(az * kRadians);
    const double z = std::sin(el * kRadians);
    // Rounded so that one ring's directions agree exactly.
    elevations[static_cast<std::size_t>(i)] =
        std::round(std::atan2(z, std::sqrt(x * x + y * y)) / kRadians * 1000.0) / 1000.0;
    sorted[static_cast<std::size_t>(i)] = elevations[static_cast<std::size_t>(i)];
  }
  double* begin = sorted.get();
  std::sort(begin, begin + count);
  const int rings = static_cast<int>(std::unique(begin, begin + count) - begin);
  auto members = Allocate<int>(static_cast<std::size_t>(rings));
  if (!members) return false;
  for (int i = 0; i < count; ++i) {
    const auto r = std::lower_bound(begin, begin + rings, elevations[static_cast<std::size_t>(i)]) - begin;
    ++members[static_cast<std::size_t>(r)];
  }
  for (int i = 0; i < count; ++i) {
    const int r = static_cast<int>(std::lower_bound(begin, begin + rings, elevations[static_cast<std::size_t>(i)]) - begin);
    const double lower = r == 0 ? -90.0 : 0.5 * (begin[r - 1] + begin[r]);
    const double upper = r == rings - 1 ? 90.0 : 0.5 * (begin[r] + begin[r + 1]);
    const double band = 0.5 * (std::sin(upper * kRadians) - std::sin(lower * kRadians));
    weights[i] = band / members[static_cast<std::size_t>(r)];
  }
  return true;
}

PAVISTO_HRESULT DesignAmbisonicDecoder(const PavistoHrirBlock& block, const PavistoAmbisonicSettings& settings,
                                       float* filters, const double* delays) {
  const int order = settings.order;
  const int channels = AmbisonicChannels(order);
  const int length = settings.length;
  const int points = 2 * length;  // the design's frequency grid
  const int bins = length + 1;    // 0 .. Nyquist
  const int q = block.count;
  const int taps = std::min(block.length, points);
  const auto Q = static_cast<std::size_t>(q);
  const auto M = static_cast<std::size_t>(channels);
  const auto K = static_cast<std::size_t>(bins);

  auto weights = Allocate<double>(Q);
  auto harmonics = Allocate<double>(Q * M);   // Y, direction-major
  auto projector = Allocate<double>(M * Q);   // (Y^T W Y + r I)^-1 Y^T W
  auto gram = Allocate<double>(M * M);        // Y^T W Y
  auto factor = Allocate<double>(M * M);
  auto spectra = Allocate<Complex>(Q * 2 * K);  // per direction and ear
  auto twiddle = Allocate<Complex>(static_cast<std::size_t>(points));
  auto decoder = Allocate<Complex>(K * 2 * M);  // per bin and ear
  auto target = Allocate<Complex>(Q);
  auto column = Allocate<double>(M);
  if (!weights || !harmonics || !projector || !gram || !factor || !spectra || !twiddle || !decoder || !target ||
      !column) {
    return PAVISTO_E_OUTOFMEMORY;
  }
  if (!RingWeights(block.directions, q, weights.get())) return PAVISTO_E_OUTOFMEMORY;

  for (std::size_t i = 0; i < Q; ++i) {
    const double az = -static_cast<double>(block.directions[2 * i]) * kRadians;  // counter-clockwise
    const double el = static_cast<double>(block.directions[2 * i + 1]) * kRadians;
    RealHarmonics(order, std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el),
                  harmonics.get() + i * M);
  }
  for (std::size_t a = 0; a < M; ++a) {
    for (std::size_t b = 0; b < M; ++b) {
      double s = 0.0;
      for (std::size_t i = 0; i < Q; ++i) s += harmonics[i * M + a] * weights[i] * harmonics[i * M + b];
      gram[a * M + b] = s;
    }
  }
  double trace = 0.0;
  for (std::size_t a = 0; a < M; ++a) trace += gram[a * M + a];
  std::copy(gram.get(), gram.get() + M * M, factor.get());
  for (std::size_t a = 0; a < M; ++a) factor[a * M + a] += 1e-4 * trace / channels;
  if (!Cholesky(factor.get(), channels)) return PAVISTO_E_INVALIDARG;
  for (std::size_t i = 0; i < Q; ++i) {
    for (std::size_t a = 0; a < M; ++a) column[a] = harmonics[i * M + a] * weights[i];
    CholeskySolve(factor.get(), channels, column.get());
    for (std::size_t a = 0; a < M; ++a) projector[a * Q + i] = column[a];
  }

  for (int t = 0; t < points; ++t) {
    twiddle[static_cast<std::size_t>(t)] = std::polar(1.0, -2.0 * std::numbers::pi * t / points);
  }
  for (std::size_t i = 0; i < Q; ++i) {
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const float* h = block.responses + (2 * i + ear) * static_cast<std::size_t>(block.length);
      Complex* out = spectra.get() + (i * 2 + ear) * K;
      for (int k = 0; k < bins; ++k) {
        Complex s = 0.0;
        for (int t = 0; t < taps; ++t) {
          s += static_cast<double>(h[t]) * twiddle[static_cast<std::size_t>((k * t) % points)];
        }
        if (delays != nullptr) s *= std::polar(1.0, -2.0 * std::numbers::pi * k * delays[2 * i + ear] / points);
        out[k] = s;
      }
    }
  }

  const double binHz = static_cast<double>(block.rate) / points;
  const bool magls = settings.method == PAVISTO_AMBISONIC_MAGLS;
  const int transitionBin =
      magls ? std::clamp(static_cast<int>(std::ceil(settings.transition / binHz)), 1, bins) : bins;
  for (int k = 0; k < bins; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    for (std::size_t ear = 0; ear < 2; ++ear) {
      Complex* d = decoder.get() + (kk * 2 + ear) * M;
      if (k < transitionBin) {
        for (std::size_t i = 0; i < Q; ++i) target[i] = spectra[(i * 2 + ear) * K + kk];
      } else {
        // Magnitude of the response, phase of the previous frequency's fit.
        const Complex* previous = decoder.get() + ((kk - 1) * 2 + ear) * M;
        for (std::size_t i = 0; i < Q; ++i) {
          Complex fit = 0.0;
          for (std::size_t a = 0; a < M; ++a) fit += harmonics[i * M + a] * previous[a];
          const double magnitude = std::abs(spectra[(i * 2 + ear) * K + kk]);
          target[i] = std::abs(fit) > 0.0 ? magnitude * fit / std::abs(fit) : Complex(magnitude, 0.0);
        }
      }
      for (std::size_t a = 0; a < M; ++a) {
        Complex s = 0.0;
        for (std::size_t i = 0; i < Q; ++i) s += projector[a * Q + i] * target[i];
        d[a] = s;
      }
    }
  }

  // max-rE above the transition, scaled to keep the diffuse-field energy.
  if (settings.maxRe != 0 && magls) {
    double plain = 0.0, weighted = 0.0;
    for (int n = 0; n <= order; ++n) {
      const double g = MaxReWeight(order, n);
      plain += 2 * n + 1;
      weighted += (2 * n + 1) * g * g;
    }
    const double keep = std::sqrt(plain / weighted);
    for (int k = transitionBin; k < bins; ++k) {
      for (std::size_t ear = 0; ear < 2; ++ear) {
        Complex* d = decoder.get() + (static_cast<std::size_t>(k) * 2 + ear) * M;
        for (std::size_t a = 0; a < M; ++a) d[a] *= keep * MaxReWeight(order, DegreeOf(static_cast<int>(a)));
      }
    }
  }

  // Diffuse-field covariance: the decoder's 2 x 2 covariance over the
  // sphere, D^H G D, made equal to the responses', H^H W H, by D xHat^-1 U x
  // with U the unitary factor closest to the identity.
  if (settings.covariance != 0 && magls) {
    for (int k = transitionBin; k < bins; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      Matrix2 wanted{}, got{};
      for (std::size_t i = 0; i < Q; ++i) {
        const Complex h[2] = {spectra[(i * 2) * K + kk], spectra[(i * 2 + 1) * K + kk]};
        for (int a = 0; a < 2; ++a) {
          for (int b = 0; b < 2; ++b) wanted.a[a][b] += weights[i] * std::conj(h[a]) * h[b];
        }
      }
      Complex* d[2] = {decoder.get() + (kk * 2) * M, decoder.get() + (kk * 2 + 1) * M};
      for (int b = 0; b < 2; ++b) {
        for (std::size_t r = 0; r < M; ++r) {
          Complex gd = 0.0;
          for (std::size_t c = 0; c < M; ++c) gd += gram[r * M + c] * d[b][c];
          for (int a = 0; a < 2; ++a) got.a[a][b] += std::conj(d[a][r]) * gd;
        }
      }
      Matrix2 x{}, xHat{}, unitary{};
      if (!Cholesky2(wanted, x) || !Cholesky2(got, xHat)) continue;
      // The unitary U that maximises Re tr(U x xHat^H), so that the
      // correction stays closest to the identity: the polar factor of
      // xHat x^H.
      if (!PolarFactor(Multiply(xHat, Adjoint(x)), unitary)) continue;
      const Matrix2 correction = Multiply(Multiply(InverseUpper(xHat), unitary), x);
      for (std::size_t r = 0; r < M; ++r) {
        const Complex l = d[0][r], rt = d[1][r];
        d[0][r] = l * correction.a[0][0] + rt * correction.a[1][0];
        d[1][r] = l * correction.a[0][1] + rt * correction.a[1][1];
      }
    }
  }

  // Back to taps: the real inverse transform of the half spectrum, from
  // `lead` samples before time zero, `length` taps kept, the last eighth
  // faded out.
  const int fade = std::max(1, length / 8);
  // Magnitude-only fits reach a little before time zero; a lead of an
  // eighth of the length keeps that part instead of cutting it off.
  const int lead = length / 8;
  for (std::size_t ear = 0; ear < 2; ++ear) {
    for (std::size_t a = 0; a < M; ++a) {
      float* out = filters + (ear * M + a) * static_cast<std::size_t>(length);
      for (int t = 0; t < length; ++t) {
        const int tau = t - lead + points;  // time of tap t, kept non-negative
        double s = decoder[(0 * 2 + ear) * M + a].real();
        s += (tau % 2 == 0 ? 1.0 : -1.0) * decoder[((K - 1) * 2 + ear) * M + a].real();
        for (int k = 1; k < bins - 1; ++k) {
          const Complex e = std::conj(twiddle[static_cast<std::size_t>((k * tau) % points)]);
          s += 2.0 * (decoder[(static_cast<std::size_t>(k) * 2 + ear) * M + a] * e).real();
        }
        s /= points;
        const int fromEnd = length - 1 - t;
        if (fromEnd < fade) s *= 0.5 - 0.5 * std::cos(std::numbers::pi * (fromEnd + 0.5) / fade);
        out[t] = static_cast<float>(s);
      }
    }
  }
  return PAVISTO_S_OK;
}

}  // namespace pavisto::render
