// Shared helpers of the spectral kernel tests.
#ifndef PAVISTO_TESTS_UNIT_DSP_TEST_SUPPORT_H
#define PAVISTO_TESTS_UNIT_DSP_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <random>

#include "dsp/numeric.h"
#include "dsp/spectral_kernel.h"

namespace pavisto::test {

using Buffer = std::array<float, kSpectrumLength>;

// Uniform values built from the raw 32-bit output of mt19937, which the
// standard pins down exactly, so every platform draws the same numbers
// (std::uniform_real_distribution is not pinned).
class Uniform {
 public:
  explicit Uniform(std::uint32_t seed) : engine_(seed) {}

  // A value in [low, high) on a grid of 2^-24 of the width.
  double Next(double low, double high) {
    const std::uint32_t bits = static_cast<std::uint32_t>(engine_() >> 8);
    return low + (high - low) * (bits / 16777216.0);
  }
  float NextFloat(double low, double high) { return RoundToFloat(Next(low, high)); }

 private:
  std::mt19937 engine_;
};

inline Buffer RandomBuffer(Uniform& random, double low, double high) {
  Buffer buffer{};
  for (float& value : buffer) value = random.NextFloat(low, high);
  return buffer;
}

// A dB magnitude spectrum with bins 65..127 mirroring bins 63..1.
inline Buffer RandomMirroredMagnitude(Uniform& random, double low, double high) {
  Buffer spectrum{};
  for (std::int32_t i = 0; i <= kSpectrumLength / 2; ++i) spectrum[i] = random.NextFloat(low, high);
  for (std::int32_t i = 1; i < kSpectrumLength / 2; ++i) spectrum[kSpectrumLength - i] = spectrum[i];
  return spectrum;
}

// The dB magnitude spectrum of a real 128-sample response, as the design
// takes it: forward transform, then magnitude and phase.
inline Buffer MagnitudeOf(const Buffer& response) {
  Buffer re = response;
  Buffer im{};
  Fft(re.data(), im.data(), kSpectrumLength, -1);
  ToMagnitudePhase(re.data(), im.data(), kSpectrumLength);
  return re;
}

// Bin 128 - i holds exactly the value of bin i, for i = 1..63.
inline bool IsMirrored(const Buffer& spectrum) {
  for (std::int32_t i = 1; i < kSpectrumLength / 2; ++i) {
    if (spectrum[kSpectrumLength - i] != spectrum[i]) return false;
  }
  return true;
}

}  // namespace pavisto::test

#endif
