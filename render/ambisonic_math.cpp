#include "ambisonic_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "direction_lattice.h"

namespace pavisto::render {

void RealHarmonics(int order, double x, double y, double z, double* out) {
  const double rxy = std::sqrt(x * x + y * y);
  const double sinEl = std::clamp(z, -1.0, 1.0);
  const double cosEl = rxy;
  const double azimuth = rxy > 0.0 ? std::atan2(y, x) : 0.0;
  // Associated Legendre functions P_n^m(sin el) without the Condon-Shortley
  // phase, by the standard recursions, times the SN3D factor.
  double p[kMaxAmbisonicOrder + 1][kMaxAmbisonicOrder + 1] = {};
  p[0][0] = 1.0;
  for (int m = 1; m <= order; ++m) p[m][m] = p[m - 1][m - 1] * (2 * m - 1) * cosEl;
  for (int m = 0; m < order; ++m) p[m + 1][m] = sinEl * (2 * m + 1) * p[m][m];
  for (int m = 0; m <= order; ++m) {
    for (int n = m + 2; n <= order; ++n) {
      p[n][m] = ((2 * n - 1) * sinEl * p[n - 1][m] - (n + m - 1) * p[n - 2][m]) / (n - m);
    }
  }
  for (int n = 0; n <= order; ++n) {
    for (int m = 0; m <= n; ++m) {
      // (n - m)! / (n + m)!
      double ratio = 1.0;
      for (int k = n - m + 1; k <= n + m; ++k) ratio /= k;
      const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) * ratio) * p[n][m];
      if (m == 0) {
        out[n * n + n] = norm;
      } else {
        out[n * n + n + m] = norm * std::cos(m * azimuth);
        out[n * n + n - m] = norm * std::sin(m * azimuth);
      }
    }
  }
}

namespace {

// Element (m, n) of degree l's block, m and n in -l..l.
struct Blocks {
  double* packed;
  double& at(int l, int m, int n) const {
    return packed[RotationOffset(l) + (m + l) * (2 * l + 1) + (n + l)];
  }
};

double P(const Blocks& b, int i, int l, int a, int n) {
  const double ri1 = b.at(1, i, 1);
  const double rim1 = b.at(1, i, -1);
  const double ri0 = b.at(1, i, 0);
  if (n == l) return ri1 * b.at(l - 1, a, l - 1) - rim1 * b.at(l - 1, a, -l + 1);
  if (n == -l) return ri1 * b.at(l - 1, a, -l + 1) + rim1 * b.at(l - 1, a, l - 1);
  return ri0 * b.at(l - 1, a, n);
}

}  // namespace

// Ivanic and Ruedenberg's recursion for real harmonics: each degree's block
// from the first-degree block and the previous degree's.
void HarmonicRotation(int order, const double r[3][3], double* out) {
  const Blocks b{out};
  b.at(0, 0, 0) = 1.0;
  // First degree: channels (y, z, x) of the field frame.
  constexpr int axis[3] = {1, 2, 0};
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) b.at(1, i, j) = r[axis[i + 1]][axis[j + 1]];
  }
  for (int l = 2; l <= order; ++l) {
    for (int m = -l; m <= l; ++m) {
      for (int n = -l; n <= l; ++n) {
        const int am = m < 0 ? -m : m;
        const double d = m == 0 ? 1.0 : 0.0;
        const double denom = (n == l || n == -l) ? (2.0 * l) * (2.0 * l - 1.0)
                                                 : static_cast<double>((l + n) * (l - n));
        const double u = std::sqrt((l + m) * (l - m) / denom);
        const double v = 0.5 * std::sqrt((1.0 + d) * (l + am - 1.0) * (l + am) / denom) * (1.0 - 2.0 * d);
        const double w = -0.5 * std::sqrt((l - am - 1.0) * (l - am) / denom) * (1.0 - d);
        double value = 0.0;
        if (u != 0.0) value += u * P(b, 0, l, m, n);
        if (v != 0.0) {
          double vv = 0.0;
          if (m == 0) {
            vv = P(b, 1, l, 1, n) + P(b, -1, l, -1, n);
          } else if (m > 0) {
            const double d1 = m == 1 ? 1.0 : 0.0;
            vv = P(b, 1, l, m - 1, n) * std::sqrt(1.0 + d1) - P(b, -1, l, -m + 1, n) * (1.0 - d1);
          } else {
            const double d1 = m == -1 ? 1.0 : 0.0;
            vv = P(b, 1, l, m + 1, n) * (1.0 - d1) + P(b, -1, l, -m - 1, n) * std::sqrt(1.0 + d1);
          }
          value += v * vv;
        }
        if (w != 0.0) {
          double ww = 0.0;
          if (m > 0) {
            ww = P(b, 1, l, m + 1, n) + P(b, -1, l, -m - 1, n);
          } else {
            ww = P(b, 1, l, m - 1, n) - P(b, -1, l, -m + 1, n);
          }
          value += w * ww;
        }
        b.at(l, m, n) = value;
      }
    }
  }
}

void FieldRotation(double yaw, double pitch, double roll, double out[3][3]) {
  // The renderer's head axes (x ahead, y right, z up); a world direction w
  // is heard at O^T w. In the field frame (y left) that is S O^T S with
  // S = diag(1, -1, 1).
  const Orientation o = HeadOrientation(yaw, pitch, roll);
  constexpr double s[3] = {1.0, -1.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = s[i] * o.m[j][i] * s[j];
  }
}

double MaxReWeight(int order, int n) {
  // Legendre polynomial of degree n at cos(137.9 degrees / (order + 1.51)).
  const double x = std::cos(137.9 * std::numbers::pi / 180.0 / (order + 1.51));
  double p0 = 1.0, p1 = x;
  if (n == 0) return p0;
  for (int k = 2; k <= n; ++k) {
    const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
    p0 = p1;
    p1 = p2;
  }
  return p1;
}

}  // namespace pavisto::render
