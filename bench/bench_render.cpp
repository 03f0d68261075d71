// Streaming renderer benchmarks. Run:
//   build/bench/pavisto_render_bench
//
// BM_TwoDirectConvolutions is the floor: two plain direct 64-tap
// convolutions of one block (one per ear), the loop any host would write,
// compiled alike. The BM_Render cases render the same block size with 64
// taps, a source per slot; each reports
//   per_source_vs_floor  its time per source and block over the floor's,
//                        the two timed alternately in every iteration;
//   sources_in_real_time how many such sources one core renders in real
//                        time at 44.1 kHz.
// The update period is 128 frames: a source moved every block of 256
// crossfades over 32 of its 256 frames, one moved every period over 32 of
// every 128, the worst case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "pavisto_render.h"

namespace {

constexpr int kTaps = 64;
constexpr int kBlock = 256;
constexpr double kRate = 44100.0;

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

// y[m] = sum_k h[k] x[m - k] over one block; x carries kTaps - 1 samples of
// history before the block.
void DirectConvolution(const float* h, const float* x, float* y) {
  std::fill(y, y + kBlock, 0.0f);
  for (int k = 0; k < kTaps; ++k) {
    const float c = h[k];
    const float* xk = x - k;
    for (int m = 0; m < kBlock; ++m) y[m] += c * xk[m];
  }
}

struct Floor {
  std::vector<float> h1 = Noise(kTaps, 1), h2 = Noise(kTaps, 2);
  std::vector<float> x = Noise(kBlock + kTaps - 1, 3);
  std::vector<float> y1 = std::vector<float>(kBlock), y2 = std::vector<float>(kBlock);
  void Run() {
    DirectConvolution(h1.data(), x.data() + kTaps - 1, y1.data());
    DirectConvolution(h2.data(), x.data() + kTaps - 1, y2.data());
    benchmark::DoNotOptimize(y1.data());
    benchmark::DoNotOptimize(y2.data());
    benchmark::ClobberMemory();
  }
};

void BM_TwoDirectConvolutions(benchmark::State& state) {
  Floor floor;
  for (auto _ : state) floor.Run();
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_TwoDirectConvolutions);

// Args: mode, sources, moving (0 still, 1 a new direction every block, 2
// one every update period).
void BM_Render(benchmark::State& state) {
  const auto mode = static_cast<int32_t>(state.range(0));
  const auto sources = static_cast<int32_t>(state.range(1));
  const auto moving = state.range(2);
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.filterLength = kTaps;
  settings.maxSources = sources;
  settings.maxBlock = kBlock;
  settings.mode = mode;
  PavistoRenderer* renderer = nullptr;
  if (designer == nullptr || PavistoRendererCreate(designer, &settings, &renderer) != PAVISTO_S_OK) {
    std::abort();
  }
  designer->Release();
  std::vector<std::vector<float>> inputs;
  std::vector<const float*> pointers;
  for (int32_t s = 0; s < sources; ++s) inputs.push_back(Noise(kBlock, 10 + static_cast<unsigned>(s)));
  for (const auto& input : inputs) pointers.push_back(input.data());
  std::vector<float> left(kBlock), right(kBlock);
  for (int32_t s = 0; s < sources; ++s) {
    PavistoRendererSetSource(renderer, s, 17.0f + 23.0f * static_cast<float>(s), 7.0f, 1.0f);
  }
  float turn = 0.0f;
  // The floor runs beside the renderer in every iteration, once per source,
  // so both see the same machine load; the iteration time is the renderer's.
  Floor floor;
  double renderSeconds = 0.0;
  double floorSeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto floorStart = Clock::now();
    for (int32_t s = 0; s < sources; ++s) floor.Run();
    const auto start = Clock::now();
    // Moving 1: a new direction every block; moving 2: in every update
    // period (a crossfade all the time), the block cut in two halves.
    const int parts = moving == 2 ? 2 : 1;
    for (int part = 0; part < parts; ++part) {
      if (moving != 0) {
        // A slow circle, a fraction of a degree per block.
        turn += 0.37f / static_cast<float>(parts);
        for (int32_t s = 0; s < sources; ++s) {
          PavistoRendererSetSource(renderer, s, turn + 23.0f * static_cast<float>(s), 7.0f + 0.01f * turn,
                                   1.0f);
        }
      }
      const int offset = part * kBlock / parts;
      for (int32_t s = 0; s < sources; ++s) pointers[static_cast<std::size_t>(s)] = inputs[static_cast<std::size_t>(s)].data() + offset;
      PavistoRendererProcess(renderer, pointers.data(), sources, left.data() + offset, right.data() + offset,
                             kBlock / parts);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    const double took = std::chrono::duration<double>(end - start).count();
    renderSeconds += took;
    floorSeconds += std::chrono::duration<double>(start - floorStart).count();
    state.SetIterationTime(took);
  }
  state.SetItemsProcessed(state.iterations() * kBlock * sources);
  state.counters["per_source_vs_floor"] = renderSeconds / floorSeconds;
  state.counters["sources_in_real_time"] =
      static_cast<double>(state.iterations()) * kBlock * static_cast<double>(sources) / kRate / renderSeconds;
  PavistoRendererDestroy(renderer);
}
BENCHMARK(BM_Render)
    ->ArgNames({"mode", "sources", "moving"})
    ->Args({PAVISTO_RENDER_INTERPOLATED, 1, 0})
    ->Args({PAVISTO_RENDER_INTERPOLATED, 1, 1})
    ->Args({PAVISTO_RENDER_INTERPOLATED, 16, 1})
    ->Args({PAVISTO_RENDER_INTERPOLATED, 1, 2})
    ->Args({PAVISTO_RENDER_INTERPOLATED, 16, 2})
    ->Args({PAVISTO_RENDER_NEAREST, 1, 1})
    ->Args({PAVISTO_RENDER_NEAREST, 16, 1})
    ->UseManualTime();

// Distance processing against the same source without it: two renderers of
// 64 taps, one source each, the same input and direction, timed alternately
// in every iteration. One is left at the measurement distance (nothing of
// distance runs); the other is at 0.5 m (parallax, the near-field shelves
// and the distance gain), with air absorption too when asked. Args: moving
// (0 still, 1 a new direction and distance every block), air (0, 1).
// Reports distance_vs_plain, the ratio of their times.
void BM_RenderDistance(benchmark::State& state) {
  const auto moving = state.range(0);
  const bool air = state.range(1) != 0;
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.filterLength = kTaps;
  settings.maxSources = 1;
  settings.maxBlock = kBlock;
  PavistoRenderer* renderers[2] = {nullptr, nullptr};
  for (PavistoRenderer*& r : renderers) {
    if (designer == nullptr || PavistoRendererCreate(designer, &settings, &r) != PAVISTO_S_OK) std::abort();
  }
  designer->Release();
  PavistoRenderer* plain = renderers[0];
  PavistoRenderer* near = renderers[1];
  if (air) PavistoRendererSetAirAbsorption(near, 1, 20.0f, 50.0f);
  const std::vector<float> input = Noise(kBlock, 10);
  const float* pointers[1] = {input.data()};
  std::vector<float> left(kBlock), right(kBlock);
  float turn = 0.0f;
  double seconds[2] = {0.0, 0.0};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    if (moving != 0) turn += 0.37f;
    double took[2] = {0.0, 0.0};
    for (int which = 0; which < 2; ++which) {
      PavistoRenderer* r = renderers[which];
      const auto start = Clock::now();
      PavistoRendererSetSource(r, 0, 17.0f + turn, 7.0f, 1.0f);
      if (which == 1) PavistoRendererSetSourceDistance(r, 0, 0.5f + 0.001f * std::fmod(turn, 100.0f));
      PavistoRendererProcess(r, pointers, 1, left.data(), right.data(), kBlock);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
      benchmark::ClobberMemory();
      took[which] = std::chrono::duration<double>(Clock::now() - start).count();
      seconds[which] += took[which];
    }
    state.SetIterationTime(took[1]);
  }
  state.counters["distance_vs_plain"] = seconds[1] / seconds[0];
  state.counters["sources_in_real_time"] = static_cast<double>(state.iterations()) * kBlock / kRate / seconds[1];
  PavistoRendererDestroy(plain);
  PavistoRendererDestroy(near);
}
BENCHMARK(BM_RenderDistance)
    ->ArgNames({"moving", "air"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime();

}  // namespace
