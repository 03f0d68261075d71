#include "filter_split.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pavisto::render {

namespace {

constexpr int kSize = kSplitSize;

// In-place radix-2 transform of kSize complex values (re, im), sign -1
// forward, +1 inverse, unscaled; twiddle: cos and sin of 2 pi k / kSize
// for k below kSize / 2.
void Transform(double* re, double* im, int sign, const double* cosines, const double* sines) {
  for (int i = 1, j = 0; i < kSize; ++i) {
    int bit = kSize >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int length = 2; length <= kSize; length <<= 1) {
    const int stride = kSize / length;
    for (int start = 0; start < kSize; start += length) {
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

}  // namespace

void PrepareSplit(double* work) {
  double* cosines = work + 11 * kSize;
  double* sines = cosines + kSize / 2;
  for (int k = 0; k < kSize / 2; ++k) {
    cosines[k] = std::cos(2.0 * std::numbers::pi * k / kSize);
    sines[k] = std::sin(2.0 * std::numbers::pi * k / kSize);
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
  const double* cosines = work + 11 * kSize;
  const double* sines = cosines + kSize / 2;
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
