// Iterative radix-2 decimation-in-time transform, in place, without tables:
// one cosine and one sine per stage, every other twiddle by recurrence.
#include <cmath>
#include <cstdint>
#include <utility>

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

namespace {

constexpr std::int32_t kMaxStages = 15;  // 32768 points

}  // namespace

std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent) {
  // Callers keep the result within 32 bits (Fft asks for 2^0 .. 2^15).
  std::int32_t result = 1;
  for (std::int32_t i = 0; i < exponent; ++i) {
    result *= base;
  }
  return result;
}

void Fft(float* re, float* im, std::int32_t n, std::int32_t sign) {
  // Number of stages. An n that is not a power of two from 2 to 32768 has no
  // defined transform; the arrays are then returned untouched.
  std::int32_t stages = 0;
  for (std::int32_t e = 1; e <= kMaxStages; ++e) {
    if (IntegerPower(2, e) == n) {
      stages = e;
      break;
    }
  }
  if (stages == 0) {
    return;
  }

  // Bit-reversal permutation; element n - 1 is its own reverse.
  std::int32_t j = 0;
  for (std::int32_t i = 0; i < n - 1; ++i) {
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
    std::int32_t k = n / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }

  const double pi = kPi;
  for (std::int32_t l = 0; l < stages; ++l) {
    const std::int32_t half = IntegerPower(2, l);
    const std::int32_t span = 2 * half;
    const double theta = pi / half;
    // The step is rounded to float32 once per stage; the running twiddle is
    // carried in double and never rounded.
    const float stepRe = RoundToFloat(std::cos(theta));
    const float stepIm = RoundToFloat(sign * std::sin(theta));
    double twiddleRe = 1.0;
    double twiddleIm = 0.0;
    for (std::int32_t m = 0; m < half; ++m) {
      for (std::int32_t i = m; i < n; i += span) {
        const std::int32_t p = i + half;
        // The butterfly product is formed in double; only the four sums are
        // rounded, as they are stored.
        const double pRe = re[p];
        const double pIm = im[p];
        const double tRe = twiddleRe * pRe - twiddleIm * pIm;
        const double tIm = twiddleRe * pIm + twiddleIm * pRe;
        const double iRe = re[i];
        const double iIm = im[i];
        re[p] = RoundToFloat(iRe - tRe);
        im[p] = RoundToFloat(iIm - tIm);
        re[i] = RoundToFloat(iRe + tRe);
        im[i] = RoundToFloat(iIm + tIm);
      }
      const double nextRe = twiddleRe * stepRe - twiddleIm * stepIm;
      const double nextIm = twiddleIm * stepRe + twiddleRe * stepIm;
      twiddleRe = nextRe;
      twiddleIm = nextIm;
    }
  }

  // The division by n belongs to the inverse direction only.
  if (sign == 1) {
    const double count = n;
    for (std::int32_t k = 0; k < n; ++k) {
      const double kRe = re[k];
      re[k] = RoundToFloat(kRe / count);
      const double kIm = im[k];
      im[k] = RoundToFloat(kIm / count);
    }
  }
}

}  // namespace pavisto
