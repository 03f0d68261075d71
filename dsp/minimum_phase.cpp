// Magnitude/phase conversions and the minimum-phase reconstruction.
#include <cmath>
#include <cstdint>

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

namespace {

// ln(10) / 20: the natural-log amplitude per dB.
constexpr double kNepersPerDb = 2.302585092994045684 / 20.0;

// Where LogAmplitude takes the product: every float of this range of
// magnitudes has been checked, against the linked math library, to give the
// same float as the literal composition (LogAmplitudeFastPath...).
constexpr double kFastPathLow = 0.25;
constexpr double kFastPathHigh = 1024.0;

double PowerDb(double x, double y) {
  if (x == 0.0 && y == 0.0) return kFloorDb;
  return 10.0 * std::log10(x * x + y * y);
}

}  // namespace

float LogAmplitudeLiteral(float magnitude) {
  const double m = magnitude;
  return RoundToFloat(std::log(std::pow(10.0, 0.05 * m)));
}

float LogAmplitudeProduct(float magnitude) {
  const double m = magnitude;
  return RoundToFloat(m * kNepersPerDb);
}

bool InLogAmplitudeFastRange(float magnitude) {
  const double a = std::fabs(static_cast<double>(magnitude));
  return a >= kFastPathLow && a < kFastPathHigh;
}

float LogAmplitude(float magnitude) {
  if (InLogAmplitudeFastRange(magnitude)) return LogAmplitudeProduct(magnitude);
  return LogAmplitudeLiteral(magnitude);
}

void ToMagnitude(float* re, std::int32_t n, const float* im) {
  const std::int32_t half = n / 2;
  for (std::int32_t i = 0; i <= half; ++i) {
    re[i] = RoundToFloat(PowerDb(re[i], im[i]));
    if (i >= 1) re[n - i] = re[i];
  }
}

void ToMagnitudePhase(float* re, float* im, std::int32_t n) {
  const std::int32_t half = n / 2;
  for (std::int32_t i = 0; i <= half; ++i) {
    const double x = re[i];
    const double y = im[i];
    double magnitude = kFloorDb;
    double phase = 0.0;
    if (x != 0.0 || y != 0.0) {
      magnitude = 10.0 * std::log10(x * x + y * y);
      phase = std::atan2(y, x);
    }
    re[i] = RoundToFloat(magnitude);
    im[i] = RoundToFloat(phase);
    // At i == n/2 this negates the Nyquist phase in place (0 or +-pi for a
    // real signal), which FromMagnitudePhase undoes.
    if (i >= 1) {
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
  }
}

void FromMagnitudePhase(float* re, float* im, std::int32_t n) {
  const std::int32_t half = n / 2;
  for (std::int32_t i = 0; i <= half; ++i) {
    const double magnitude = re[i];
    const double phase = im[i];
    const double amplitude = std::pow(10.0, 0.05 * magnitude);
    re[i] = RoundToFloat(amplitude * std::cos(phase));
    im[i] = RoundToFloat(amplitude * std::sin(phase));
    if (i >= 1) {
      re[n - i] = re[i];
      im[n - i] = -im[i];
    }
  }
}

void QuadratureRotate(float* x, float* y, std::int32_t n) {
  Fft(x, y, n, -1);
  const std::int32_t half = n / 2;
  // DC and the lower half times +i, Nyquist and the upper half times -i.
  for (std::int32_t k = 0; k < half; ++k) {
    const float real = x[k];
    x[k] = -y[k];
    y[k] = real;
  }
  for (std::int32_t k = half; k < n; ++k) {
    const float real = x[k];
    x[k] = y[k];
    y[k] = -real;
  }
  Fft(x, y, n, 1);
}

void MinimumPhase(float* buf, float* tmp, float* scr) {
  constexpr std::int32_t n = kSpectrumLength;
  for (std::int32_t k = 0; k < n; ++k) {
    scr[k] = buf[k];
  }
  // Natural-log amplitude, ln(10^(D/20)).
  for (std::int32_t k = 0; k < n; ++k) buf[k] = LogAmplitude(buf[k]);
  for (std::int32_t k = 0; k < n; ++k) {
    tmp[k] = 0.0f;
  }
  // The minimum phase is the negated Hilbert transform of the log amplitude
  // along the frequency axis, which the rotation leaves in buf.
  QuadratureRotate(buf, tmp, n);
  for (std::int32_t k = 0; k < n; ++k) {
    tmp[k] = buf[k];
  }
  FromMagnitudePhase(scr, tmp, n);
  Fft(scr, tmp, n, 1);
  for (std::int32_t k = 0; k < n; ++k) {
    buf[k] = scr[k];
  }
}

}  // namespace pavisto
