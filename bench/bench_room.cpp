// Room benchmarks. Run, pinned to one core:
//   taskset -c 2 build/bench/pavisto_room_bench
//
// BM_Room renders one source in the 6 x 4 x 3 m room (64 taps at 44.1 kHz,
// blocks of 256 frames, air absorption on, a room made for edges up to
// max_edge metres) at reflection order 0..3, the late part off, and in the
// same iterations, timed alternately,
// one anechoic source of a plain renderer with the same settings (Doppler
// and air on). It reports
//   ns_per_frame       the room's time per frame;
//   vs_source          that over the anechoic source's (the per-source cost
//                      in anechoic sources: 1 + images at late off);
// BM_RoomLate times the shared late part alone: rooms of order 0 with the
// late part on and off, timed alternately; late_ns_per_frame is the
// difference and late_vs_source it over the anechoic source's time.
// BM_RoomMoving is order 2 with the late part on while the listener moves
// every block (new directions, crossfades and delay glides for every image).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "pavisto_render.h"

namespace {

constexpr int kBlock = 256;

std::vector<float> Noise(std::size_t frames) {
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> uniform(-0.25f, 0.25f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

struct Fixture {
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRoom* room = nullptr;
  PavistoRenderer* plain = nullptr;
  Fixture(int order, bool late, float edge = PAVISTO_ROOM_DEFAULT_MAX_DIMENSION) {
    PavistoRoomSettings settings;
    PavistoRoomDefaults(&settings);
    settings.render.maxSources = 1;
    settings.render.maxBlock = kBlock;
    settings.maxOrder = order;
    settings.maxDimension = edge;
    PavistoRoomCreate(designer, &settings, &room);
    PavistoRoomSetListener(room, 3.0f, 2.0f, 1.2f, 0.0f, 0.0f, 0.0f);
    PavistoRoomSetSourceRelative(room, 0, 20.0f, 5.0f, 2.0f, 1.0f);
    PavistoRoomSetReflectionOrder(room, order);
    PavistoRoomSetLevels(room, 1.0f, 1.0f, late ? 1.0f : 0.0f);
    PavistoRenderSettings plainSettings = settings.render;
    plainSettings.doppler = 1;
    PavistoRendererCreate(designer, &plainSettings, &plain);
    PavistoRendererSetAirAbsorption(plain, 1, 20.0f, 50.0f);
    PavistoRendererSetSource(plain, 0, 20.0f, 5.0f, 1.0f);
    PavistoRendererSetSourceDistance(plain, 0, 2.0f);
  }
  ~Fixture() {
    PavistoRoomDestroy(room);
    PavistoRendererDestroy(plain);
    designer->Release();
  }
};

void Run(benchmark::State& state, bool moving) {
  const auto order = static_cast<int>(state.range(0));
  const bool late = state.range(1) != 0;
  Fixture f(order, late, state.range(2) > 0 ? static_cast<float>(state.range(2)) : PAVISTO_ROOM_DEFAULT_MAX_DIMENSION);
  if (f.room == nullptr || f.plain == nullptr) {
    state.SkipWithError("creation failed");
    return;
  }
  const std::vector<float> x = Noise(kBlock);
  std::vector<float> l(kBlock), r(kBlock);
  const float* in[1] = {x.data()};
  // Warm up: the filters' tails and the late part's lines filled.
  for (int i = 0; i < 200; ++i) {
    PavistoRoomProcess(f.room, in, 1, l.data(), r.data(), kBlock);
    PavistoRendererProcess(f.plain, in, 1, l.data(), r.data(), kBlock);
  }
  double roomTime = 0.0, plainTime = 0.0;
  long blocks = 0;
  for (auto _ : state) {
    if (moving) {
      const float step = static_cast<float>(blocks % 200) * 0.005f;
      PavistoRoomSetListener(f.room, 2.5f + step, 2.0f, 1.2f, 10.0f * step, 0.0f, 0.0f);
    }
    auto t0 = std::chrono::steady_clock::now();
    PavistoRoomProcess(f.room, in, 1, l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    auto t1 = std::chrono::steady_clock::now();
    PavistoRendererProcess(f.plain, in, 1, l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    auto t2 = std::chrono::steady_clock::now();
    roomTime += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainTime += std::chrono::duration<double, std::nano>(t2 - t1).count();
    ++blocks;
  }
  const double frames = static_cast<double>(blocks) * kBlock;
  state.counters["ns_per_frame"] = roomTime / frames;
  state.counters["vs_source"] = roomTime / plainTime;
}

void BM_Room(benchmark::State& state) { Run(state, false); }

void BM_RoomLate(benchmark::State& state) {
  Fixture on(0, true), off(0, false);
  if (on.room == nullptr || off.room == nullptr) {
    state.SkipWithError("creation failed");
    return;
  }
  const std::vector<float> x = Noise(kBlock);
  std::vector<float> l(kBlock), r(kBlock);
  const float* in[1] = {x.data()};
  for (int i = 0; i < 200; ++i) {
    PavistoRoomProcess(on.room, in, 1, l.data(), r.data(), kBlock);
    PavistoRoomProcess(off.room, in, 1, l.data(), r.data(), kBlock);
  }
  double onTime = 0.0, offTime = 0.0, plainTime = 0.0;
  long blocks = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    PavistoRoomProcess(on.room, in, 1, l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    auto t1 = std::chrono::steady_clock::now();
    PavistoRoomProcess(off.room, in, 1, l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    auto t2 = std::chrono::steady_clock::now();
    PavistoRendererProcess(on.plain, in, 1, l.data(), r.data(), kBlock);
    benchmark::DoNotOptimize(l.data());
    auto t3 = std::chrono::steady_clock::now();
    onTime += std::chrono::duration<double, std::nano>(t1 - t0).count();
    offTime += std::chrono::duration<double, std::nano>(t2 - t1).count();
    plainTime += std::chrono::duration<double, std::nano>(t3 - t2).count();
    ++blocks;
  }
  const double frames = static_cast<double>(blocks) * kBlock;
  state.counters["late_ns_per_frame"] = (onTime - offTime) / frames;
  state.counters["late_vs_source"] = (onTime - offTime) / plainTime;
}
void BM_RoomMoving(benchmark::State& state) { Run(state, true); }

}  // namespace

BENCHMARK(BM_Room)->ArgsProduct({{0, 1, 2, 3}, {0}, {20}})->ArgNames({"order", "late", "max_edge"});
// The longest edge the room takes sizes every delay line, whose history the
// renderer moves once per block: a room made for edges up to 6 m.
BENCHMARK(BM_Room)->Args({2, 0, 6})->ArgNames({"order", "late", "max_edge"});
BENCHMARK(BM_RoomLate);
BENCHMARK(BM_RoomMoving)->Args({2, 1, 20})->ArgNames({"order", "late", "max_edge"});
