// Ambisonic decoder and bus benchmarks. Run pinned to one core:
//   taskset -c 2 build/bench/pavisto_ambisonics_bench
//
// BM_Design/N       a decoder of order N designed from the designer's table
//                   (DesignAll included), 128 taps at 44.1 kHz.
// BM_Decode/N/turn  one block of 256 frames of order N decoded; turn 1 turns
//                   the head every block (a glide in every block). Reports
//                   seconds_per_frame and, as sources_in_real_time, how many
//                   such decoders one core runs in real time at 44.1 kHz.
// BM_Bus/S/move and BM_Direct/S/move: S sources at order 3 through the bus
//                   (encoded, decoded once) and through the direct renderer
//                   (64 taps), each source moved every block when move is 1.
//                   sources_in_real_time: S x (block duration / block time).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "pavisto_ambisonics.h"
#include "pavisto_render.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 44100.0;

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

IHrtfDesigner* Designer() {
  static IHrtfDesigner* designer = [] {
    IHrtfDesigner* d = CreatePavisto();
    d->SetFilterLength(64);
    d->SetSampleRate(44100);
    return d;
  }();
  return designer;
}

PavistoAmbisonicSettings Settings(int order) {
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = order;
  s.maxBlock = kBlock;
  return s;
}

void RealTime(benchmark::State& state, double sources) {
  const double blocks = static_cast<double>(state.iterations());
  state.counters["sources_in_real_time"] =
      benchmark::Counter(sources * blocks * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_Design(benchmark::State& state) {
  const PavistoAmbisonicSettings s = Settings(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    PavistoAmbisonicDecoder* d = nullptr;
    PavistoAmbisonicDecoderCreate(Designer(), &s, &d);
    benchmark::DoNotOptimize(d);
    PavistoAmbisonicDecoderDestroy(d);
  }
}
BENCHMARK(BM_Design)->DenseRange(1, 7, 2)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  const bool turn = state.range(1) != 0;
  const PavistoAmbisonicSettings s = Settings(order);
  PavistoAmbisonicDecoder* d = nullptr;
  if (PavistoAmbisonicDecoderCreate(Designer(), &s, &d) != PAVISTO_S_OK) {
    state.SkipWithError("design failed");
    return;
  }
  const int channels = (order + 1) * (order + 1);
  std::vector<std::vector<float>> field;
  std::vector<const float*> in;
  for (int c = 0; c < channels; ++c) field.push_back(Noise(kBlock, static_cast<unsigned>(c + 1)));
  for (const auto& f : field) in.push_back(f.data());
  std::vector<float> left(kBlock), right(kBlock);
  float yaw = 0.0f;
  for (auto _ : state) {
    if (turn) PavistoAmbisonicDecoderSetOrientation(d, yaw += 1.0f, 0.0f, 0.0f);
    PavistoAmbisonicDecoderProcess(d, in.data(), left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["seconds_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  RealTime(state, 1.0);
  PavistoAmbisonicDecoderDestroy(d);
}
BENCHMARK(BM_Decode)->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {0, 1}});

template <bool kBus>
void BM_Sources(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  const bool move = state.range(1) != 0;
  PavistoAmbisonicBus* bus = nullptr;
  PavistoRenderer* renderer = nullptr;
  if (kBus) {
    const PavistoAmbisonicSettings s = Settings(3);
    if (PavistoAmbisonicBusCreate(Designer(), &s, sources, &bus) != PAVISTO_S_OK) {
      state.SkipWithError("bus failed");
      return;
    }
  } else {
    PavistoRenderSettings s;
    PavistoRenderDefaults(&s);
    s.maxSources = sources;
    s.maxBlock = kBlock;
    if (PavistoRendererCreate(Designer(), &s, &renderer) != PAVISTO_S_OK) {
      state.SkipWithError("renderer failed");
      return;
    }
  }
  std::vector<std::vector<float>> signals;
  std::vector<const float*> in;
  for (int i = 0; i < sources; ++i) signals.push_back(Noise(kBlock, static_cast<unsigned>(i + 7)));
  for (const auto& x : signals) in.push_back(x.data());
  std::vector<float> left(kBlock), right(kBlock);
  float turn = 0.0f;
  for (int i = 0; i < sources; ++i) {
    const float azimuth = 360.0f * static_cast<float>(i) / static_cast<float>(sources) - 180.0f;
    if (kBus) PavistoAmbisonicBusSetSource(bus, i, azimuth, 10.0f, 1.0f);
    else PavistoRendererSetSource(renderer, i, azimuth, 10.0f, 1.0f);
  }
  for (auto _ : state) {
    if (move) {
      turn += 1.0f;
      for (int i = 0; i < sources; ++i) {
        const float azimuth = 360.0f * static_cast<float>(i) / static_cast<float>(sources) - 180.0f + turn;
        if (kBus) PavistoAmbisonicBusSetSource(bus, i, azimuth, 10.0f, 1.0f);
        else PavistoRendererSetSource(renderer, i, azimuth, 10.0f, 1.0f);
      }
    }
    if (kBus) PavistoAmbisonicBusProcess(bus, in.data(), sources, left.data(), right.data(), kBlock);
    else PavistoRendererProcess(renderer, in.data(), sources, left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::ClobberMemory();
  }
  RealTime(state, sources);
  PavistoAmbisonicBusDestroy(bus);
  PavistoRendererDestroy(renderer);
}
BENCHMARK_TEMPLATE(BM_Sources, true)->Name("BM_Bus")->ArgsProduct({{16, 256, 1024}, {0, 1}});
BENCHMARK_TEMPLATE(BM_Sources, false)->Name("BM_Direct")->ArgsProduct({{16, 256, 1024}, {0, 1}});

}  // namespace
