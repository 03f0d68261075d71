// libFuzzer target on the LV2 panner as a host drives it: instances at
// host rates the plugin serves and ones it refuses, with and without a
// worker (the worker run here, in step with run()), hostile control values
// (NaN, infinities, the float limits, subnormals), any block length,
// unconnected ports, and input from silence to the float limits. Each run()
// is held against what a real-time plugin promises: no allocation with a
// worker, finite output whenever the input has been finite since the last
// activate (samples within +-1e6), a finite latency, and the host's
// floating-point mode (MXCSR) unchanged.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#define PAVISTO_FUZZ_TARGET "fuzz_lv2"
#include "fuzz_support.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using pavisto_fuzz::FiniteSample;
using pavisto_fuzz::Mode;
using pavisto_test::g_countNew;
using pavisto_test::g_newCalls;

// Ports: in, left, right, azimuth, elevation, set, length, four shaping
// values, gain, latency, yaw, pitch, roll. The ones after them (the head
// tracker's OSC port and its settings, the atom ports) stay unconnected:
// no listener is opened.
constexpr uint32_t kPorts = 16;
constexpr uint32_t kLatencyPort = 12;
constexpr uint32_t kMostFrames = 4096;
constexpr float kDefaults[kPorts] = {0, 0, 0, 0.0f, 0.0f, 0.0f, 64.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f,
                                     0.0f, 0.0f, 0.0f};

// The host's worker: jobs queued by run(), done after it, answers handed
// back before the next run().
struct Worker {
  std::vector<std::vector<uint8_t>> jobs, answers;
};
LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
  auto* w = static_cast<Worker*>(handle);
  const bool was = g_countNew;
  g_countNew = false;  // the host's own copy
  w->jobs.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  g_countNew = was;
  return LV2_WORKER_SUCCESS;
}
LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  auto* w = static_cast<Worker*>(handle);
  w->answers.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return LV2_WORKER_SUCCESS;
}

struct Instance {
  LV2_Handle handle = nullptr;
  Worker* worker = nullptr;  // null: a host without a worker
  const LV2_Worker_Interface* interface = nullptr;
};

constexpr double kRates[] = {44100, 48000, 22050, 32000, 88200, 96000, 176400, 192000, 384000, 8000,
                             11025, 16000, 24000, 64000, 352800, 44100.5, 100, 0, -48000, 1e9, 705600};

using Instances = std::map<std::pair<std::size_t, bool>, Instance>;
Instances* g_instances = nullptr;

// Instances made once per rate and host kind: each designs a table. They
// are freed at exit, before the leak check.
Instance& InstanceFor(std::size_t rate, bool withWorker) {
  if (g_instances == nullptr) {
    g_instances = new Instances;
    std::atexit([] {
      const LV2_Descriptor* d = lv2_descriptor(0);
      for (auto& [key, instance] : *g_instances) {
        if (instance.handle != nullptr) d->cleanup(instance.handle);
        delete instance.worker;
      }
      delete g_instances;
    });
  }
  Instances* instances = g_instances;
  const auto key = std::make_pair(rate, withWorker);
  auto found = instances->find(key);
  if (found != instances->end()) return found->second;
  const LV2_Descriptor* d = lv2_descriptor(0);
  Instance instance;
  static LV2_Worker_Schedule schedules[std::size(kRates)];
  LV2_Feature feature{LV2_WORKER__schedule, nullptr};
  const LV2_Feature* features[] = {&feature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  if (withWorker) {
    instance.worker = new Worker;
    schedules[rate] = {instance.worker, Schedule};
    feature.data = &schedules[rate];
  }
  instance.handle = d->instantiate(d, kRates[rate], "", withWorker ? features : none);
  if (instance.handle != nullptr && withWorker) {
    instance.interface = static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface));
    CHECK(instance.interface != nullptr);
  }
  return instances->emplace(key, instance).first->second;
}

float Hostile(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return in.ConsumeBool() ? INFINITY : -INFINITY;
    case 2: return in.ConsumeBool() ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(in.ConsumeIntegral<uint16_t>());
    default: return in.ConsumeFloatingPointInRange<float>(-1000.0f, 1000.0f);
  }
}

float Sample(FuzzedDataProvider& in, bool hostile) {
  if (hostile) return Hostile(in);
  return FiniteSample(in);
}

// The worker's turn: the jobs run() queued, answered into the queue of
// answers.
void DoJobs(Instance& instance) {
  std::vector<std::vector<uint8_t>> jobs;
  jobs.swap(instance.worker->jobs);
  for (const auto& job : jobs) {
    instance.interface->work(instance.handle, Respond, instance.worker, static_cast<uint32_t>(job.size()),
                             job.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const LV2_Descriptor* d = lv2_descriptor(0);
  CHECK(d != nullptr);
  const std::size_t rate = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRates) - 1);
  const bool withWorker = in.ConsumeIntegralInRange<int>(0, 3) != 0;
  Instance& instance = InstanceFor(rate, withWorker);
  if (instance.handle == nullptr) return 0;  // a rate the plugin refuses
  LV2_Handle h = instance.handle;
  // The design controls move only where the input asks at its start:
  // every change designs a table.
  const bool designs = in.ConsumeIntegralInRange<int>(0, 7) == 0;

  static float controls[kPorts];
  std::memcpy(controls, kDefaults, sizeof controls);
  static std::vector<float> input(kMostFrames), left(kMostFrames + 1), right(kMostFrames + 1);
  d->connect_port(h, 0, input.data());
  d->connect_port(h, 1, left.data());
  d->connect_port(h, 2, right.data());
  for (uint32_t p = 3; p < kPorts; ++p) d->connect_port(h, p, &controls[p]);
  if (d->activate != nullptr) d->activate(h);
#if defined(__SSE2__)
  _mm_setcsr(in.ConsumeBool() ? (_mm_getcsr() | 0x8040u) : (_mm_getcsr() & ~0x8040u));
#endif
  const unsigned mode = Mode();
  bool tainted = false;
  int steps = 0;
  while (in.remaining_bytes() > 0 && steps++ < 32) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {  // a control the user moves
        uint32_t port = in.ConsumeIntegralInRange<uint32_t>(3, kPorts - 2);
        if (port == kLatencyPort) port = kPorts - 1;
        const bool design = port >= 5 && port <= 10;
        if (!design || designs) controls[port] = in.ConsumeBool() ? Hostile(in) : kDefaults[port] * 0.5f;
        break;
      }
      case 1: {  // a port connected elsewhere, or not at all
        const uint32_t port = in.ConsumeIntegralInRange<uint32_t>(0, kPorts - 1);
        void* where = port == 0 ? static_cast<void*>(input.data()) : port == 1 ? static_cast<void*>(left.data())
                      : port == 2 ? static_cast<void*>(right.data()) : static_cast<void*>(&controls[port]);
        if (port >= 5 && port <= 10 && !designs) break;
        d->connect_port(h, port, in.ConsumeBool() ? nullptr : where);
        break;
      }
      default: {
        const uint32_t frames = in.ConsumeIntegralInRange<uint32_t>(0, kMostFrames);
        const bool hostile = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        tainted = tainted || hostile;
        const float fill = Sample(in, hostile);
        for (uint32_t n = 0; n < frames; ++n) input[n] = in.ConsumeBool() ? Sample(in, hostile) : fill;
        left.assign(left.size(), 7.0f);
        right.assign(right.size(), 7.0f);
        // What the worker answered goes back first, as a host does it.
        if (instance.worker != nullptr) {
          g_newCalls = 0;
          for (const auto& answer : instance.worker->answers) {
            g_countNew = true;
            instance.interface->work_response(h, static_cast<uint32_t>(answer.size()), answer.data());
            g_countNew = false;
          }
          instance.worker->answers.clear();
          CHECK(g_newCalls == 0, g_newCalls);
        }
        g_newCalls = 0;
        g_countNew = instance.worker != nullptr;
        d->run(h, frames);
        g_countNew = false;
        CHECK(g_newCalls == 0, g_newCalls);
        CHECK(Mode() == mode, Mode());
        CHECK(std::isfinite(controls[kLatencyPort]) && controls[kLatencyPort] >= 0.0f);
        CHECK(left[frames] == 7.0f && right[frames] == 7.0f);  // nothing beyond the block
        if (!tainted) {
          for (uint32_t n = 0; n < frames; ++n) {
            CHECK(left[n] == 7.0f || (std::isfinite(left[n]) && std::isfinite(right[n])), n);
          }
        }
        if (instance.worker != nullptr) DoJobs(instance);
        break;
      }
    }
  }
  // Nothing left in the worker's hands: what it built is handed back, and
  // what was retired is freed.
  for (int round = 0; instance.worker != nullptr && round < 3; ++round) {
    DoJobs(instance);
    for (const auto& answer : instance.worker->answers) {
      instance.interface->work_response(h, static_cast<uint32_t>(answer.size()), answer.data());
    }
    instance.worker->answers.clear();
    d->run(h, 0);
  }
#if defined(__SSE2__)
  _mm_setcsr(mode & ~0x8040u);
#endif
  return 0;
}
