#include "filter_split.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pavisto::render {

namespace {

// Where the twiddle factors sit in the work space.
constexpr int kTwiddles = kSplitWork - kResampleSize;

constexpr int kSize = kSplitSize;
constexpr int kLargest = kResampleSize;

// In-place radix-2 transform of `size` (a power of two up to kLargest)
// complex values (re, im), sign -1 forward, +1 inverse, unscaled; cosines
// and sines of 2 pi k / kLargest for k below kLargest / 2.
void Transform(double* re, double* im, int size, int sign, const double* cosines, const double* sines) {
  for (int i = 1, j = 0; i < size; ++i) {
    int bit = size >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int length = 2; length <= size; length <<= 1) {
    const int stride = kLargest / length;
    for (int start = 0; start < size; start += length) {
      for (int k = 0; k < length / 2; ++k) {
        const double c = cosines[k * stride], s = sign * sines[k * stride];
        const int a = start + k, b = a + length / 2;
        const double tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

void Transform(double* re, double* im, int sign, const double* cosines, const double* sines) {
  Transform(re, im, kSize, sign, cosines, sines);
}

// Two real sequences of `size` values, as re and im of one transform: the
// minimum-phase responses of the real, even log magnitudes in re and im
// (bins 0..size-1, mirrored) come back in re and im, unscaled.
void MinimumPhasePair(double* re, double* im, int size, const double* cosines, const double* sines) {
  // Real cepstra (real and even inputs have real transforms), folded onto
  // positive quefrencies.
  Transform(re, im, size, 1, cosines, sines);
  for (int k = 0; k < size; ++k) {
    const double scale = (k == 0 || k == size / 2) ? 1.0 : k < size / 2 ? 2.0 : 0.0;
    re[k] *= scale / size;
    im[k] *= scale / size;
  }
  Transform(re, im, size, -1, cosines, sines);
  // Part the two log spectra and exponentiate; then both responses through
  // one inverse transform, the first spectrum plus i times the second.
  for (int k = 0; k <= size / 2; ++k) {
    const int m = (size - k) % size;
    const double a0 = 0.5 * (re[k] + re[m]), a1 = 0.5 * (im[k] - im[m]);
    const double b0 = 0.5 * (im[k] + im[m]), b1 = -0.5 * (re[k] - re[m]);
    const double ar = std::exp(a0) * std::cos(a1), ai = std::exp(a0) * std::sin(a1);
    const double br = std::exp(b0) * std::cos(b1), bi = std::exp(b0) * std::sin(b1);
    re[k] = ar - bi;
    im[k] = ai + br;
    if (m != k) {
      re[m] = ar + bi;
      im[m] = -ai + br;
    }
  }
  Transform(re, im, size, 1, cosines, sines);
}

}  // namespace

void PrepareSplit(double* work) {
  double* cosines = work + kTwiddles;
  double* sines = cosines + kLargest / 2;
  for (int k = 0; k < kLargest / 2; ++k) {
    cosines[k] = std::cos(2.0 * std::numbers::pi * k / kLargest);
    sines[k] = std::sin(2.0 * std::numbers::pi * k / kLargest);
  }
}

void SplitPair(const float* const taps[2], int n, int rate, float* const out[2], double carried[2],
               double* work) {
  double* re = work;
  double* im = work + kSize;
  // The designed filters' spectra and their log magnitudes, per ear.
  double* spectrum[2][2] = {{work + 2 * kSize, work + 3 * kSize}, {work + 4 * kSize, work + 5 * kSize}};
  double* logMagnitude[2] = {work + 6 * kSize, work + 6 * kSize + kSize / 2};
  double* minimum[2][2] = {{work + 7 * kSize, work + 8 * kSize}, {work + 9 * kSize, work + 10 * kSize}};
  const double* cosines = work + kTwiddles;
  const double* sines = cosines + kLargest / 2;
  // Both ears at once, the second as the imaginary part; their spectra are
  // parted by the symmetry of real signals' spectra.
  std::fill(re, re + 2 * kSize, 0.0);
  for (int k = 0; k < n; ++k) {
    re[k] = taps[0][k];
    im[k] = taps[1][k];
  }
  Transform(re, im, -1, cosines, sines);
  for (int k = 0; k <= kSize / 2; ++k) {
    const int m = (kSize - k) % kSize;
    spectrum[0][0][k] = 0.5 * (re[k] + re[m]);
    spectrum[0][1][k] = 0.5 * (im[k] - im[m]);
    spectrum[1][0][k] = 0.5 * (im[k] + im[m]);
    spectrum[1][1][k] = -0.5 * (re[k] - re[m]);
  }
  // Natural-log magnitudes, floored 120 dB below each ear's peak; bins 0 to
  // kSize / 2 (kept in the two halves of one buffer: bin kSize / 2 of the
  // first ear goes to the cepstrum directly below).
  double nyquist[2] = {0.0, 0.0};
  for (int e = 0; e < 2; ++e) {
    double peak = 0.0;
    for (int k = 0; k <= kSize / 2; ++k) {
      peak = std::max(peak, spectrum[e][0][k] * spectrum[e][0][k] + spectrum[e][1][k] * spectrum[e][1][k]);
    }
    const double floor = std::max(peak * 1e-12, 1e-300);
    for (int k = 0; k <= kSize / 2; ++k) {
      const double power =
          std::max(spectrum[e][0][k] * spectrum[e][0][k] + spectrum[e][1][k] * spectrum[e][1][k], floor);
      if (k < kSize / 2) {
        logMagnitude[e][k] = 0.5 * std::log(power);
      } else {
        nyquist[e] = 0.5 * std::log(power);
      }
    }
  }
  // Real cepstra (the log magnitudes are real and even, so are their
  // transforms), folded onto positive quefrencies: the log spectra of the
  // minimum-phase responses.
  for (int k = 0; k < kSize; ++k) {
    const int b = k <= kSize / 2 ? k : kSize - k;
    re[k] = b == kSize / 2 ? nyquist[0] : logMagnitude[0][b];
    im[k] = b == kSize / 2 ? nyquist[1] : logMagnitude[1][b];
  }
  Transform(re, im, 1, cosines, sines);
  for (int k = 0; k < kSize; ++k) {
    const double scale = (k == 0 || k == kSize / 2) ? 1.0 : k < kSize / 2 ? 2.0 : 0.0;
    re[k] *= scale / kSize;
    im[k] *= scale / kSize;
  }
  Transform(re, im, -1, cosines, sines);
  // Part the two log spectra, exponentiate, and fit the carried delay: the
  // phase of designed / minimum phase, weighted by power, through 0.
  const int top = std::max(4, static_cast<int>(1500.0 * kSize / rate));
  double num[2] = {0.0, 0.0}, den[2] = {0.0, 0.0};
  for (int k = 0; k <= kSize / 2; ++k) {
    const int m = (kSize - k) % kSize;
    const double parts[2][2] = {{0.5 * (re[k] + re[m]), 0.5 * (im[k] - im[m])},
                                {0.5 * (im[k] + im[m]), -0.5 * (re[k] - re[m])}};
    for (int e = 0; e < 2; ++e) {
      const double magnitude = std::exp(parts[e][0]);
      minimum[e][0][k] = magnitude * std::cos(parts[e][1]);
      minimum[e][1][k] = magnitude * std::sin(parts[e][1]);
      if (k >= 1 && k <= top) {
        const double xr = spectrum[e][0][k] * minimum[e][0][k] + spectrum[e][1][k] * minimum[e][1][k];
        const double xi = spectrum[e][1][k] * minimum[e][0][k] - spectrum[e][0][k] * minimum[e][1][k];
        const double w = 2.0 * std::numbers::pi * k / kSize;
        const double weight = std::sqrt(xr * xr + xi * xi);
        num[e] += weight * w * -std::atan2(xi, xr);
        den[e] += weight * w * w;
      }
    }
  }
  for (int e = 0; e < 2; ++e) carried[e] = den[e] > 0.0 ? num[e] / den[e] : 0.0;
  // Both minimum-phase responses through one inverse transform: the first
  // spectrum plus i times the second.
  for (int k = 0; k < kSize; ++k) {
    const int b = k <= kSize / 2 ? k : kSize - k;
    const double sign = k <= kSize / 2 ? 1.0 : -1.0;
    const double aRe = minimum[0][0][b], aIm = sign * minimum[0][1][b];
    const double bRe = minimum[1][0][b], bIm = sign * minimum[1][1][b];
    re[k] = aRe - bIm;
    im[k] = aIm + bRe;
  }
  Transform(re, im, 1, cosines, sines);
  for (int k = 0; k < n; ++k) {
    out[0][k] = static_cast<float>(re[k] / kSize);
    out[1][k] = static_cast<float>(im[k] / kSize);
  }
}

void ResamplePair(const float* const taps[2], int n, int rate, float* const out[2], int outLength,
                  int outRate, double* work) {
  const double* cosines = work + kTwiddles;
  const double* sines = cosines + kLargest / 2;
  double* re = work;
  double* im = work + kLargest;
  double* logMagnitude[2] = {work + 2 * kLargest, work + 2 * kLargest + kSize};
  int size = 2;
  while (size < 2 * outLength) size *= 2;
  // Both ears' spectra at the table rate, as natural-log magnitudes, each
  // floored 120 dB below its peak.
  std::fill(re, re + 2 * kLargest, 0.0);
  for (int k = 0; k < n; ++k) {
    re[k] = taps[0][k];
    im[k] = taps[1][k];
  }
  Transform(re, im, -1, cosines, sines);
  for (int e = 0; e < 2; ++e) {
    double peak = 0.0;
    double power[kSize / 2 + 1];
    for (int k = 0; k <= kSize / 2; ++k) {
      const int m = (kSize - k) % kSize;
      const double x = e == 0 ? 0.5 * (re[k] + re[m]) : 0.5 * (im[k] + im[m]);
      const double y = e == 0 ? 0.5 * (im[k] - im[m]) : -0.5 * (re[k] - re[m]);
      power[k] = x * x + y * y;
      peak = std::max(peak, power[k]);
    }
    for (int k = 0; k <= kSize / 2; ++k) logMagnitude[e][k] = 0.5 * std::log(std::max(power[k], peak * 1e-12));
  }
  // Read off at the new rate's bins up to the table's band edge (linear
  // between bins), rolled off over its last tenth by 60 dB and held there
  // above it: the measurements end at the table's half rate.
  const double edge = rate / 2.0;
  const double rolloff = 60.0 / 20.0 * std::log(10.0);
  for (int k = 0; k < size; ++k) {
    const int b = k <= size / 2 ? k : size - k;
    const double hz = static_cast<double>(b) * outRate / size;
    const double position = std::min(hz, edge) * kSize / rate;
    const int i = std::min(static_cast<int>(position), kSize / 2 - 1);
    const double t = position - i;
    const double taper = hz <= 0.9 * edge ? 0.0 : hz >= edge ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * (hz - 0.9 * edge) / (0.1 * edge));
    for (int e = 0; e < 2; ++e) {
      const double v = logMagnitude[e][i] + t * (logMagnitude[e][i + 1] - logMagnitude[e][i]) - taper * rolloff;
      (e == 0 ? re : im)[k] = v;
    }
  }
  MinimumPhasePair(re, im, size, cosines, sines);
  for (int k = 0; k < outLength; ++k) {
    out[0][k] = static_cast<float>(re[k] / size);
    out[1][k] = static_cast<float>(im[k] / size);
  }
}

void FillDelayTable(float* table) {
  // Kaiser window of shape 3 over kDelayTaps: the band levels of the
  // interpolated signal stay within 0.25 dB to 16 kHz at 44.1 kHz, and
  // higher rates only gain.
  constexpr double beta = 3.0;
  auto bessel0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  const double half = kDelayTaps / 2.0;
  for (int p = 0; p <= kDelayPhases; ++p) {
    const double f = static_cast<double>(p) / kDelayPhases;
    float* row = table + p * kDelayTaps;
    if (p == 0 || p == kDelayPhases) {
      std::fill(row, row + kDelayTaps, 0.0f);
      row[kDelayAhead + (p == 0 ? 0 : 1)] = 1.0f;
      continue;
    }
    double w[kDelayTaps];
    double sum = 0.0;
    for (int j = 0; j < kDelayTaps; ++j) {
      const double t = (j - kDelayAhead) - f;
      const double x = std::clamp(t / half, -1.0, 1.0);
      const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      w[j] = sinc * bessel0(beta * std::sqrt(1.0 - x * x)) / bessel0(beta);
      sum += w[j];
    }
    for (int j = 0; j < kDelayTaps; ++j) row[j] = static_cast<float>(w[j] / sum);
  }
}

}  // namespace pavisto::render
