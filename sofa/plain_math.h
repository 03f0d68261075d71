// Elementary functions and transforms in plain double arithmetic.
//
// The importer must write the same bytes on every machine. The C library's
// exp, log, sin and cos may pick an implementation by CPU and differ in the
// last bit, so the importer uses these instead: range reduction and fixed-
// length series, nothing but +, -, *, / and exact scaling by powers of two.
// Accuracy is a few units in the last place, far below what the data needs;
// what matters is that the result depends on the input only.
#ifndef PAVISTO_TOOLS_IMPORTER_PLAIN_MATH_H
#define PAVISTO_TOOLS_IMPORTER_PLAIN_MATH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace importer {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLn2Hi = 6.93147180369123816490e-01;  // trailing zeros: k * kLn2Hi is exact
inline constexpr double kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kLn10 = 2.30258509299404568402;
inline constexpr double kPiOver2Hi = 1.57079632673412561417e+00;
inline constexpr double kPiOver2Lo = 6.07710050650619224932e-11;

// Nearest integer as a double, halves away from zero (floor is exact).
// std::round is exact (no rounding of its own) in every C library; floor(x + 0.5)
// is not: 0.49999999999999994 + 0.5 rounds up to 1.
inline double RoundHalfAway(double x) { return std::round(x); }

inline double Exp(double x) {
  if (x < -740.0) return 0.0;
  if (x > 709.0) return HUGE_VAL;
  const double k = RoundHalfAway(x * 1.44269504088896340736);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= about 0.35
  double sum = 1.0;
  for (int n = 24; n >= 1; --n) sum = 1.0 + sum * r / n;  // Horner form of the Taylor series
  return std::ldexp(sum, static_cast<int>(k));
}

// Natural logarithm of x > 0.
inline double Log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  const double s = (m - 1.0) / (m + 1.0);  // |s| <= 0.172
  const double s2 = s * s;
  double sum = 0.0;
  for (int n = 31; n >= 1; n -= 2) sum = 1.0 / n + s2 * sum;
  return e * kLn2Hi + (e * kLn2Lo + 2.0 * s * sum);
}

inline double Log10(double x) { return Log(x) / kLn10; }
inline double DbToAmplitude(double db) { return Exp(db * kLn10 / 20.0); }
inline double PowerToDb(double power) { return 10.0 * Log10(power); }

namespace detail {
// sin and cos of |r| <= pi/4 by their Taylor series.
inline double SinSeries(double r) {
  const double r2 = r * r;
  double sum = 1.0;
  for (int n = 27; n >= 3; n -= 2) sum = 1.0 - sum * r2 / (n * (n - 1));
  return r * sum;
}
inline double CosSeries(double r) {
  const double r2 = r * r;
  double sum = 1.0;
  for (int n = 26; n >= 2; n -= 2) sum = 1.0 - sum * r2 / (n * (n - 1));
  return sum;
}
}  // namespace detail

// sin and cos for moderate arguments (|x| below about 1e6).
inline void SinCos(double x, double& sine, double& cosine) {
  const double q = RoundHalfAway(x * 0.63661977236758134308);
  const double r = (x - q * kPiOver2Hi) - q * kPiOver2Lo;
  const double s = detail::SinSeries(r);
  const double c = detail::CosSeries(r);
  const std::int64_t quadrant = static_cast<std::int64_t>(q) & 3;
  switch (quadrant) {
    case 0: sine = s; cosine = c; break;
    case 1: sine = c; cosine = -s; break;
    case 2: sine = -s; cosine = -c; break;
    default: sine = -c; cosine = s; break;
  }
}
inline double Sin(double x) { double s = 0.0, c = 0.0; SinCos(x, s, c); return s; }
inline double Cos(double x) { double s = 0.0, c = 0.0; SinCos(x, s, c); return c; }
inline double Radians(double degrees) { return degrees * (kPi / 180.0); }

// In-place radix-2 complex FFT of n = 2^m points: X[k] = sum x[j] e^(sign 2 pi i jk/n).
// The inverse (sign +1) divides by n.
class Fft {
 public:
  explicit Fft(std::size_t n) : n_(n), cos_(n / 2), sin_(n / 2) {
    for (std::size_t k = 0; k < n / 2; ++k) {
      SinCos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n), sin_[k], cos_[k]);
    }
  }
  std::size_t Size() const { return n_; }

  void Transform(double* re, double* im, int sign) const {
    for (std::size_t i = 1, j = 0; i < n_; ++i) {  // bit reversal
      std::size_t bit = n_ >> 1;
      for (; (j & bit) != 0; bit >>= 1) j ^= bit;
      j |= bit;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (std::size_t len = 2; len <= n_; len <<= 1) {
      const std::size_t step = n_ / len;
      for (std::size_t start = 0; start < n_; start += len) {
        for (std::size_t k = 0; k < len / 2; ++k) {
          const double wr = cos_[k * step];
          const double wi = sign < 0 ? -sin_[k * step] : sin_[k * step];
          const std::size_t a = start + k;
          const std::size_t b = a + len / 2;
          const double tr = re[b] * wr - im[b] * wi;
          const double ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
    if (sign > 0) {
      const double scale = 1.0 / static_cast<double>(n_);
      for (std::size_t i = 0; i < n_; ++i) {
        re[i] *= scale;
        im[i] *= scale;
      }
    }
  }

 private:
  std::size_t n_;
  std::vector<double> cos_;
  std::vector<double> sin_;
};

}  // namespace importer

#endif
