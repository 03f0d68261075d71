// Frozen copy of the design kernel as it stood before the speed work: the
// plain transform, the literal transcendental calls, the design steps of one
// direction. The benchmarks time the library against it in the same run, and
// the equivalence tests hold the library's output to it bit for bit. Compiled
// with the library's floating-point flags; never edit it to follow the
// library.
#include "reference_design.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dsp/numeric.h"
#include "dsp/spectrum.h"

namespace pavisto::reference {

void Fft(float* re, float* im, std::int32_t n, std::int32_t sign);
void ToMagnitudePhase(float* re, float* im, std::int32_t n);
void FromMagnitudePhase(float* re, float* im, std::int32_t n);
void QuadratureRotate(float* x, float* y, std::int32_t n);
void MinimumPhase(float* buf, float* tmp, float* scr);
void ScaleFrequencies(float* spectrum, float factor, float* scratch);
void ShiftBand(float* nearEar, float* farEar, float* scratch, std::int32_t shiftHz,
               std::int32_t rate);
void WarpSpectrum(float* spectrum, float* scratch, std::int32_t shiftBins, std::int32_t rate);
void ScaleDepth(float* nearEar, float* farEar, float factor);
void ApplyCeiling(float* nearEar, float* farEar, std::int32_t rate);
std::int32_t SplitInterauralDelay(float* nearEar, float* farEar, float delay, std::int32_t n,
                                  std::int32_t rate, float* scr, float* tmp);
void CompensateInterpolation(float* response, float weight, float* scr, float* tmp);
std::int32_t IntegerPower(std::int32_t base, std::int32_t exponent);

// ---- fft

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

// ---- minimum_phase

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

// ---- spectral_shaping

namespace {

// Bin of 5000 Hz at a rate, rounded down: 640000 = 5000 x 128.
constexpr std::int32_t kBreakpointScale = 640000;
// Bin of 15000 Hz at a rate, rounded down: 1920000 = 15000 x 128.
constexpr std::int32_t kCeilingBinScale = 1920000;

void CopySpectrum(const float* from, float* to) {
  std::copy(from, from + kSpectrumLength, to);
}

void ScaleDepthOf(float* spectrum, double factor) {
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    const double dc = spectrum[0];
    const double bin = spectrum[i];
    spectrum[i] = RoundToFloat(dc + factor * (bin - dc));
  }
}

void CeilOf(float* spectrum, double limit, float ceiling) {
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    const double bin = spectrum[i];
    if (bin > limit) {
      spectrum[i] = ceiling;
    }
  }
}

}  // namespace

void ScaleFrequencies(float* spectrum, float factor, float* scratch) {
  CopySpectrum(spectrum, scratch);
  const double scale = factor;
  for (std::int32_t i = 1; i <= kNyquistBin; ++i) {
    const std::int32_t k = std::min(TruncToInt(i * scale), kNyquistBin);
    spectrum[i] = scratch[k];
    if (i < kNyquistBin) {
      spectrum[kSpectrumLength - i] = scratch[k];
    }
  }
}

void ShiftBand(float* nearEar, float* farEar, float* scratch, std::int32_t shiftHz,
               std::int32_t rate) {
  // Whole bins only: a shift of less than one bin changes nothing.
  const std::int32_t shiftBins = (shiftHz * kSpectrumLength) / rate;
  if (shiftBins == 0) {
    return;
  }
  WarpSpectrum(nearEar, scratch, shiftBins, rate);
  WarpSpectrum(farEar, scratch, shiftBins, rate);
}

void WarpSpectrum(float* spectrum, float* scratch, std::int32_t shiftBins, std::int32_t rate) {
  const std::int32_t from = kBreakpointScale / rate;  // old breakpoint b
  const std::int32_t to = from + shiftBins;           // new breakpoint e
  // No setting moves the breakpoint to DC or below; such a warp has no
  // lower segment to map, so the spectrum is left as it is.
  if (to <= 0) {
    return;
  }
  CopySpectrum(spectrum, scratch);

  // Lower segment: output bins 0..e take old positions 0..b. Positions are
  // real: the integer product is formed first, then divided in double. Bins
  // beyond the Nyquist bin would be overwritten by the mirror below, so the
  // loop stops there; it writes nothing outside the spectrum for any e.
  const std::int32_t lowerEnd = std::min(to, kNyquistBin);
  for (std::int32_t i = 0; i <= lowerEnd; ++i) {
    const double product = i * from;
    const double t = product / to;
    const std::int32_t k = TruncToInt(t);
    const double above = scratch[k + 1];
    const double at = scratch[k];
    spectrum[i] = RoundToFloat((t - k) * above + (k + 1 - t) * at);
  }

  // Upper segment: output bins 64 down to e + 1 take old positions 64 down to
  // just above b.
  const std::int32_t width = kNyquistBin - to;
  if (width > 0) {
    for (std::int32_t j = 0; j < width; ++j) {
      const double product = j * (kNyquistBin - from);
      const double t = product / width;
      const std::int32_t k = TruncToInt(t);
      const double at = scratch[kNyquistBin - k];
      const double below = scratch[kNyquistBin - 1 - k];
      spectrum[kNyquistBin - j] = RoundToFloat((k + 1 - t) * at + (t - k) * below);
    }
  }

  for (std::int32_t i = 1; i < kNyquistBin; ++i) {
    spectrum[kSpectrumLength - i] = spectrum[i];
  }
}

void ScaleDepth(float* nearEar, float* farEar, float factor) {
  ScaleDepthOf(nearEar, factor);
  ScaleDepthOf(farEar, factor);
}

void ApplyCeiling(float* nearEar, float* farEar, std::int32_t rate) {
  const std::int32_t bin = std::min(kCeilingBinScale / rate, kNyquistBin);
  // 6 dB x (1 - f_c / 22050 Hz), with f_c the frequency of that bin.
  const double binRate = bin * rate;
  const double scale = kCeilingScale;
  const double limit = (1.0 - binRate * scale) * 6.0;
  const float ceiling = RoundToFloat(limit);
  CeilOf(nearEar, limit, ceiling);
  CeilOf(farEar, limit, ceiling);
}

// ---- delay_split

namespace {

// Largest integer delay returned at 44100 and at 22050 Hz.
constexpr std::int32_t kDelayLimit44100 = 32;
constexpr std::int32_t kDelayLimit22050 = 16;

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
  for (std::int32_t k = 0; k < kSpectrumLength; ++k) {
    const double re = response[k];
    const double im = tmp[k];
    const double power = re * re + im * im;
    response[k] = RoundToFloat(power == 0.0 ? kFloorDb : 10.0 * std::log10(power));
  }

  // Power gain of the two-tap interpolation at bin j, divided out. Bins 0
  // (gain 1) and 64 are left alone; the mirror is rewritten from bins 1..63.
  const double piOver64 = kPiOver64;
  for (std::int32_t j = 1; j < kNyquistBin; ++j) {
    const double gain = 1.0 - 2.0 * x * (1.0 - x) * (1.0 - std::cos(j * piOver64));
    const double magnitude = response[j];
    response[j] = RoundToFloat(magnitude - 10.0 * std::log10(gain));
    response[kSpectrumLength - j] = response[j];
  }

  MinimumPhase(response, tmp, scr);
}

// ---- direction design
namespace {

void LoadResponse(const HrirRecord& record, float* buffer) {
  std::memset(buffer, 0, kSpectrumLength * sizeof(float));
  for (std::int32_t i = 0; i < kHrirLength; ++i) {
    buffer[i] = RoundToFloat(record.samples[i] * static_cast<double>(kSampleScale));
  }
}

void ToScaledMagnitude(float* ear, float* imaginary, float* spare, float factor) {
  std::memset(imaginary, 0, kSpectrumLength * sizeof(float));
  Fft(ear, imaginary, kSpectrumLength, -1);
  ToMagnitudePhase(ear, imaginary, kSpectrumLength);
  ScaleFrequencies(ear, factor, spare);
}

void Quantise(const float* ear, double gain, std::int32_t n, std::int16_t delay,
              std::int16_t* record) {
  for (std::int32_t i = 0; i < n; ++i) record[i] = TruncToInt16(gain * ear[i]);
  record[n] = delay;
}

}  // namespace

void DesignPair(const HrirRecord& farRecord, const HrirRecord& nearRecord,
                const DesignSettings& settings, Buffers& buffers, std::int16_t* farTaps,
                std::int16_t* nearTaps) {
  const float itd = farRecord.itd;
  const std::int32_t rate = settings.rate;
  const std::int32_t n = settings.filterLength;
  float* const nearEar = buffers.nearEar;
  float* const farEar = buffers.farEar;
  float* const imaginary = buffers.imaginary;
  float* const spare = buffers.spare;

  LoadResponse(farRecord, farEar);
  LoadResponse(nearRecord, nearEar);

  const float factor = RoundToFloat(static_cast<double>(rate) * settings.frequencyScale *
                                    static_cast<double>(kRateRatio));
  ToScaledMagnitude(nearEar, imaginary, spare, factor);
  ToScaledMagnitude(farEar, imaginary, spare, factor);

  const std::int32_t shift = TruncToInt((1.0 - settings.bandShift) * 4000.0);
  ShiftBand(nearEar, farEar, imaginary, shift, rate);
  ScaleDepth(nearEar, farEar, RoundToFloat(2.0 - settings.flattening));
  ApplyCeiling(nearEar, farEar, rate);

  MinimumPhase(nearEar, imaginary, spare);
  MinimumPhase(farEar, imaginary, spare);

  const float delay = RoundToFloat(static_cast<double>(rate) * settings.delayScale * itd *
                                   static_cast<double>(kRateRatio));
  const std::int32_t m = SplitInterauralDelay(nearEar, farEar, delay, n, rate, spare, imaginary);

  float peak = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(nearEar[i]));
    peak = std::max(peak, std::fabs(farEar[i]));
  }
  const double gain = static_cast<double>(peak) * kUnitGain >= kFullScale + 1.0
                          ? kFullScale / peak
                          : kUnitGain;
  Quantise(farEar, gain, n, ToInt16(m), farTaps);
  Quantise(nearEar, gain, n, 0, nearTaps);
}

}  // namespace pavisto::reference
