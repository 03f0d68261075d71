// Binaural panner: one mono input placed around the listener, rendered to a
// stereo (left, right) output with the streaming renderer.
//
// Threads. With a host that offers the worker extension, the audio thread
// (run, work_response) only renders, moves the source and swaps renderers:
// it allocates nothing, takes no lock and never blocks. A change of set, filter length or shaping parameter needs a new
// table, designed and allocated by a new renderer; run() asks the worker for
// it, and the worker thread builds it with the instance's own designer,
// which nothing else touches after instantiation. The finished renderer
// comes back through work_response; the next blocks feed the old and the new
// renderer the same input, let the new one fill its delay lines unheard,
// crossfade their outputs, then give the old one back to the worker to be
// destroyed. Worker messages are copied by the host,
// so the two threads share no memory. A host without a worker (offline
// processors) gets the same swap, with the new renderer built inside run().
//
// Movement. The renderer interpolates between grid directions and crossfades
// every change of filters. A host that moves the direction once per block
// would still move it in steps of a block; the panner glides the direction
// from the last block's value to this block's across the block, one value
// per update period, along the shorter way round.
//
// Rates. Below 88.2 kHz the renderer runs at the host rate on a table
// designed for it (host_rate.h), with no conversion; the output lags the
// input by the renderer's one frame. From 88.2 kHz up the renderer runs at
// host / k, k the largest power of two that keeps the rate at 44.1 kHz or
// above (88.2 and 176.4 kHz run at 44.1 kHz, 96, 192 and 384 kHz at
// 48 kHz), between a decimator of the input and an interpolator of both
// ears (resampler.h): linear-phase, flat to 20 kHz, the same filter on both
// ears, so that level and time differences between the ears pass
// unchanged, and nothing above the inner rate's Nyquist in the output.
// Running the renderer at 88.2 kHz instead designs at twice a table's
// rate, where the designer's limit on the integer interaural delay (32
// samples of the 44.1 kHz table) cuts the delay at azimuth 90 from 650 to
// 384 us, and where every shaping value above 1 acts as 1. The latency port
// reports the whole lag in host frames: the renderer's frame times k plus
// the filters'.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "float_mode.h"
#include "host_rate.h"
#include "pavisto.h"
#include "pavisto_render.h"
#include "resampler.h"

#define PAVISTO_LV2_URI "urn:pavisto:lv2:binaural-panner"

namespace {

using pavisto::lv2::ResampleFactorFor;
using pavisto::lv2::Resampler;
using pavisto::lv2::ScaledForTable;
using pavisto::lv2::TableRate;
using pavisto::lv2::TableRateFor;
using pavisto::lv2::UpdateFramesFor;

enum Port : uint32_t {
  kInput,
  kLeft,
  kRight,
  kAzimuth,
  kElevation,
  kSet,
  kFilterLength,
  kDelayScale,
  kFrequencyScale,
  kBandShift,
  kFlattening,
  kGain,
  kLatency,
  kPortCount
};

// A new renderer starts with empty delay lines: it plays unheard until its
// filters and delays are full (up to 100 taps, an integer delay of up to 32
// samples, the fractional delay's look-ahead), then fades in over 10 ms.
// Frames of the renderer's (inner) rate.
constexpr int32_t kWarmFrames = 160;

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

// Worker messages, copied by the host.
struct Job {
  enum Kind : int32_t { kBuild, kDestroy } kind;
  Design design;
  PavistoRenderer* renderer;  // kDestroy: the renderer to free
};
struct Reply {
  Design design;
  PavistoRenderer* renderer;  // null when the build failed
};

float Finite(const float* port, float fallback) {
  if (port == nullptr || !std::isfinite(*port)) return fallback;
  return *port;
}

float Shaping(const float* port) { return std::clamp(Finite(port, 1.0f), 0.5f, 2.0f); }

// The shorter signed way from `from` to `to`, in degrees.
float Toward(float from, float to) {
  float d = std::remainder(to - from, 360.0f);
  if (!std::isfinite(d)) d = 0.0f;
  return d;
}

class Panner {
 public:
  // Instantiation: the designer and the first renderer, for the default
  // design. Null when the rate cannot be served or memory runs out.
  static Panner* Create(double host, const LV2_Feature* const* features) {
    const LV2_Worker_Schedule* schedule = nullptr;
    // Some hosts end the list with a feature whose URI is null.
    for (int i = 0; features != nullptr && features[i] != nullptr && features[i]->URI != nullptr; ++i) {
      if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0) {
        schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
      }
    }
    const int32_t factor = ResampleFactorFor(host);
    if (factor == 0) return nullptr;
    const double rate = host / factor;  // the renderer's
    const TableRate table = TableRateFor(rate);
    if (table.table == 0) return nullptr;
    auto* p = new (std::nothrow) Panner(table, UpdateFramesFor(rate), factor, schedule);
    if (p == nullptr) return nullptr;
    p->designer_ = CreatePavisto();
    // Inner frames: the incoming renderer's two ears, the input, and with a
    // conversion the active renderer's two ears; then host frames: the
    // converted output waiting to be handed out, two ears, and silence to
    // decimate when the input is not connected.
    const auto update = static_cast<std::size_t>(p->update_);
    const auto k = static_cast<std::size_t>(factor);
    const std::size_t waiting = k * (update + 1);
    const std::size_t floats = k == 1 ? 3 * update : 5 * update + 2 * waiting + k * update;
    p->scratch_ = new (std::nothrow) float[floats]();
    if (p->scratch_ != nullptr) {
      p->input_ = p->scratch_ + 2 * update;
      if (factor > 1) {
        p->innerLeft_ = p->scratch_ + 3 * update;
        p->innerRight_ = p->scratch_ + 4 * update;
        p->waitingLeft_ = p->scratch_ + 5 * update;
        p->waitingRight_ = p->waitingLeft_ + waiting;
        p->silence_ = p->waitingRight_ + waiting;
        p->resampler_ = Resampler::Create(host, factor, p->update_);
      }
    }
    const bool ready = p->scratch_ != nullptr && (factor == 1 || p->resampler_ != nullptr);
    if (p->designer_ != nullptr && ready) p->active_ = p->Build(p->requested_);
    if (p->active_ == nullptr) {
      delete p;
      return nullptr;
    }
    p->latency_ = factor * PAVISTO_RENDER_LATENCY + (p->resampler_ != nullptr ? p->resampler_->Latency() : 0);
    p->swapFrames_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(rate * 0.01)));
    return p;
  }

  ~Panner() {
    PavistoRendererDestroy(active_);
    PavistoRendererDestroy(incoming_);
    PavistoRendererDestroy(retired_);
    if (designer_ != nullptr) designer_->Release();
    delete resampler_;
    delete[] scratch_;
  }

  void Connect(uint32_t port, void* data) {
    if (port < kPortCount) ports_[port] = static_cast<float*>(data);
  }

  void Activate() {
    PavistoRendererReset(active_);
    if (incoming_ != nullptr) PavistoRendererReset(incoming_);
    if (resampler_ != nullptr) resampler_->Reset();
    waiting_ = 0;
    started_ = false;
  }

  void Run(uint32_t frames) {
    // The resampler's and the crossfade's arithmetic too, not only the
    // renderer's; the host's mode comes back when run() returns.
    const pavisto::render::FlushSubnormals flush;
    if (ports_[kLatency] != nullptr) *ports_[kLatency] = static_cast<float>(latency_);
    RequestWork();
    float* left = ports_[kLeft];
    float* right = ports_[kRight];
    if (left == nullptr || right == nullptr) return;

    const float azimuth = Finite(ports_[kAzimuth], 0.0f);
    const float elevation = std::clamp(Finite(ports_[kElevation], 0.0f), -90.0f, 90.0f);
    const float gainDb = std::clamp(Finite(ports_[kGain], 0.0f), -60.0f, 12.0f);
    const float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    if (!started_) {
      azimuth_ = azimuth;
      elevation_ = elevation;
      started_ = true;
    }
    const float fromAzimuth = azimuth_;
    const float turn = Toward(azimuth_, azimuth);
    const float fromElevation = elevation_;
    const float rise = elevation - elevation_;
    auto glide = [&](float share) {
      azimuth_ = std::remainder(fromAzimuth + share * turn, 360.0f);
      elevation_ = fromElevation + share * rise;
    };
    const float* input = ports_[kInput];

    if (resampler_ == nullptr) {
      const uint32_t chunks = (frames + static_cast<uint32_t>(update_) - 1) / static_cast<uint32_t>(update_);
      for (uint32_t c = 0, at = 0; c < chunks; ++c) {
        const auto count = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(update_), frames - at));
        glide(static_cast<float>(c + 1) / static_cast<float>(chunks));
        // Hosts may hand the same buffer as input and output.
        const float* from = nullptr;
        if (input != nullptr) {
          std::copy_n(input + at, count, input_);
          from = input_;
        }
        Render(from, count, left + at, right + at, gain);
        at += static_cast<uint32_t>(count);
      }
    } else {
      // Up to one update period of the renderer at a time: the host frames
      // it stands for are decimated, rendered and interpolated, and the
      // output handed out up to the last input frame read, so that a host
      // that processes in place never has an unread input overwritten. The
      // interpolator runs at most k - 1 frames ahead; they wait for the
      // next chunk or block.
      const uint32_t chunk = static_cast<uint32_t>(factor_) * static_cast<uint32_t>(update_);
      for (uint32_t at = 0; at < frames;) {
        const uint32_t count = std::min(chunk, frames - at);
        const int32_t made = resampler_->Decimate(input != nullptr ? input + at : silence_,
                                                  static_cast<int32_t>(count), input_);
        glide(static_cast<float>(at + count) / static_cast<float>(frames));
        Render(input != nullptr ? input_ : nullptr, made, innerLeft_, innerRight_, gain);
        resampler_->Interpolate(innerLeft_, innerRight_, made, waitingLeft_ + waiting_, waitingRight_ + waiting_);
        waiting_ += made * factor_;
        const auto out = static_cast<int32_t>(count);
        std::copy_n(waitingLeft_, out, left + at);
        std::copy_n(waitingRight_, out, right + at);
        waiting_ -= out;
        std::copy(waitingLeft_ + out, waitingLeft_ + out + waiting_, waitingLeft_);
        std::copy(waitingRight_ + out, waitingRight_ + out + waiting_, waitingRight_);
        at += count;
      }
    }
    RequestWork();
  }

  // Worker thread.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data) {
    if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    if (job.kind == Job::kDestroy) {
      PavistoRendererDestroy(job.renderer);
      return LV2_WORKER_SUCCESS;
    }
    const Reply reply{job.design, Build(job.design)};
    const LV2_Worker_Status status = respond(handle, sizeof reply, &reply);
    if (status != LV2_WORKER_SUCCESS) PavistoRendererDestroy(reply.renderer);
    return status;
  }

  // Audio thread.
  LV2_Worker_Status Response(uint32_t size, const void* data) {
    if (size != sizeof(Reply)) return LV2_WORKER_ERR_UNKNOWN;
    Reply reply;
    std::memcpy(&reply, data, sizeof reply);
    building_ = false;
    if (reply.renderer != nullptr) {
      incoming_ = reply.renderer;
      swapAt_ = 0;
    }
    // A failed build (out of memory) keeps the renderer that plays; the
    // design is asked for again when a setting changes.
    return LV2_WORKER_SUCCESS;
  }

 private:
  Panner(TableRate table, int32_t update, int32_t factor, const LV2_Worker_Schedule* schedule)
      : table_(table), update_(update), factor_(factor), schedule_(schedule) {}

  // Renders `count` (at most one update period) frames of the renderer's
  // rate at the current direction: the active renderer, and while a new
  // one warms up and fades in, both. A null input is silence.
  void Render(const float* input, int32_t count, float* left, float* right, float gain) {
    const float* inputs[1] = {input};
    PavistoRendererSetSource(active_, 0, azimuth_, elevation_, gain);
    PavistoRendererProcess(active_, inputs, 1, left, right, count);
    if (incoming_ == nullptr) return;
    float* newLeft = scratch_;
    float* newRight = scratch_ + update_;
    PavistoRendererSetSource(incoming_, 0, azimuth_, elevation_, gain);
    PavistoRendererProcess(incoming_, inputs, 1, newLeft, newRight, count);
    for (int32_t i = 0; i < count; ++i) {
      const int32_t into = std::clamp(swapAt_ + i + 1 - kWarmFrames, 0, swapFrames_);
      const float w = static_cast<float>(into) / static_cast<float>(swapFrames_);
      left[i] += w * (newLeft[i] - left[i]);
      right[i] += w * (newRight[i] - right[i]);
    }
    swapAt_ += count;
    if (swapAt_ >= kWarmFrames + swapFrames_) {
      retired_ = active_;
      active_ = incoming_;
      incoming_ = nullptr;
    }
  }

  Design Wanted() const {
    Design d;
    d.alternateSet = Finite(ports_[kSet], 0.0f) >= 0.5f ? 1 : 0;
    d.filterLength = static_cast<int32_t>(std::lround(std::clamp(Finite(ports_[kFilterLength], 64.0f), 25.0f, 100.0f)));
    d.delayScale = Shaping(ports_[kDelayScale]);
    d.frequencyScale = Shaping(ports_[kFrequencyScale]);
    d.bandShift = Shaping(ports_[kBandShift]);
    d.flattening = Shaping(ports_[kFlattening]);
    return d;
  }

  // Asks the worker to free a retired renderer and to build the wanted
  // design, one build at a time; a refused request is made again next time.
  void RequestWork() {
    if (schedule_ == nullptr) {
      WorkInPlace();
      return;
    }
    if (retired_ != nullptr) {
      const Job job{Job::kDestroy, {}, retired_};
      if (schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) retired_ = nullptr;
    }
    if (building_ || incoming_ != nullptr || retired_ != nullptr) return;
    const Design wanted = Wanted();
    if (wanted == requested_) return;
    const Job job{Job::kBuild, wanted, nullptr};
    if (schedule_->schedule_work(schedule_->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) {
      requested_ = wanted;
      building_ = true;
    }
  }

  // A host without a worker (an offline one) gets the same changes, built
  // in run() itself.
  void WorkInPlace() {
    PavistoRendererDestroy(retired_);
    retired_ = nullptr;
    if (incoming_ != nullptr) return;
    const Design wanted = Wanted();
    if (wanted == requested_) return;
    requested_ = wanted;
    incoming_ = Build(wanted);
    swapAt_ = 0;
  }

  // Off the audio thread: a renderer for the design at the host rate.
  PavistoRenderer* Build(const Design& d) {
    IHrtfDesigner* h = designer_;
    if (h->SetDelayScale(ScaledForTable(d.delayScale, table_.factor)) != PAVISTO_S_OK ||
        h->SetFrequencyScale(ScaledForTable(d.frequencyScale, table_.factor)) != PAVISTO_S_OK ||
        h->SetBandShift(d.bandShift) != PAVISTO_S_OK || h->SetFlattening(d.flattening) != PAVISTO_S_OK) {
      return nullptr;
    }
    PavistoRenderSettings settings;
    PavistoRenderDefaults(&settings);
    settings.rate = table_.table;
    settings.alternateSet = d.alternateSet;
    settings.filterLength = d.filterLength;
    settings.maxSources = 1;
    settings.maxBlock = update_;
    settings.updateFrames = update_;
    PavistoRenderer* r = nullptr;
    if (PavistoRendererCreate(h, &settings, &r) != PAVISTO_S_OK) return nullptr;
    return r;
  }

  const TableRate table_;
  const int32_t update_;   // the renderer's update period, frames of its rate
  const int32_t factor_;   // host rate / the renderer's rate
  const LV2_Worker_Schedule* const schedule_;  // null: the host has no worker
  IHrtfDesigner* designer_ = nullptr;  // worker thread only, after instantiation
  float* scratch_ = nullptr;           // the incoming renderer's output, two update periods
  float* input_ = nullptr;             // one update period of input, after them
  Resampler* resampler_ = nullptr;     // null: the renderer runs at the host rate
  float* innerLeft_ = nullptr;         // the active renderer's output, one update period each
  float* innerRight_ = nullptr;
  float* waitingLeft_ = nullptr;       // interpolated, not yet handed out: k x (update + 1) each
  float* waitingRight_ = nullptr;
  float* silence_ = nullptr;           // k x update zeros
  int32_t waiting_ = 0;
  int32_t latency_ = PAVISTO_RENDER_LATENCY;  // host frames
  float* ports_[kPortCount] = {};
  PavistoRenderer* active_ = nullptr;
  PavistoRenderer* incoming_ = nullptr;  // built, fading in
  PavistoRenderer* retired_ = nullptr;   // faded out, to be freed by the worker
  Design requested_;                     // of the last build asked for
  bool building_ = false;
  int32_t swapAt_ = 0;
  int32_t swapFrames_ = 1;
  float azimuth_ = 0.0f;
  float elevation_ = 0.0f;
  bool started_ = false;
};

Panner* Self(LV2_Handle h) { return static_cast<Panner*>(h); }

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Panner::Create(rate, features);
}
void ConnectPort(LV2_Handle h, uint32_t port, void* data) { Self(h)->Connect(port, data); }
void Activate(LV2_Handle h) { Self(h)->Activate(); }
void Run(LV2_Handle h, uint32_t frames) { Self(h)->Run(frames); }
void Cleanup(LV2_Handle h) { delete Self(h); }

LV2_Worker_Status Work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data) {
  return Self(h)->Work(respond, handle, size, data);
}
LV2_Worker_Status WorkResponse(LV2_Handle h, uint32_t size, const void* data) {
  return Self(h)->Response(size, data);
}

const void* ExtensionData(const char* uri) {
  static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {PAVISTO_LV2_URI, Instantiate, ConnectPort, Activate,
                                    Run,             nullptr,     Cleanup,     ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
