// Streaming renderer benchmarks. Run, pinned to one core:
//   taskset -c 2 build/bench/pavisto_render_bench
//
// The floor (convolution_floor.h) is the fastest direct stereo convolution
// this machine runs: 64 taps per ear, register-blocked, both ears from one
// load of the input, compiled with -march=native. BM_ConvolutionFloor times
// it alone, in ns and TSC cycles per stereo frame.
//
// The BM_Render cases render 64 taps at 44.1 kHz (update period 128
// frames), one block at a time, a source per slot; each reports
//   per_source_vs_floor  its time per source-frame over the floor's on the
//                        same block, the two timed alternately in every
//                        iteration;
//   tsc_cycles_per_source_frame  the renderer's time per source-frame in
//                        TSC cycles;
//   sources_per_core_48k how many such sources one core renders in real time
//                        at 48 kHz (the frames it renders per second over
//                        48000); the renderer's own figure at rate 48000,
//                        at 44100 what the same work would allow.
// The cases: a still source; one moved a little every block (a new blend and
// a crossfade every block); the worst case, a jump to a far direction in
// every update period (the host cuts each block into periods, a new
// direction before each, so a crossfade runs in every period).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "convolution_floor.h"
#include "pavisto_render.h"
#include "filter_split.h"
#include "render_kernels.h"

namespace {

using pavisto::bench::kFloorTaps;
constexpr int kPeriod = 128;
constexpr double kRate = 48000.0;

enum Case { kStill = 0, kMovedEveryBlock = 1, kJumpEveryPeriod = 2 };

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

using FloorFunction = void (*)(const float*, const float*, const float*, float*, float*, int);

struct Floor {
  explicit Floor(int block, FloorFunction convolve = pavisto::bench::StereoConvolutionFloor)
      : frames(block), x(Noise(static_cast<std::size_t>(block + kFloorTaps - 1), 3)),
        yL(static_cast<std::size_t>(block)), yR(static_cast<std::size_t>(block)), function(convolve) {}
  int frames;
  std::vector<float> hL = Noise(kFloorTaps, 1), hR = Noise(kFloorTaps, 2);
  std::vector<float> x, yL, yR;
  FloorFunction function;
  void Run() {
    function(hL.data(), hR.data(), x.data() + kFloorTaps - 1, yL.data(), yR.data(), frames);
    benchmark::DoNotOptimize(yL.data());
    benchmark::DoNotOptimize(yR.data());
    benchmark::ClobberMemory();
  }
};

// Arg: block frames.
void TimeFloor(benchmark::State& state, FloorFunction convolve, const char* label) {
  const auto block = static_cast<int>(state.range(0));
  Floor floor(block, convolve);
  std::uint64_t cycles = 0;
  for (auto _ : state) {
#if defined(__x86_64__) || defined(__i386__)
    const std::uint64_t start = __rdtsc();
    floor.Run();
    cycles += __rdtsc() - start;
#else
    floor.Run();
#endif
  }
  state.SetItemsProcessed(state.iterations() * block);
  state.SetLabel(label);
  state.counters["tsc_cycles_per_frame"] =
      static_cast<double>(cycles) / static_cast<double>(state.iterations() * block);
}
void BM_ConvolutionFloor(benchmark::State& state) {
  TimeFloor(state, pavisto::bench::StereoConvolutionFloor, pavisto::bench::FloorInstructionSet());
}
BENCHMARK(BM_ConvolutionFloor)->ArgName("block")->Arg(128)->Arg(512);
// The floor built for AVX2/FMA, the one BM_RenderAvx2 measures against.
void BM_ConvolutionFloorAvx2(benchmark::State& state) {
  TimeFloor(state, pavisto::bench::avx2::StereoConvolutionFloor, pavisto::bench::avx2::FloorInstructionSet());
}
BENCHMARK(BM_ConvolutionFloorAvx2)->ArgName("block")->Arg(128)->Arg(512);

// The renderer's kernels alone against the floor on the same block, timed
// alternately: the convolution of both ears from one input (the floor's
// work), the crossfade of both ears (twice the floor's work), the pair of
// two inputs (the room's mid and side), and
// the fast glide of one ear, through the nearest mode's Lagrange
// interpolator and through the windowed sinc, and the sinc's slow glides:
// 0.38 sample per 128 frames (runs of 16), and 0.12 (runs of 32, a source
// moved a fraction of a degree every block).
// Args: kernel set, routine (0 both ears from one input, 1 fade, 2 glide,
// 3 sinc glide, 4 slow sinc glide, 5 slower sinc glide, 6 two-input pair,
// 7 both ears' still sinc delays added to the mix),
// block frames.
void BM_Kernel(benchmark::State& state) {
  const auto* kernels = pavisto::render::KernelsFor(static_cast<pavisto::render::KernelSet>(state.range(0)));
  if (kernels == nullptr) {
    state.SkipWithError("not on this processor");
    return;
  }
  const auto routine = state.range(1);
  const auto block = static_cast<int>(state.range(2));
  Floor floor(block);
  const std::vector<float> xL = Noise(static_cast<std::size_t>(block + 200), 4);
  const std::vector<float> xR = Noise(static_cast<std::size_t>(block + 200), 5);
  std::vector<float> yL(static_cast<std::size_t>(block)), yR(static_cast<std::size_t>(block));
  std::vector<float> delayTable(pavisto::render::kDelayTableFloats);
  pavisto::render::FillDelayTable(delayTable.data());
  const float* inL = xL.data() + 200;
  const float* inR = xR.data() + 200;
  double kernelSeconds = 0.0;
  double floorSeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    floor.Run();
    const auto t1 = Clock::now();
    if (routine == 0) {
      kernels->convolveStereo(floor.hL.data(), floor.hR.data(), inL, kFloorTaps, yL.data(), yR.data(), block);
    } else if (routine == 1) {
      kernels->convolveFade(floor.hL.data(), floor.hR.data(), floor.hR.data(), floor.hL.data(), inL, kFloorTaps,
                            yL.data(), yR.data(), block, 1, 1.0f / static_cast<float>(block));
    } else if (routine == 7) {
      int whole = 0;
      float taps[pavisto::render::kDelayTaps];
      kernels->stillSinc(delayTable.data(), 3.2f, &whole, taps);
      kernels->sincMix(inL - whole + pavisto::render::kDelayAhead, inR - whole + pavisto::render::kDelayAhead,
                       yL.data(), yR.data(), block, taps, taps);
    } else if (routine == 6) {
      kernels->convolvePair(floor.hL.data(), inL, floor.hR.data(), inR, kFloorTaps, yL.data(), yR.data(), block);
    } else if (routine == 2) {
      kernels->fractionalGlide(inL, yL.data(), block, 3.0f, 30.0f / kPeriod, 0);
    } else if (routine == 3) {
      kernels->sincRuns(inL, yL.data(), block, 3.2f, 30.0f / kPeriod, 0, 16, delayTable.data());
    } else if (routine == 4) {
      kernels->sincRuns(inL, yL.data(), block, 3.2f, 0.003f, 0, 16, delayTable.data());
    } else if (routine == 5) {
      kernels->sincRuns(inL, yL.data(), block, 3.2f, 0.00096f, 0, 16, delayTable.data());
    }
    benchmark::DoNotOptimize(yL.data());
    benchmark::DoNotOptimize(yR.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    floorSeconds += std::chrono::duration<double>(t1 - t0).count();
    kernelSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.SetLabel(kernels->name);
  state.counters["vs_floor"] = kernelSeconds / floorSeconds;
}
BENCHMARK(BM_Kernel)
    ->ArgNames({"set", "routine", "block"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {128}})
    ->UseManualTime();

// Args: block frames, case, mode, sources, output rate (at 48 kHz the
// renderer's filters are 70 taps long, as long in time as 64 at 44.1 kHz;
// the floor stays at 64). `set`: the kernels the renderer runs, or null for
// the processor's fastest (what a host gets); `convolve`: the floor.
void RenderWith(benchmark::State& state, const pavisto::render::KernelSet* set, FloorFunction convolve) {
  const auto block = static_cast<int>(state.range(0));
  const auto motion = state.range(1);
  const auto mode = static_cast<int32_t>(state.range(2));
  const auto sources = static_cast<int32_t>(state.range(3));
  const auto rate = static_cast<int32_t>(state.range(4));
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.filterLength = kFloorTaps;
  settings.rate = rate;
  settings.maxSources = sources;
  settings.maxBlock = block;
  settings.mode = mode;
  settings.updateFrames = kPeriod;
  PavistoRenderer* renderer = nullptr;
  if (designer == nullptr || PavistoRendererCreate(designer, &settings, &renderer) != PAVISTO_S_OK) {
    std::abort();
  }
  designer->Release();
  if (set != nullptr) {
    const auto* kernels = pavisto::render::KernelsFor(*set);
    if (kernels == nullptr) {
      PavistoRendererDestroy(renderer);
      state.SkipWithError("not on this processor");
      return;
    }
    pavisto::render::UseKernels(renderer, *kernels);
    state.SetLabel(kernels->name);
  }
  std::vector<std::vector<float>> inputs;
  std::vector<const float*> pointers(static_cast<std::size_t>(sources));
  for (int32_t s = 0; s < sources; ++s) {
    inputs.push_back(Noise(static_cast<std::size_t>(block), 10 + static_cast<unsigned>(s)));
  }
  std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
  for (int32_t s = 0; s < sources; ++s) {
    PavistoRendererSetSource(renderer, s, 17.0f + 23.0f * static_cast<float>(s), 7.0f, 1.0f);
  }
  float turn = 0.0f;
  int jumps = 0;
  // The floor runs beside the renderer in every iteration, once per source,
  // so both see the same machine load; the iteration time is the renderer's.
  Floor floor(block, convolve);
  double renderSeconds = 0.0;
  std::uint64_t renderCycles = 0;
  double floorSeconds = 0.0;
  using Clock = std::chrono::steady_clock;
  const int parts = motion == kJumpEveryPeriod ? std::max(1, block / kPeriod) : 1;
  const int part = block / parts;
  for (auto _ : state) {
    const auto floorStart = Clock::now();
    for (int32_t s = 0; s < sources; ++s) floor.Run();
    const auto start = Clock::now();
#if defined(__x86_64__) || defined(__i386__)
    const std::uint64_t startCycles = __rdtsc();
#endif
    for (int p = 0; p < parts; ++p) {
      if (motion == kMovedEveryBlock) {
        // A slow circle, a fraction of a degree per block.
        turn += 0.37f;
        for (int32_t s = 0; s < sources; ++s) {
          PavistoRendererSetSource(renderer, s, turn + 23.0f * static_cast<float>(s), 7.0f + 0.01f * turn,
                                   1.0f);
        }
      } else if (motion == kJumpEveryPeriod) {
        ++jumps;
        for (int32_t s = 0; s < sources; ++s) {
          const float azimuth = static_cast<float>((jumps * 97 + s * 23) % 360) - 180.0f;
          const float elevation = static_cast<float>((jumps * 31 + s * 11) % 120) - 40.0f;
          PavistoRendererSetSource(renderer, s, azimuth, elevation, 1.0f);
        }
      }
      const int offset = p * part;
      for (int32_t s = 0; s < sources; ++s) {
        pointers[static_cast<std::size_t>(s)] = inputs[static_cast<std::size_t>(s)].data() + offset;
      }
      PavistoRendererProcess(renderer, pointers.data(), sources, left.data() + offset, right.data() + offset,
                             part);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    const auto end = Clock::now();
#if defined(__x86_64__) || defined(__i386__)
    renderCycles += __rdtsc() - startCycles;
#endif
    const double took = std::chrono::duration<double>(end - start).count();
    renderSeconds += took;
    floorSeconds += std::chrono::duration<double>(start - floorStart).count();
    state.SetIterationTime(took);
  }
  state.SetItemsProcessed(state.iterations() * block * sources);
  state.counters["per_source_vs_floor"] = renderSeconds / floorSeconds;
  // The same cost in TSC cycles, comparable with any other measure of a
  // floor on this machine.
  state.counters["tsc_cycles_per_source_frame"] =
      static_cast<double>(renderCycles) / (static_cast<double>(state.iterations()) * block * sources);
  state.counters["sources_per_core_48k"] =
      static_cast<double>(state.iterations()) * block * static_cast<double>(sources) / kRate / renderSeconds;
  PavistoRendererDestroy(renderer);
}

void RenderCases(benchmark::internal::Benchmark* b) {
  for (const int rate : {44100, 48000}) {
    for (const int block : {128, 512}) {
      for (const int motion : {kStill, kMovedEveryBlock, kJumpEveryPeriod}) {
        for (const int sources : {1, 16}) b->Args({block, motion, PAVISTO_RENDER_INTERPOLATED, sources, rate});
      }
      for (const int motion : {kMovedEveryBlock, kJumpEveryPeriod}) {
        b->Args({block, motion, PAVISTO_RENDER_NEAREST, 1, rate});
      }
    }
  }
}
void BM_Render(benchmark::State& state) { RenderWith(state, nullptr, pavisto::bench::StereoConvolutionFloor); }
BENCHMARK(BM_Render)->ArgNames({"block", "case", "mode", "sources", "rate"})->Apply(RenderCases)->UseManualTime();

// The same cases through the AVX2 kernels, against the floor built for
// AVX2/FMA: what a processor without AVX-512 runs.
void BM_RenderAvx2(benchmark::State& state) {
  constexpr auto kAvx2 = pavisto::render::KernelSet::kAvx2;
  RenderWith(state, &kAvx2, pavisto::bench::avx2::StereoConvolutionFloor);
}
BENCHMARK(BM_RenderAvx2)->ArgNames({"block", "case", "mode", "sources", "rate"})->Apply(RenderCases)->UseManualTime();

// Distance processing against the same source without it: two renderers of
// 64 taps, one source each, the same input and direction, timed alternately
// in every iteration. One is left at the measurement distance (nothing of
// distance runs); the other is at 0.5 m (parallax, the near-field shelves
// and the distance gain), with air absorption too when asked. Args: moving
// (0 still, 1 a new direction and distance every block), air (0, 1).
// Reports distance_vs_plain, the ratio of their times.
constexpr int kDistanceBlock = 256;
constexpr double kDistanceRate = 44100.0;
void BM_RenderDistance(benchmark::State& state) {
  const auto moving = state.range(0);
  const bool air = state.range(1) != 0;
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  settings.filterLength = kFloorTaps;
  settings.maxSources = 1;
  settings.maxBlock = kDistanceBlock;
  PavistoRenderer* renderers[2] = {nullptr, nullptr};
  for (PavistoRenderer*& r : renderers) {
    if (designer == nullptr || PavistoRendererCreate(designer, &settings, &r) != PAVISTO_S_OK) std::abort();
  }
  designer->Release();
  PavistoRenderer* plain = renderers[0];
  PavistoRenderer* near = renderers[1];
  if (air) PavistoRendererSetAirAbsorption(near, 1, 20.0f, 50.0f);
  const std::vector<float> input = Noise(kDistanceBlock, 10);
  const float* pointers[1] = {input.data()};
  std::vector<float> left(kDistanceBlock), right(kDistanceBlock);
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
      PavistoRendererProcess(r, pointers, 1, left.data(), right.data(), kDistanceBlock);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
      benchmark::ClobberMemory();
      took[which] = std::chrono::duration<double>(Clock::now() - start).count();
      seconds[which] += took[which];
    }
    state.SetIterationTime(took[1]);
  }
  state.counters["distance_vs_plain"] = seconds[1] / seconds[0];
  state.counters["sources_in_real_time"] = static_cast<double>(state.iterations()) * kDistanceBlock / kDistanceRate / seconds[1];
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
