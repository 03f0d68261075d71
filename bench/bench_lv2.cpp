// The LV2 panner's run() as a host calls it, from the built module: frames
// per second at host rates without conversion (44.1, 48 kHz) and with it
// (88.2, 96, 192 kHz), blocks of 512, a fixed direction. The ratio to the
// rate is how many such tracks one core carries in real time.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const LV2_Descriptor* Descriptor() {
  static const LV2_Descriptor* descriptor = [] {
    void* module = dlopen(PAVISTO_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return static_cast<const LV2_Descriptor*>(nullptr);
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
  }();
  return descriptor;
}

void BM_PannerRun(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const LV2_Descriptor* d = Descriptor();
  if (d == nullptr) {
    state.SkipWithError("cannot load " PAVISTO_LV2_MODULE);
    return;
  }
  const LV2_Feature* none[] = {nullptr};
  LV2_Handle h = d->instantiate(d, rate, "", none);
  if (h == nullptr) {
    state.SkipWithError("not instantiated");
    return;
  }
  constexpr uint32_t kBlock = 512;
  std::vector<float> in(kBlock), left(kBlock), right(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) in[i] = static_cast<float>(std::sin(0.05 * i));
  // Ports: in, left, right, azimuth, elevation, set, length, four shaping
  // values, gain, latency.
  float controls[13] = {0, 0, 0, 60.0f, 10.0f, 0.0f, 64.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  d->connect_port(h, 0, in.data());
  d->connect_port(h, 1, left.data());
  d->connect_port(h, 2, right.data());
  for (uint32_t p = 3; p < 13; ++p) d->connect_port(h, p, &controls[p]);
  if (d->activate != nullptr) d->activate(h);
  for (auto _ : state) {
    d->run(h, kBlock);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  state.counters["latency"] = controls[12];
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(kBlock) / rate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
  if (d->deactivate != nullptr) d->deactivate(h);
  d->cleanup(h);
}
BENCHMARK(BM_PannerRun)->Arg(44100)->Arg(48000)->Arg(88200)->Arg(96000)->Arg(192000);

}  // namespace
