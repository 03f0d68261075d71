// Design and filter-access benchmarks. Run:
//   build/bench/pavisto_bench --benchmark_filter='Design|GetFilter|OwnWork'
//
// BM_DesignOne measures one DesignDirection at n = 64; BM_DesignOwnWork
// measures the work that design cannot avoid, alone: sixteen 128-point
// transforms and the same mix of transcendental calls on similar values.
// The ratio of the two is the overhead of everything else (copies,
// shaping, quantisation).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "design/direction_design.h"
#include "designer/hrtf_designer.h"
#include "dsp/spectral_kernel.h"

namespace {

using pavisto::HrtfDesigner;

IHrtfDesigner* MakeDesigner(std::int32_t n) {
  IHrtfDesigner* hrtf = CreatePavisto();
  if (hrtf == nullptr || hrtf->SetFilterLength(n) != PAVISTO_S_OK) std::abort();
  return hrtf;
}

void BM_DesignOne(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner(64);
  HrtfDesigner& d = *HrtfDesigner::From(hrtf);
  for (auto _ : state) {
    pavisto::DesignDirection(d, 90, 0);
    benchmark::ClobberMemory();
  }
  hrtf->Release();
}
BENCHMARK(BM_DesignOne);

// One design's own work: 16 transforms of 128 points (2 forward, 3 in each
// of 2 minimum-phase rebuilds, 4 in each of 2 compensations) plus, per ear,
// 65 log10 + 65 atan2 (magnitude/phase), 2 x (128 pow + 128 log) and
// 2 x (65 pow + 65 sincos) in the two minimum-phase rebuilds (one direct,
// one inside the compensation), 128 log10 + 63 cos + 63 log10 in the
// compensation.
void OwnWork(float* re, float* im) {
  for (int k = 0; k < 16; ++k) pavisto::Fft(re, im, 128, (k & 1) != 0 ? 1 : -1);
  double sink = 0.0;
  for (int ear = 0; ear < 2; ++ear) {
      for (int i = 0; i <= 64; ++i) {
        const double x = 0.5 + re[i] * re[i] + im[i] * im[i];
        sink += 10.0 * std::log10(x) + std::atan2(im[i], re[i] + 1.0);
      }
      for (int rebuild = 0; rebuild < 2; ++rebuild) {
        for (int i = 0; i < 128; ++i) sink += std::log(std::pow(10.0, 0.05 * (re[i] - 3.0)));
        for (int i = 0; i <= 64; ++i) {
          const double a = std::pow(10.0, 0.05 * (re[i] - 3.0));
          sink += a * std::cos(im[i] + 0.3) + a * std::sin(im[i] + 0.3);
        }
      }
      for (int i = 0; i < 128; ++i) sink += 10.0 * std::log10(0.5 + re[i] * re[i]);
      for (int j = 1; j < 64; ++j) {
        const double g = 1.0 - 0.2 * (1.0 - std::cos(j * 0.049087387));
        sink += 10.0 * std::log10(g);
      }
    }
  benchmark::DoNotOptimize(sink);
  benchmark::ClobberMemory();
}

void FillOwnWorkInput(float* re, float* im) {
  for (int i = 0; i < 128; ++i) {
    re[i] = std::sin(0.1f * static_cast<float>(i));
    im[i] = 0.0f;
  }
}

void BM_DesignOwnWork(benchmark::State& state) {
  alignas(16) float re[128], im[128];
  FillOwnWorkInput(re, im);
  for (auto _ : state) OwnWork(re, im);
}
BENCHMARK(BM_DesignOwnWork);

// Both in one run, alternating in blocks so that both see the same machine
// state; reports the two costs in ns and their ratio.
void BM_DesignCostRatio(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner(64);
  HrtfDesigner& d = *HrtfDesigner::From(hrtf);
  alignas(16) float re[128], im[128];
  FillOwnWorkInput(re, im);
  using Clock = std::chrono::steady_clock;
  double designNs = 0.0, ownNs = 0.0;
  std::int64_t blocks = 0;
  constexpr int kBlock = 50;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kBlock; ++k) pavisto::DesignDirection(d, 90, 0);
    const auto t1 = Clock::now();
    for (int k = 0; k < kBlock; ++k) OwnWork(re, im);
    const auto t2 = Clock::now();
    designNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ownNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++blocks;
  }
  state.counters["design_ns"] = designNs / static_cast<double>(blocks * kBlock);
  state.counters["own_work_ns"] = ownNs / static_cast<double>(blocks * kBlock);
  state.counters["ratio"] = designNs / ownNs;
  hrtf->Release();
}
BENCHMARK(BM_DesignCostRatio)->Unit(benchmark::kMillisecond);

void BM_DesignAllOneTable(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner(64);
  HrtfDesigner& d = *HrtfDesigner::From(hrtf);
  for (auto _ : state) {
    d.storage.ClearDesignedMarks();
    hrtf->DesignAll();
  }
  state.SetItemsProcessed(state.iterations() * 1111);
  hrtf->Release();
}
BENCHMARK(BM_DesignAllOneTable)->Unit(benchmark::kMillisecond);

void BM_DesignAllSetsAndRates(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner(64);
  HrtfDesigner& d = *HrtfDesigner::From(hrtf);
  for (auto _ : state) {
    d.storage.ClearDesignedMarks();
    hrtf->DesignAllSetsAndRates();
  }
  state.SetItemsProcessed(state.iterations() * 6666);
  hrtf->Release();
}
BENCHMARK(BM_DesignAllSetsAndRates)->Unit(benchmark::kMillisecond);

void BM_GetFilterDesigned(benchmark::State& state) {
  IHrtfDesigner* hrtf = MakeDesigner(64);
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  hrtf->GetFilter(-90, 0, &d1, &t1, &d2, &t2);
  for (auto _ : state) {
    PAVISTO_HRESULT r = hrtf->GetFilter(-90, 0, &d1, &t1, &d2, &t2);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(t1);
    benchmark::DoNotOptimize(t2);
  }
  hrtf->Release();
}
BENCHMARK(BM_GetFilterDesigned);

}  // namespace
