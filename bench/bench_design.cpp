// Design and filter-access benchmarks. Run:
//   build/bench/pavisto_bench --benchmark_filter='Design|GetFilter|OwnWork'
//
// BM_DesignOne measures one DesignDirection at n = 64; BM_DesignOwnWork
// a lower bound of it: the calls the design itself makes that no rework
// of the code around them could drop, alone: its sixteen 128-point
// transforms (the library's own Fft) and its transcendental calls, the same
// functions as many times on values of the same range. The ratio of the two
// is the cost of everything else (copies, shaping, quantisation, the
// spectrum's bookkeeping) and is never below 1.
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

// One design's own work. Transforms: 2 forward (one per ear), 3 in each of
// 2 minimum-phase rebuilds, 4 in each of the delay split's 2 compensations
// (a forward transform and a rebuild). Transcendentals: 10 log10 of the
// power per bin 0..64 for each ear's magnitude (2 x 65) and again in each
// compensation (2 x 65), the compensation's 63 log10 of the interpolation's
// gain (2 x 63), and in each of the 4 rebuilds per bin 0..64 one pow(10, .)
// and the cosine and sine of the phase. The rebuilds' natural-log
// amplitude and the compensation's bin cosines come from products and
// tables in the design, so they are not counted.
void OwnWork(float* re, float* im) {
  for (int k = 0; k < 16; ++k) pavisto::Fft(re, im, 128, (k & 1) != 0 ? 1 : -1);
  double sink = 0.0;
  for (int ear = 0; ear < 2; ++ear) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i <= 64; ++i) {
        const double x = re[i];
        const double y = im[i];
        sink += 10.0 * std::log10(0.5 + x * x + y * y);
      }
    }
    for (int j = 1; j < 64; ++j) sink += 10.0 * std::log10(1.0 - 0.01 * re[j] * re[j]);
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
      for (int i = 0; i <= 64; ++i) {
        const double amplitude = std::pow(10.0, 0.05 * (re[i] - 3.0));
        sink += amplitude * std::cos(im[i] + 0.3) + amplitude * std::sin(im[i] + 0.3);
      }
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
