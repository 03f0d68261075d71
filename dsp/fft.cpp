// Iterative radix-2 decimation-in-time transform, in place. Every stage's
// twiddles come from one cosine and one sine of the stage angle, rounded to
// float32, and a recurrence carried in double; the recurrence depends only on
// the length, the direction and the stage, so for the design's 128 points its
// values are tabulated once (the same doubles) and the butterflies read them
// in order, two at a time with SSE2 and, from stage 2 on, four at a time where
// the processor has AVX. Every butterfly is the same IEEE double arithmetic,
// never contracted, in every path.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define PAVISTO_FFT_AVX 1
#endif

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

namespace {

constexpr std::int32_t kMaxStages = 15;  // 32768 points

// Stages of the design's transform, and its twiddles: stage l has 2^l of
// them, stored from offset 2^l (so that every stage from 1 on starts on an
// aligned pair).
constexpr std::int32_t kStages128 = 7;
constexpr std::int32_t kTwiddles128 = kSpectrumLength;

// Walks the twiddles of one stage: a float32 step, a double running value.
class TwiddleWalk {
 public:
  TwiddleWalk(std::int32_t half, std::int32_t sign) {
    const double pi = kPi;
    const double theta = pi / half;
    stepRe_ = RoundToFloat(std::cos(theta));
    stepIm_ = RoundToFloat(sign * std::sin(theta));
  }
  double Re() const { return re_; }
  double Im() const { return im_; }
  void Next() {
    const double nextRe = re_ * stepRe_ - im_ * stepIm_;
    const double nextIm = im_ * stepRe_ + re_ * stepIm_;
    re_ = nextRe;
    im_ = nextIm;
  }

 private:
  float stepRe_;
  float stepIm_;
  double re_ = 1.0;
  double im_ = 0.0;
};

struct Twiddles128 {
  alignas(32) double re[kTwiddles128];
  alignas(32) double im[kTwiddles128];
};

Twiddles128 MakeTwiddles128(std::int32_t sign) {
  Twiddles128 t{};
  for (std::int32_t l = 0; l < kStages128; ++l) {
    const std::int32_t half = IntegerPower(2, l);
    TwiddleWalk walk(half, sign);
    for (std::int32_t m = 0; m < half; ++m) {
      t.re[half + m] = walk.Re();
      t.im[half + m] = walk.Im();
      walk.Next();
    }
  }
  return t;
}

const Twiddles128& TwiddlesOf128(std::int32_t sign) {
  // Made on first use, without allocation; the initialisation is thread-safe.
  static const Twiddles128 forward = MakeTwiddles128(-1);
  static const Twiddles128 inverse = MakeTwiddles128(1);
  return sign == 1 ? inverse : forward;
}

// The index pairs the bit-reversal permutation of 128 points exchanges.
struct SwapTable {
  std::int32_t count = 0;
  std::uint8_t first[kSpectrumLength] = {};
  std::uint8_t second[kSpectrumLength] = {};
};

constexpr SwapTable MakeSwapTable() {
  SwapTable t;
  std::int32_t j = 0;
  for (std::int32_t i = 0; i < kSpectrumLength - 1; ++i) {
    if (i < j) {
      t.first[t.count] = static_cast<std::uint8_t>(i);
      t.second[t.count] = static_cast<std::uint8_t>(j);
      ++t.count;
    }
    std::int32_t k = kSpectrumLength / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
  return t;
}

constexpr SwapTable kSwaps128 = MakeSwapTable();

#if defined(__SSE2__)
// Where element k of the permuted 128 points comes from: the swaps above
// applied to the identity. Read only by the vector first stage.
struct Reversal {
  std::uint8_t from[kSpectrumLength] = {};
};

constexpr Reversal MakeReversal() {
  Reversal r;
  for (std::int32_t k = 0; k < kSpectrumLength; ++k) r.from[k] = static_cast<std::uint8_t>(k);
  for (std::int32_t s = 0; s < kSwaps128.count; ++s) {
    const std::uint8_t a = r.from[kSwaps128.first[s]];
    r.from[kSwaps128.first[s]] = r.from[kSwaps128.second[s]];
    r.from[kSwaps128.second[s]] = a;
  }
  return r;
}

constexpr Reversal kReversal128 = MakeReversal();
#endif

// One butterfly: the product formed in double, the four sums rounded as
// they are stored.
inline void Butterfly(float* re, float* im, std::int32_t i, std::int32_t p, double twiddleRe,
                      double twiddleIm) {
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

#if defined(__SSE2__)
inline __m128d LoadTwo(const float* x) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
}
inline void StoreTwo(float* x, __m128d value) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(x), _mm_castps_si128(_mm_cvtpd_ps(value)));
}
// Stage 0 at k and k + 2: butterflies (k, k + 1) and (k + 2, k + 3) of the
// bit-reversed order, read from the unpermuted copy, with the twiddle
// (1, 0): the same operations as Butterfly, two lanes at once. Stores whole
// groups of four, which the next stage loads as they were stored.
inline void FirstStageQuad(const float* srcRe, const float* srcIm, float* re, float* im,
                           std::int32_t k, __m128d wRe, __m128d wIm) {
  const std::uint8_t* from = kReversal128.from + k;
  // Lanes (k, k + 2) and (k + 1, k + 3).
  const __m128 rSplit = _mm_setr_ps(srcRe[from[0]], srcRe[from[2]], srcRe[from[1]], srcRe[from[3]]);
  const __m128 mSplit = _mm_setr_ps(srcIm[from[0]], srcIm[from[2]], srcIm[from[1]], srcIm[from[3]]);
  const __m128d iRe = _mm_cvtps_pd(rSplit);
  const __m128d pRe = _mm_cvtps_pd(_mm_movehl_ps(rSplit, rSplit));
  const __m128d iIm = _mm_cvtps_pd(mSplit);
  const __m128d pIm = _mm_cvtps_pd(_mm_movehl_ps(mSplit, mSplit));
  const __m128d tRe = _mm_sub_pd(_mm_mul_pd(wRe, pRe), _mm_mul_pd(wIm, pIm));
  const __m128d tIm = _mm_add_pd(_mm_mul_pd(wRe, pIm), _mm_mul_pd(wIm, pRe));
  // (sum k, sum k + 2) and (difference k, difference k + 2), interleaved
  // back to k, k + 1, k + 2, k + 3.
  const __m128 reSum = _mm_cvtpd_ps(_mm_add_pd(iRe, tRe));
  const __m128 reDiff = _mm_cvtpd_ps(_mm_sub_pd(iRe, tRe));
  const __m128 imSum = _mm_cvtpd_ps(_mm_add_pd(iIm, tIm));
  const __m128 imDiff = _mm_cvtpd_ps(_mm_sub_pd(iIm, tIm));
  _mm_storeu_ps(re + k, _mm_unpacklo_ps(reSum, reDiff));
  _mm_storeu_ps(im + k, _mm_unpacklo_ps(imSum, imDiff));
}

// Stage 1 for the group at g: butterflies (g, g + 2) and (g + 1, g + 3),
// loaded and stored as one group of four.
inline void SecondStageQuad(float* re, float* im, std::int32_t g, __m128d wRe, __m128d wIm) {
  const __m128 r = _mm_loadu_ps(re + g);
  const __m128 m = _mm_loadu_ps(im + g);
  const __m128d iRe = _mm_cvtps_pd(r);
  const __m128d pRe = _mm_cvtps_pd(_mm_movehl_ps(r, r));
  const __m128d iIm = _mm_cvtps_pd(m);
  const __m128d pIm = _mm_cvtps_pd(_mm_movehl_ps(m, m));
  const __m128d tRe = _mm_sub_pd(_mm_mul_pd(wRe, pRe), _mm_mul_pd(wIm, pIm));
  const __m128d tIm = _mm_add_pd(_mm_mul_pd(wRe, pIm), _mm_mul_pd(wIm, pRe));
  _mm_storeu_ps(re + g, _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(iRe, tRe)),
                                      _mm_cvtpd_ps(_mm_sub_pd(iRe, tRe))));
  _mm_storeu_ps(im + g, _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(iIm, tIm)),
                                      _mm_cvtpd_ps(_mm_sub_pd(iIm, tIm))));
}

// Butterflies m and m + 1 of a group: the same operations as Butterfly, two
// lanes at once.
inline void ButterflyPair(float* re, float* im, std::int32_t i, std::int32_t p,
                          const double* twiddleRe, const double* twiddleIm) {
  const __m128d wRe = _mm_load_pd(twiddleRe);
  const __m128d wIm = _mm_load_pd(twiddleIm);
  const __m128d pRe = LoadTwo(re + p);
  const __m128d pIm = LoadTwo(im + p);
  const __m128d tRe = _mm_sub_pd(_mm_mul_pd(wRe, pRe), _mm_mul_pd(wIm, pIm));
  const __m128d tIm = _mm_add_pd(_mm_mul_pd(wRe, pIm), _mm_mul_pd(wIm, pRe));
  const __m128d iRe = LoadTwo(re + i);
  const __m128d iIm = LoadTwo(im + i);
  StoreTwo(re + p, _mm_sub_pd(iRe, tRe));
  StoreTwo(im + p, _mm_sub_pd(iIm, tIm));
  StoreTwo(re + i, _mm_add_pd(iRe, tRe));
  StoreTwo(im + i, _mm_add_pd(iIm, tIm));
}

// Four values times an exact scale, rounded as they are stored.
inline void ScaleFour(float* x, __m128d factor) {
  const __m128 v = _mm_loadu_ps(x);
  const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), factor));
  const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), factor));
  _mm_storeu_ps(x, _mm_movelh_ps(low, high));
}
#endif

#if defined(PAVISTO_FFT_AVX)
// Stages 2 and up with four butterflies at once: the same operations as
// Butterfly in 256-bit lanes (AVX without FMA: nothing is contracted).
[[gnu::target("avx")]] void WideStages(float* re, float* im, const Twiddles128& t) {
  constexpr std::int32_t n = kSpectrumLength;
  for (std::int32_t half = 4; half < n; half *= 2) {
    for (std::int32_t group = 0; group < n; group += 2 * half) {
      for (std::int32_t m = 0; m < half; m += 4) {
        const std::int32_t i = group + m;
        const std::int32_t p = i + half;
        const __m256d wRe = _mm256_load_pd(t.re + half + m);
        const __m256d wIm = _mm256_load_pd(t.im + half + m);
        const __m256d pRe = _mm256_cvtps_pd(_mm_loadu_ps(re + p));
        const __m256d pIm = _mm256_cvtps_pd(_mm_loadu_ps(im + p));
        const __m256d tRe = _mm256_sub_pd(_mm256_mul_pd(wRe, pRe), _mm256_mul_pd(wIm, pIm));
        const __m256d tIm = _mm256_add_pd(_mm256_mul_pd(wRe, pIm), _mm256_mul_pd(wIm, pRe));
        const __m256d iRe = _mm256_cvtps_pd(_mm_loadu_ps(re + i));
        const __m256d iIm = _mm256_cvtps_pd(_mm_loadu_ps(im + i));
        _mm_storeu_ps(re + p, _mm256_cvtpd_ps(_mm256_sub_pd(iRe, tRe)));
        _mm_storeu_ps(im + p, _mm256_cvtpd_ps(_mm256_sub_pd(iIm, tIm)));
        _mm_storeu_ps(re + i, _mm256_cvtpd_ps(_mm256_add_pd(iRe, tRe)));
        _mm_storeu_ps(im + i, _mm256_cvtpd_ps(_mm256_add_pd(iIm, tIm)));
      }
    }
  }
}
#endif

void Fft128(float* re, float* im, std::int32_t sign, bool wide) {
  constexpr std::int32_t n = kSpectrumLength;
  const Twiddles128& t = TwiddlesOf128(sign);
#if defined(__SSE2__)
  // Stage 0 reads the bit-reversed order straight from a copy, stage 1
  // works on groups of four: (1, 0) and the two twiddles of stage 1 are
  // applied as products like every other.
  alignas(16) float srcRe[kSpectrumLength];
  alignas(16) float srcIm[kSpectrumLength];
  std::memcpy(srcRe, re, sizeof srcRe);
  std::memcpy(srcIm, im, sizeof srcIm);
  const __m128d firstRe = _mm_set1_pd(t.re[1]);
  const __m128d firstIm = _mm_set1_pd(t.im[1]);
  for (std::int32_t k = 0; k < n; k += 4) FirstStageQuad(srcRe, srcIm, re, im, k, firstRe, firstIm);
  const __m128d secondRe = _mm_load_pd(t.re + 2);
  const __m128d secondIm = _mm_load_pd(t.im + 2);
  for (std::int32_t g = 0; g < n; g += 4) SecondStageQuad(re, im, g, secondRe, secondIm);
  std::int32_t wideFrom = n;
#if defined(PAVISTO_FFT_AVX)
  if (wide) wideFrom = 4;
#endif
  for (std::int32_t half = 4; half < wideFrom; half *= 2) {
    const double* const wRe = t.re + half;
    const double* const wIm = t.im + half;
    for (std::int32_t group = 0; group < n; group += 2 * half) {
      for (std::int32_t m = 0; m < half; m += 2) {
        ButterflyPair(re, im, group + m, group + m + half, wRe + m, wIm + m);
      }
    }
  }
#if defined(PAVISTO_FFT_AVX)
  if (wide) WideStages(re, im, t);
#else
  static_cast<void>(wide);
#endif
  if (sign == 1) {
    // Division by 128 is multiplication by its exact reciprocal.
    const __m128d factor = _mm_set1_pd(1.0 / n);
    for (std::int32_t k = 0; k < n; k += 4) {
      ScaleFour(re + k, factor);
      ScaleFour(im + k, factor);
    }
  }
#else
  static_cast<void>(wide);
  for (std::int32_t s = 0; s < kSwaps128.count; ++s) {
    std::swap(re[kSwaps128.first[s]], re[kSwaps128.second[s]]);
    std::swap(im[kSwaps128.first[s]], im[kSwaps128.second[s]]);
  }
  for (std::int32_t half = 1; half < n; half *= 2) {
    for (std::int32_t group = 0; group < n; group += 2 * half) {
      for (std::int32_t m = 0; m < half; ++m) {
        Butterfly(re, im, group + m, group + m + half, t.re[half + m], t.im[half + m]);
      }
    }
  }
  if (sign == 1) {
    // Division by 128 is multiplication by its exact reciprocal.
    constexpr double scale = 1.0 / n;
    for (std::int32_t k = 0; k < n; ++k) {
      const double kRe = re[k];
      re[k] = RoundToFloat(kRe * scale);
      const double kIm = im[k];
      im[k] = RoundToFloat(kIm * scale);
    }
  }
#endif
}

}  // namespace

bool WideButterfliesAvailable() {
#if defined(PAVISTO_FFT_AVX)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return available;
#else
  return false;
#endif
}

void Fft128OfWidth(float* re, float* im, std::int32_t sign, bool wide) {
  Fft128(re, im, sign == 1 ? 1 : -1, wide && WideButterfliesAvailable());
}

std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent) {
  // Callers keep the result within 32 bits (Fft asks for 2^0 .. 2^15).
  std::int32_t result = 1;
  for (std::int32_t i = 0; i < exponent; ++i) {
    result *= base;
  }
  return result;
}

void Fft(float* re, float* im, std::int32_t n, std::int32_t sign) {
  if (n == kSpectrumLength && (sign == 1 || sign == -1)) {
    Fft128(re, im, sign, WideButterfliesAvailable());
    return;
  }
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

  for (std::int32_t l = 0; l < stages; ++l) {
    const std::int32_t half = IntegerPower(2, l);
    const std::int32_t span = 2 * half;
    TwiddleWalk walk(half, sign);
    for (std::int32_t m = 0; m < half; ++m) {
      for (std::int32_t i = m; i < n; i += span) {
        Butterfly(re, im, i, i + half, walk.Re(), walk.Im());
      }
      walk.Next();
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
