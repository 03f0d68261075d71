// What the panner and the Ambisonic decoders share around their worker: the
// design that needs a table of its own, the worker's messages, the requests
// the audio thread makes of the worker, the crossfade that brings a new
// engine (a renderer, a decoder) in, the host's feature list and the C entry
// points into a plugin class.
#ifndef PAVISTO_LV2_WORKER_PLUGIN_H
#define PAVISTO_LV2_WORKER_PLUGIN_H

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "head_tracking.h"

namespace pavisto::lv2 {

// Everything that needs a table of its own.
struct Design {
  int32_t alternateSet = 0;
  int32_t filterLength = 64;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
  bool operator==(const Design&) const = default;
};

// Worker messages, copied by the host, so the two threads share no memory.
// Engine is what the worker builds and frees. The panner's set file path
// follows a kLoad job and a kSets reply, up to its terminating zero.
template <typename Engine>
struct WorkerJob {
  enum Kind : int32_t { kBuild, kDestroy, kOpenOsc, kCloseOsc, kLoad } kind;
  Design design;
  Engine* engine;          // kDestroy: the engine to free
  OscReceiver* receiver;   // kCloseOsc: the receiver to close
  int32_t port;            // kOpenOsc
};
template <typename Engine>
struct WorkerReply {
  enum Kind : int32_t { kBuilt, kOsc, kSets } kind;
  Design design;
  Engine* engine;          // null when the build (or the load) failed
  OscReceiver* receiver;   // kOsc: null when the port could not be opened
  int32_t port;
};

// A control port's value, or `fallback` when it is not connected or not
// finite.
inline float Finite(const float* port, float fallback) {
  if (port == nullptr || !std::isfinite(*port)) return fallback;
  return *port;
}

// The data of the host's feature `uri`, or null. Some hosts end the list
// with a feature whose URI is null.
inline void* FindFeature(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features != nullptr && features[i] != nullptr && features[i]->URI != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  }
  return nullptr;
}

// Audio thread: hands the worker a job of fixed size; true when the host
// took it.
template <typename Job>
bool Schedule(const LV2_Worker_Schedule* schedule, const Job& job) {
  return schedule->schedule_work(schedule->handle, sizeof job, &job) == LV2_WORKER_SUCCESS;
}

// Audio thread, once per block with a worker: asks it to open or close the
// head tracker's receiver as the OSC port's value needs, and to free the
// retired engine (kept for the next block when the host refuses).
template <typename Engine>
void RequestUpkeep(const LV2_Worker_Schedule* schedule, TrackerLink& tracker, const float* oscPort,
                   Engine*& retired) {
  using Job = WorkerJob<Engine>;
  tracker.Request(oscPort, [schedule](bool open, int32_t port, OscReceiver* receiver) {
    return Schedule(schedule, Job{open ? Job::kOpenOsc : Job::kCloseOsc, {}, nullptr, receiver, port});
  });
  if (retired != nullptr && Schedule(schedule, Job{Job::kDestroy, {}, retired, nullptr, 0})) retired = nullptr;
}

// Audio thread: blends `count` frames of a new engine's output into the
// playing one's. The new engine plays unheard for `warm` frames (its delay
// lines filling), then fades in over `fade` frames; `at` counts its frames
// so far. True when the fade is complete and the new engine plays alone.
inline bool CrossfadeIn(float* left, float* right, const float* newLeft, const float* newRight, int32_t count,
                        int32_t& at, int32_t warm, int32_t fade) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t into = std::clamp(at + i + 1 - warm, 0, fade);
    const float w = static_cast<float>(into) / static_cast<float>(fade);
    left[i] += w * (newLeft[i] - left[i]);
    right[i] += w * (newRight[i] - right[i]);
  }
  at += count;
  return at >= warm + fade;
}

// The engines of a plugin, on the audio thread: the one that plays, a new
// one warming up and fading in, and one faded out for the worker to free.
// Destroy frees an engine (and takes null).
template <typename Engine, void (*Destroy)(Engine*)>
struct EngineSwap {
  Engine* active = nullptr;
  Engine* incoming = nullptr;  // built, fading in
  Engine* retired = nullptr;   // faded out, to be freed by the worker
  bool building = false;       // a build asked of the worker, not answered yet
  int32_t at = 0;              // frames the incoming engine has played
  int32_t fade = 1;            // frames of the fade

  ~EngineSwap() { Free(); }
  void Free() {
    Destroy(active);
    Destroy(incoming);
    Destroy(retired);
    active = incoming = retired = nullptr;
  }
  // A host without a worker: the retired engine freed in place.
  void FreeRetired() {
    Destroy(retired);
    retired = nullptr;
  }
  // A new engine is asked for only when none is being built, fading in or
  // waiting to be freed.
  bool Busy() const { return building || incoming != nullptr || retired != nullptr; }
  // A new engine to fade in; null (a build that failed) keeps what plays.
  void Arrive(Engine* engine) {
    if (engine == nullptr) return;
    incoming = engine;
    at = 0;
  }
  // Blends `count` frames of the incoming engine's output into the active
  // one's (CrossfadeIn, after `warm` frames unheard); when the fade is
  // complete the incoming engine plays and the old one is retired.
  void Blend(float* left, float* right, const float* newLeft, const float* newRight, int32_t count, int32_t warm) {
    if (!CrossfadeIn(left, right, newLeft, newRight, count, at, warm, fade)) return;
    retired = active;
    active = incoming;
    incoming = nullptr;
  }
};

// The C entry points of a plugin class with Connect, Activate, Run, Work
// and Response; instantiation and the extension data stay the plugin's.
template <typename Plugin>
struct Entry {
  static Plugin* Self(LV2_Handle h) { return static_cast<Plugin*>(h); }
  static void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Self(h)->Connect(port, data); }
  static void Activate(LV2_Handle h) { Self(h)->Activate(); }
  static void Run(LV2_Handle h, uint32_t frames) { Self(h)->Run(frames); }
  static void Cleanup(LV2_Handle h) { delete Self(h); }
  static LV2_Worker_Status Work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                uint32_t size, const void* data) {
    return Self(h)->Work(respond, handle, size, data);
  }
  static LV2_Worker_Status WorkResponse(LV2_Handle h, uint32_t size, const void* data) {
    return Self(h)->Response(size, data);
  }
  static constexpr LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};
};

}  // namespace pavisto::lv2

#endif  // PAVISTO_LV2_WORKER_PLUGIN_H
