// Interaural delay split: an integer delay plus a fractional two-tap
// interpolation built into both responses, with the interpolation's
// high-frequency loss compensated beforehand.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

namespace {

// Largest integer delay returned at 44100 and at 22050 Hz.
constexpr std::int32_t kDelayLimit44100 = 32;
constexpr std::int32_t kDelayLimit22050 = 16;

// cos(j x pi/64) for bins j = 0..63, pi/64 the float of kPiOver64: the same
// doubles the library's cosine gives, made once.
struct BinCosines {
  double value[kNyquistBin];
};

const BinCosines& BinCosinesOnce() {
  static const BinCosines cosines = [] {
    BinCosines c{};
    const double piOver64 = kPiOver64;
    for (std::int32_t j = 0; j < kNyquistBin; ++j) c.value[j] = std::cos(j * piOver64);
    return c;
  }();
  return cosines;
}

// y[k] = (1 - w) x[k - 1] + w x[k], cut to n samples, zero beyond.
void Interpolate(float* response, float weight, std::int32_t n, float* scr) {
  std::copy(response, response + kSpectrumLength, scr);
  std::fill(response, response + kSpectrumLength, 0.0f);
  const double w = weight;
  const double rest = 1.0 - w;
  const double first = scr[0];
  response[0] = RoundToFloat(w * first);
  // n never exceeds the buffer; the bound only keeps a wrong n inside it.
  const std::int32_t end = std::min(n, kSpectrumLength);
  for (std::int32_t k = 1; k < end; ++k) {
    const double previous = scr[k - 1];
    const double current = scr[k];
    response[k] = RoundToFloat(rest * previous + w * current);
  }
}

}  // namespace

std::int32_t SplitInterauralDelay(float* nearEar, float* farEar, float delay, std::int32_t n,
                                  std::int32_t rate, float* scr, float* tmp) {
  std::int32_t whole = TruncToInt(delay);
  const double exact = delay;
  double fraction = exact - whole;
  // Fold fractions above one half to -0.5..0; exactly 0.5 stays.
  if (fraction > 0.5) {
    fraction -= 1.0;
  }
  float nearWeight = RoundToFloat(fraction / (std::fabs(fraction) + 1.0) * 0.5);
  float farWeight = -nearWeight;
  if (nearWeight < 0.0f) {
    nearWeight = RoundToFloat(nearWeight + 1.0);
  } else if (farWeight < 0.0f) {
    farWeight = RoundToFloat(farWeight + 1.0);
    whole += 1;
  }

  CompensateInterpolation(nearEar, nearWeight, scr, tmp);
  CompensateInterpolation(farEar, farWeight, scr, tmp);
  Interpolate(nearEar, nearWeight, n, scr);
  Interpolate(farEar, farWeight, n, scr);

  // The limit cuts the returned integer only, not the weights.
  if (rate == 44100) {
    return std::min(whole, kDelayLimit44100);
  }
  if (rate == 22050) {
    return std::min(whole, kDelayLimit22050);
  }
  return whole;
}

void CompensateInterpolation(float* response, float weight, float* scr, float* tmp) {
  // x and 1 - x lose the same; for a float x above 0.5, 1 - x is exact.
  const double x = weight > 0.5f ? 1.0 - weight : weight;

  std::fill(tmp, tmp + kSpectrumLength, 0.0f);
  Fft(response, tmp, kSpectrumLength, -1);
  // Bins 0..64 only: the mirror above is rewritten from bins 1..63 below.
  for (std::int32_t k = 0; k <= kNyquistBin; ++k) {
    const double re = response[k];
    const double im = tmp[k];
    const double power = re * re + im * im;
    response[k] = RoundToFloat(power == 0.0 ? kFloorDb : 10.0 * std::log10(power));
  }

  // Power gain of the two-tap interpolation at bin j, divided out. Bins 0
  // (gain 1) and 64 are left alone; the mirror is rewritten from bins 1..63.
  const BinCosines& cosines = BinCosinesOnce();
  for (std::int32_t j = 1; j < kNyquistBin; ++j) {
    const double gain = 1.0 - 2.0 * x * (1.0 - x) * (1.0 - cosines.value[j]);
    const double magnitude = response[j];
    response[j] = RoundToFloat(magnitude - 10.0 * std::log10(gain));
    response[kSpectrumLength - j] = response[j];
  }

  MinimumPhase(response, tmp, scr);
}

}  // namespace pavisto
