// The importer's elementary functions on many values, and the transform's stages.
#include "plain_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace importer {

// The loops below are the whole cost of the importer's spectra. On x86-64 each
// is built for AVX-512, AVX2 and the baseline, the version chosen when the
// program starts. The same operations run in every version (no contraction
// into fused multiply-adds: the stages are built with -ffp-contract=off), only
// more of them at once, so every version gives the same bits.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define IMPORTER_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
#endif
#ifndef IMPORTER_CLONES
#define IMPORTER_CLONES
#endif

namespace {
// The series run across blocks of 32 values, four groups of eight in the
// compiler's vector type (eight lanes: one AVX-512 register, two of AVX2):
// four independent chains of divisions keep the divider busy, and each lane
// goes through exactly the operations of the one-value functions.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kGroups = 4;
constexpr std::size_t kManyBlock = kLanes * kGroups;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// std::round, std::ldexp and std::frexp without the call, where the result is
// plainly the same: whole numbers of up to 52 bits, normal numbers scaled to
// a normal result. Anything else goes to the library.
double RoundDirect(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return std::round(x);  // 2^52: already whole
  const double t = static_cast<double>(static_cast<std::int64_t>(x));  // towards zero, exact
  const double d = x - t;                                             // exact
  const double r = d >= 0.5 ? t + 1.0 : d <= -0.5 ? t - 1.0 : t;
  return std::copysign(r, x);  // round(-0.3) is -0
}

double LdexpDirect(double x, int e) {
  // x is a series' sum, between 0.5 and 2: scaled by 2^e with -1021 <= e <=
  // 1022 the result is normal and the product exact.
  if (e < -1021 || e > 1022 || !(x >= 0.5 && x <= 2.0)) return std::ldexp(x, e);
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double scale = 0.0;
  std::memcpy(&scale, &bits, sizeof scale);
  return x * scale;
}

double FrexpDirect(double x, int* e) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (exponent == 0 || exponent == 0x7FF) return std::frexp(x, e);  // zero, subnormal, infinite, NaN
  *e = exponent - 1022;
  bits = (bits & ~(std::uint64_t{0x7FF} << 52)) | (std::uint64_t{1022} << 52);
  double m = 0.0;
  std::memcpy(&m, &bits, sizeof m);
  return m;
}
}  // namespace

// x[i] = Exp(x[i]).
IMPORTER_CLONES void ExpMany(double* x, std::size_t count) {
  std::size_t i = 0;
  for (; i + kManyBlock <= count; i += kManyBlock) {
    double k[kManyBlock], rs[kManyBlock];
    for (std::size_t j = 0; j < kManyBlock; ++j) {
      k[j] = RoundDirect(x[i + j] * 1.44269504088896340736);
      rs[j] = (x[i + j] - k[j] * kLn2Hi) - k[j] * kLn2Lo;
    }
    Lanes r[kGroups], sums[kGroups];
    std::memcpy(r, rs, sizeof r);
    for (Lanes& v : sums) v = Lanes{} + 1.0;
    for (int n = 24; n >= 1; --n) {
      for (std::size_t g = 0; g < kGroups; ++g) sums[g] = 1.0 + sums[g] * r[g] / static_cast<double>(n);
    }
    double sum[kManyBlock];
    std::memcpy(sum, sums, sizeof sums);
    for (std::size_t j = 0; j < kManyBlock; ++j) {
      const double v = x[i + j];
      x[i + j] = v < -740.0 ? 0.0 : v > 709.0 ? HUGE_VAL : LdexpDirect(sum[j], static_cast<int>(k[j]));
    }
  }
  for (; i < count; ++i) x[i] = Exp(x[i]);
}

// x[i] = Log(x[i]), x[i] > 0.
IMPORTER_CLONES void LogMany(double* x, std::size_t count) {
  std::size_t i = 0;
  for (; i + kManyBlock <= count; i += kManyBlock) {
    double m[kManyBlock], s[kManyBlock], s2v[kManyBlock];
    int e[kManyBlock];
    for (std::size_t j = 0; j < kManyBlock; ++j) {
      m[j] = FrexpDirect(x[i + j], &e[j]);
      if (m[j] < 0.70710678118654752440) {
        m[j] *= 2.0;
        e[j] -= 1;
      }
      s[j] = (m[j] - 1.0) / (m[j] + 1.0);
      s2v[j] = s[j] * s[j];
    }
    Lanes s2[kGroups], sums[kGroups];
    std::memcpy(s2, s2v, sizeof s2);
    for (Lanes& v : sums) v = Lanes{};
    for (int n = 31; n >= 1; n -= 2) {
      const double term = 1.0 / n;
      for (std::size_t g = 0; g < kGroups; ++g) sums[g] = term + s2[g] * sums[g];
    }
    double sum[kManyBlock];
    std::memcpy(sum, sums, sizeof sums);
    for (std::size_t j = 0; j < kManyBlock; ++j) x[i + j] = e[j] * kLn2Hi + (e[j] * kLn2Lo + 2.0 * s[j] * sum[j]);
  }
  for (; i < count; ++i) x[i] = Log(x[i]);
}

void PowerToDbMany(double* x, std::size_t count) {
  LogMany(x, count);
  for (std::size_t i = 0; i < count; ++i) x[i] = 10.0 * (x[i] / kLn10);
}
void DbToAmplitudeMany(double* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = x[i] * kLn10 / 20.0;
  ExpMany(x, count);
}

// From log magnitude and phase to the complex value: re[i] = Exp(re[i]) *
// Cos(im[i]), im[i] = Exp(re[i]) * Sin(im[i]), as SinCos and Exp give them.
IMPORTER_CLONES void PolarMany(double* re, double* im, std::size_t count) {
  ExpMany(re, count);
  std::size_t i = 0;
  for (; i + kManyBlock <= count; i += kManyBlock) {
    double q[kManyBlock], r[kManyBlock], r2v[kManyBlock];
    for (std::size_t j = 0; j < kManyBlock; ++j) {
      q[j] = RoundDirect(im[i + j] * 0.63661977236758134308);
      r[j] = (im[i + j] - q[j] * kPiOver2Hi) - q[j] * kPiOver2Lo;
      r2v[j] = r[j] * r[j];
    }
    Lanes r2[kGroups], ss[kGroups], cc[kGroups];
    std::memcpy(r2, r2v, sizeof r2);
    for (std::size_t g = 0; g < kGroups; ++g) ss[g] = cc[g] = Lanes{} + 1.0;
    for (int n = 27; n >= 3; n -= 2) {
      const double d = static_cast<double>(n * (n - 1));
      for (std::size_t g = 0; g < kGroups; ++g) ss[g] = 1.0 - ss[g] * r2[g] / d;
    }
    for (int n = 26; n >= 2; n -= 2) {
      const double d = static_cast<double>(n * (n - 1));
      for (std::size_t g = 0; g < kGroups; ++g) cc[g] = 1.0 - cc[g] * r2[g] / d;
    }
    double s[kManyBlock], c[kManyBlock];
    std::memcpy(s, ss, sizeof ss);
    std::memcpy(c, cc, sizeof cc);
    for (std::size_t j = 0; j < kManyBlock; ++j) {
      const double sine = r[j] * s[j];
      const double cosine = c[j];
      double sn = 0.0, cs = 0.0;
      switch (static_cast<std::int64_t>(q[j]) & 3) {
        case 0: sn = sine; cs = cosine; break;
        case 1: sn = cosine; cs = -sine; break;
        case 2: sn = -sine; cs = -cosine; break;
        default: sn = -cosine; cs = sine; break;
      }
      const double magnitude = re[i + j];
      re[i + j] = magnitude * cs;
      im[i + j] = magnitude * sn;
    }
  }
  for (; i < count; ++i) {
    double sn = 0.0, cs = 0.0;
    SinCos(im[i], sn, cs);
    const double magnitude = re[i];
    re[i] = magnitude * cs;
    im[i] = magnitude * sn;
  }
}

namespace {
// The transform's loops, as functions of their own: the member functions the
// header's inline code calls are plain, and call these built per CPU.

// The butterflies k = from..to-1 of every block of one stage of an n-point
// transform; wrs and wis are the stage's twiddles.
IMPORTER_CLONES void StageLoop(double* __restrict re, double* __restrict im, std::size_t n, std::size_t len,
                               std::size_t from, std::size_t to, const double* __restrict wrs,
                               const double* __restrict wis) {
  const std::size_t half = len / 2;
  for (std::size_t start = 0; start < n; start += len) {
    double* __restrict ra = re + start;
    double* __restrict ia = im + start;
    double* __restrict rb = re + start + half;
    double* __restrict ib = im + start + half;
    std::size_t k = from;
    for (; k + kLanes <= to; k += kLanes) {
      Lanes wr, wi, xr, xi, yr, yi;
      std::memcpy(&wr, wrs + k, sizeof wr);
      std::memcpy(&wi, wis + k, sizeof wi);
      std::memcpy(&xr, ra + k, sizeof xr);
      std::memcpy(&xi, ia + k, sizeof xi);
      std::memcpy(&yr, rb + k, sizeof yr);
      std::memcpy(&yi, ib + k, sizeof yi);
      const Lanes tr = yr * wr - yi * wi;
      const Lanes ti = yr * wi + yi * wr;
      yr = xr - tr;
      yi = xi - ti;
      xr += tr;
      xi += ti;
      std::memcpy(ra + k, &xr, sizeof xr);
      std::memcpy(ia + k, &xi, sizeof xi);
      std::memcpy(rb + k, &yr, sizeof yr);
      std::memcpy(ib + k, &yi, sizeof yi);
    }
    for (; k < to; ++k) {
      const double wr = wrs[k];
      const double wi = wis[k];
      const double tr = rb[k] * wr - ib[k] * wi;
      const double ti = rb[k] * wi + ib[k] * wr;
      rb[k] = ra[k] - tr;
      ib[k] = ia[k] - ti;
      ra[k] += tr;
      ia[k] += ti;
    }
  }
}

// The stages of blocks up to 8 long have too few butterflies per block for
// vector lanes. Eight neighbouring blocks of 8 are turned on their side
// instead: vector p holds point p of each block, and each butterfly becomes
// one operation on whole vectors, the same arithmetic in every lane.
IMPORTER_CLONES void SmallStagesLoop(double* __restrict re, double* __restrict im, std::size_t n, std::size_t len,
                                     const double* wrs, const double* wis) {
  for (std::size_t base = 0; base < n; base += 64) {
    Lanes xr[8], xi[8];
    for (std::size_t g = 0; g < 8; ++g) {
      for (std::size_t p = 0; p < 8; ++p) {
        xr[p][g] = re[base + 8 * g + p];
        xi[p][g] = im[base + 8 * g + p];
      }
    }
    for (std::size_t stage = len; stage <= 8; stage <<= 1) {
      const std::size_t half = stage / 2;
      for (std::size_t start = 0; start < 8; start += stage) {
        for (std::size_t k = 0; k < half; ++k) {
          const double wr = wrs[half + k];
          const double wi = wis[half + k];
          const std::size_t a = start + k, b = a + half;
          const Lanes tr = xr[b] * wr - xi[b] * wi;
          const Lanes ti = xr[b] * wi + xi[b] * wr;
          xr[b] = xr[a] - tr;
          xi[b] = xi[a] - ti;
          xr[a] += tr;
          xi[a] += ti;
        }
      }
    }
    for (std::size_t g = 0; g < 8; ++g) {
      for (std::size_t p = 0; p < 8; ++p) {
        re[base + 8 * g + p] = xr[p][g];
        im[base + 8 * g + p] = xi[p][g];
      }
    }
  }
}

}  // namespace

void Fft::Stage(double* re, double* im, std::size_t len, std::size_t from, std::size_t to, int sign) const {
  const std::size_t half = len / 2;
  StageLoop(re, im, n_, len, from, to, cos_.data() + half, (sign < 0 ? minusSin_.data() : sin_.data()) + half);
}

void Fft::SmallStages(double* re, double* im, std::size_t len, int sign) const {
  SmallStagesLoop(re, im, n_, len, cos_.data(), sign < 0 ? minusSin_.data() : sin_.data());
}

void Fft::Stages(double* re, double* im, std::size_t len, int sign) const {
  if (len <= 8 && n_ >= 64) {
    SmallStages(re, im, len, sign);
    len = 16;
  }
  for (; len <= n_; len <<= 1) Stage(re, im, len, 0, len / 2, sign);
}

}  // namespace importer
