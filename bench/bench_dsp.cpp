// Spectral kernel timings, per call. Each iteration restores its input with
// a 128-float copy first (a few ns), since every routine works in place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"

namespace {

using Buffer = std::array<float, pavisto::kSpectrumLength>;

// A decaying, sign-alternating response of order 1.
Buffer Response() {
  Buffer response{};
  for (std::size_t k = 0; k < response.size(); ++k) {
    const double value = std::pow(-0.9, static_cast<double>(k)) * (1.0 + 0.01 * static_cast<double>(k));
    response[k] = static_cast<float>(value);
  }
  return response;
}

// The dB magnitude of that response, mirrored.
Buffer Magnitude() {
  Buffer re = Response();
  Buffer im{};
  pavisto::Fft(re.data(), im.data(), pavisto::kSpectrumLength, -1);
  pavisto::ToMagnitudePhase(re.data(), im.data(), pavisto::kSpectrumLength);
  return re;
}

void BM_Fft128(benchmark::State& state) {
  const Buffer source = Response();
  Buffer re{};
  Buffer im{};
  for (auto _ : state) {
    re = source;
    im.fill(0.0f);
    pavisto::Fft(re.data(), im.data(), pavisto::kSpectrumLength, -1);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fft128);

void BM_MinimumPhase(benchmark::State& state) {
  const Buffer source = Magnitude();
  Buffer buf{};
  Buffer tmp{};
  Buffer scr{};
  for (auto _ : state) {
    buf = source;
    pavisto::MinimumPhase(buf.data(), tmp.data(), scr.data());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MinimumPhase);

// Two CompensateInterpolation calls (each a forward transform and a
// minimum-phase rebuild) and two interpolations.
void BM_SplitInterauralDelay(benchmark::State& state) {
  const Buffer source = Response();
  Buffer nearEar{};
  Buffer farEar{};
  Buffer scr{};
  Buffer tmp{};
  for (auto _ : state) {
    nearEar = source;
    farEar = source;
    const std::int32_t delay = pavisto::SplitInterauralDelay(nearEar.data(), farEar.data(), 28.286156f,
                                                             64, 44100, scr.data(), tmp.data());
    benchmark::DoNotOptimize(delay);
    benchmark::DoNotOptimize(nearEar.data());
    benchmark::DoNotOptimize(farEar.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SplitInterauralDelay);

}  // namespace
