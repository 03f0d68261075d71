// Magnitude/phase conversions and the minimum-phase reconstruction.
#include <cmath>
#include <cstdint>

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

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
  // Natural-log amplitude, formed literally as ln(10^(D/20)).
  for (std::int32_t k = 0; k < n; ++k) {
    const double magnitude = buf[k];
    buf[k] = RoundToFloat(std::log(std::pow(10.0, 0.05 * magnitude)));
  }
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
