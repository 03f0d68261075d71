// Design of one direction: the HRIR pair through the spectral kernel into
// the two quantised filter records of the current table.
#include "design/direction_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/hrir_data.h"
#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

constexpr std::size_t kBufferBytes = kSpectrumLength * sizeof(float);

// Far (or near) ear's HRIR samples into a zero-padded float buffer.
void LoadResponse(const HrirRecord& record, float* buffer) {
  std::memset(buffer, 0, kBufferBytes);
  for (std::int32_t i = 0; i < kHrirLength; ++i) {
    buffer[i] = RoundToFloat(record.samples[i] * static_cast<double>(kSampleScale));
  }
}

// Forward transform of one ear, to dB magnitude at the output rate's bins.
void ToScaledMagnitude(float* ear, float* imaginary, float* spare, float factor) {
  std::memset(imaginary, 0, kBufferBytes);
  Fft(ear, imaginary, kSpectrumLength, -1);
  ToMagnitude(ear, kSpectrumLength, imaginary);
  ScaleFrequencies(ear, factor, spare);
}

void Quantise(const float* ear, double gain, std::int32_t n, std::int16_t delay,
              std::int16_t* record) {
  for (std::int32_t i = 0; i < n; ++i) record[i] = TruncToInt16(gain * ear[i]);
  record[n] = delay;
}

}  // namespace

double QuantisationGain(float peak) noexcept {
  // trunc(peak x 16384) > 32767 exactly when peak x 16384 >= 32768; compared
  // in double so that no conversion can overflow.
  if (static_cast<double>(peak) * kUnitGain >= kFullScale + 1.0) return kFullScale / peak;
  return kUnitGain;
}

float DesignDelay(std::int32_t rate, float delayScale, float itd) noexcept {
  // Multiplied in this order: rate, delay scale, ITD, then 1/44100 as float.
  return RoundToFloat(static_cast<double>(rate) * delayScale * itd *
                      static_cast<double>(kRateRatio));
}

void DesignDirection(DesignerState& designer, std::int32_t azimuth,
                     std::int32_t elevation) noexcept {
  const std::int32_t d = static_cast<std::int32_t>(RecordIndexOf(azimuth, elevation));
  const HrirRecord& farRecord = designer.hrirSets.Record(designer.setIndex, d);
  const HrirRecord& nearRecord = designer.hrirSets.Record(designer.setIndex, d + 1);
  const float itd = farRecord.itd;
  const std::int32_t rate = designer.Rate();
  const std::int32_t n = designer.filterLength;
  FilterStorage& storage = designer.storage;
  float* const nearEar = storage.nearBuffer;
  float* const farEar = storage.farBuffer;
  float* const imaginary = storage.imaginaryBuffer;
  float* const spare = storage.spareBuffer;

  LoadResponse(farRecord, farEar);
  LoadResponse(nearRecord, nearEar);

  // Read each magnitude off at the output rate's bins, frequency-scaled.
  const float factor = RoundToFloat(static_cast<double>(rate) * designer.frequencyScale *
                                    static_cast<double>(kRateRatio));
  ToScaledMagnitude(nearEar, imaginary, spare, factor);
  ToScaledMagnitude(farEar, imaginary, spare, factor);

  const std::int32_t shift = TruncToInt((1.0 - designer.bandShift) * 4000.0);
  ShiftBand(nearEar, farEar, imaginary, shift, rate);
  ScaleDepth(nearEar, farEar, RoundToFloat(2.0 - designer.flattening));
  ApplyCeiling(nearEar, farEar, rate);

  MinimumPhase(nearEar, imaginary, spare);
  MinimumPhase(farEar, imaginary, spare);

  const float delay = DesignDelay(rate, designer.delayScale, itd);
  const std::int32_t m = SplitInterauralDelay(nearEar, farEar, delay, n, rate, spare, imaginary);

  std::int16_t* const farTaps =
      designer.CurrentTable() + static_cast<std::ptrdiff_t>(d) * (n + 1);
  std::int16_t* const nearTaps = farTaps + n + 1;

  float peak = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    peak = std::max(peak, std::fabs(nearEar[i]));
    peak = std::max(peak, std::fabs(farEar[i]));
  }
  const double gain = QuantisationGain(peak);
  Quantise(farEar, gain, n, ToInt16(m), farTaps);
  Quantise(nearEar, gain, n, 0, nearTaps);

  designer.SetDesigned(azimuth, elevation, 1);
  if (designer.designCallback != nullptr) {
    designer.designCallback(designer.designUser, rate, designer.setIndex, azimuth, elevation);
  }
}

}  // namespace pavisto
