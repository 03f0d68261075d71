// The headphone correction's cost against one source of the renderer. Run,
// pinned to one core:
//   taskset -c 2 build/bench/pavisto_headphone_eq_bench
//
// Each case filters a stereo block of 256 frames at 48 kHz through a
// correction and renders one still source (64 taps, interpolated) on a block
// of the same size, the two timed alternately in every iteration;
// vs_one_source is the correction's time over the source's. Cases (Args:
// sections per ear, FIR taps per ear): a typical parametric file (10
// sections), and FIR corrections of 512, 2048 and 8192 taps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "pavisto_headphone_eq.h"
#include "pavisto_render.h"

namespace {

constexpr int kBlock = 256;

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

void BM_HeadphoneEq(benchmark::State& state) {
  const auto sections = static_cast<int32_t>(state.range(0));
  const auto taps = static_cast<int32_t>(state.range(1));
  std::vector<PavistoEqFilter> filters;
  for (int i = 0; i < sections; ++i) {
    filters.push_back({i % 3 == 0 ? PAVISTO_EQ_PEAK : i % 3 == 1 ? PAVISTO_EQ_LOW_SHELF : PAVISTO_EQ_HIGH_SHELF,
                       30.0f * static_cast<float>(i + 1) * static_cast<float>(i + 1), -3.0f + static_cast<float>(i % 5),
                       0.9f});
  }
  const std::vector<float> fir = Noise(static_cast<std::size_t>(taps), 4);
  PavistoHeadphoneEqSettings s;
  PavistoHeadphoneEqDefaults(&s);
  s.rate = 48000;
  s.maxBlock = kBlock;
  for (int e = 0; e < 2; ++e) {
    s.filterCount[e] = sections;
    s.filters[e] = filters.empty() ? nullptr : filters.data();
    s.firLength[e] = taps;
    s.fir[e] = taps > 0 ? fir.data() : nullptr;
  }
  PavistoHeadphoneEq* eq = nullptr;
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings r;
  PavistoRenderDefaults(&r);
  r.rate = 48000;
  r.maxSources = 1;
  r.maxBlock = kBlock;
  PavistoRenderer* renderer = nullptr;
  if (designer == nullptr || PavistoHeadphoneEqCreate(&s, &eq) != PAVISTO_S_OK ||
      PavistoRendererCreate(designer, &r, &renderer) != PAVISTO_S_OK) {
    state.SkipWithError("could not create");
    return;
  }
  designer->Release();
  PavistoRendererSetSource(renderer, 0, 30.0f, 10.0f, 1.0f);
  const std::vector<float> input = Noise(kBlock, 1);
  const float* inputs[1] = {input.data()};
  std::vector<float> left = Noise(kBlock, 2), right = Noise(kBlock, 3), rl(kBlock), rr(kBlock);
  double eqSeconds = 0, renderSeconds = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    PavistoHeadphoneEqProcess(eq, left.data(), right.data(), kBlock);
    benchmark::ClobberMemory();
    const auto b = std::chrono::steady_clock::now();
    PavistoRendererProcess(renderer, inputs, 1, rl.data(), rr.data(), kBlock);
    benchmark::ClobberMemory();
    const auto c = std::chrono::steady_clock::now();
    eqSeconds += std::chrono::duration<double>(b - a).count();
    renderSeconds += std::chrono::duration<double>(c - b).count();
    state.SetIterationTime(std::chrono::duration<double>(b - a).count());
    // Keep the levels bounded whatever the correction's gain.
    for (int i = 0; i < kBlock; ++i) {
      left[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>(i)];
      right[static_cast<std::size_t>(i)] = input[static_cast<std::size_t>(i)];
    }
  }
  state.counters["vs_one_source"] = eqSeconds / renderSeconds;
  state.counters["ns_per_frame"] = 1e9 * eqSeconds / (static_cast<double>(state.iterations()) * kBlock);
  PavistoRendererDestroy(renderer);
  PavistoHeadphoneEqDestroy(eq);
}
BENCHMARK(BM_HeadphoneEq)->Args({10, 0})->Args({0, 512})->Args({0, 2048})->Args({0, 8192})->UseManualTime();

}  // namespace
