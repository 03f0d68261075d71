// The renderer on subnormal and tiny input against the same render on
// normal input. Run pinned to one core:
//   taskset -c 2 build/bench/pavisto_render_subnormal_bench
//
// Each iteration renders one block of normal noise and one block of the
// other kind on two renderers alike (4 sources, 64 taps, interpolated, a
// new direction every block), timed alternately, so both see the same
// machine; the counter vs_normal is the other block's time over the normal
// block's. Without flush-to-zero, subnormal operands take a slow path on
// x86 and the ratio is well above 1; with it, about 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "pavisto_render.h"

namespace {

constexpr int kBlock = 256;
constexpr int kSources = 4;

PavistoRenderer* NewRenderer() {
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.filterLength = 64;
  settings.maxSources = kSources;
  settings.maxBlock = kBlock;
  PavistoRenderer* renderer = nullptr;
  if (designer == nullptr || PavistoRendererCreate(designer, &settings, &renderer) != PAVISTO_S_OK) std::abort();
  designer->Release();
  return renderer;
}

std::vector<float> Noise(float scale, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> out(kBlock);
  for (float& v : out) v = scale * uniform(generator);
  return out;
}

// Arg: the other input's scale as a power of ten: -39 subnormal samples,
// -36 normal samples whose products with the taps are subnormal.
void BM_RenderSmallInput(benchmark::State& state) {
  const float scale = state.range(0) == -39 ? 1e-39f : 1e-36f;
  PavistoRenderer* normal = NewRenderer();
  PavistoRenderer* other = NewRenderer();
  std::vector<std::vector<float>> normalInput, otherInput;
  std::vector<const float*> normalPointers, otherPointers;
  for (int s = 0; s < kSources; ++s) {
    normalInput.push_back(Noise(0.25f, 10 + static_cast<unsigned>(s)));
    otherInput.push_back(Noise(scale, 10 + static_cast<unsigned>(s)));
  }
  for (int s = 0; s < kSources; ++s) {
    normalPointers.push_back(normalInput[static_cast<std::size_t>(s)].data());
    otherPointers.push_back(otherInput[static_cast<std::size_t>(s)].data());
  }
  std::vector<float> left(kBlock), right(kBlock);
  float turn = 0.0f;
  double normalSeconds = 0.0, otherSeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    turn += 0.37f;
    for (int s = 0; s < kSources; ++s) {
      PavistoRendererSetSource(normal, s, turn + 40.0f * static_cast<float>(s), 7.0f, 1.0f);
      PavistoRendererSetSource(other, s, turn + 40.0f * static_cast<float>(s), 7.0f, 1.0f);
    }
    const auto start = Clock::now();
    PavistoRendererProcess(normal, normalPointers.data(), kSources, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    PavistoRendererProcess(other, otherPointers.data(), kSources, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    normalSeconds += std::chrono::duration<double>(middle - start).count();
    const double took = std::chrono::duration<double>(end - middle).count();
    otherSeconds += took;
    state.SetIterationTime(took);
  }
  state.counters["vs_normal"] = otherSeconds / normalSeconds;
  PavistoRendererDestroy(normal);
  PavistoRendererDestroy(other);
}
BENCHMARK(BM_RenderSmallInput)->ArgName("power")->Arg(-39)->Arg(-36)->UseManualTime();

}  // namespace
