// Reshaping of dB magnitude spectra: frequency scale, band shift, depth and
// ceiling. Every routine leaves bins 65..127 mirroring bins 63..1.
#include <algorithm>
#include <cstdint>

#include "dsp/kernel_steps.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto {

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

}  // namespace pavisto
