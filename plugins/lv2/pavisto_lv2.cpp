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
// Rates. At the renderer's own rates (11.025, 22.05, 44.1, 48, 88.2, 96,
// 176.4 and 192 kHz) it runs at the host rate with nothing converted (above
// 44.1 kHz it carries the 44.1 kHz table to the rate at creation, delays
// scaled exactly); the output lags the input by the renderer's latency. At
// other rates below 88.2 kHz the renderer runs at the host rate on a table
// designed for it (host_rate.h). From there up it runs at host / k, k the
// largest power of two that keeps the rate at 44.1 kHz or above (384 kHz at
// 48 kHz), between a decimator of the input and an interpolator of both
// ears (resampler.h): linear-phase, flat to 20 kHz, the same filter on both
// ears, so that level and time differences between the ears pass
// unchanged, and nothing above the inner rate's Nyquist in the output. The
// latency port reports the whole lag in host frames: the renderer's
// latency times k plus the filters'.
//
// The listener's head. The yaw, pitch and roll ports and a head tracker's
// OSC messages (head_tracking.h) turn the listener through the renderer's
// listener orientation, glided across each block like the direction. A
// non-zero OSC port asks the worker to open a receiver there (its thread
// posts the newest orientation lock-free; run() only reads it) and to
// close it again when the port changes.
//
// The room. With the room port on, the source plays in a shoebox room
// around the listener (pavisto_render.h's room): its size, absorption,
// listener position and the dry, early and late levels are ports, read each
// update period; the direction and distance ports place the source from the
// listener's position (held inside the room, 1 cm off the walls). Each
// design's engine holds both a renderer and a room made from the same
// table; turning the room on or off crossfades between them over one
// update period, the one coming in starting from silence.
//
// Own sets. The HRIR set file parameter (patch:Set of an atom:Path on the
// control port) asks the worker to read the file, check it with LoadSets on
// the instance's designer and build a renderer from it, which is swapped in
// as a design change is. A file that cannot be used leaves the sets that
// play and is reported to the host's log. The state keeps the file's path
// and its block's checksum; a session restored over a changed file says so.
//
// Headphone correction. A second file parameter takes a headphone
// correction (headphone_eq_parameter.h), the last filter of the output at
// the host rate; its file is read on the worker and kept in the state.
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "float_mode.h"
#include "head_tracking.h"
#include "headphone_eq_parameter.h"
#include "host/settings.h"
#include "host_rate.h"
#include "pavisto.h"
#include "pavisto_render.h"
#include "resampler.h"
#include "worker_plugin.h"

#define PAVISTO_LV2_URI "urn:pavisto:lv2:binaural-panner"
#define PAVISTO_LV2_SETS_URI "urn:pavisto:lv2:sets"
#define PAVISTO_LV2_SETS_CHECKSUM_URI "urn:pavisto:lv2:sets-checksum"

namespace {

using pavisto::lv2::Design;
using pavisto::lv2::FindFeature;
using pavisto::lv2::Finite;
using pavisto::lv2::HeadControl;
using pavisto::lv2::OscReceiver;
using pavisto::lv2::ResampleFactorFor;
using pavisto::lv2::Resampler;
using pavisto::lv2::ScaledForTable;
using pavisto::lv2::TableRate;
using pavisto::lv2::TableRateFor;
using pavisto::lv2::TrackerLink;
using pavisto::lv2::UpdateFramesFor;
// What a design builds: the plain renderer and the room, from one table.
struct PanEngine {
  PavistoRenderer* renderer = nullptr;
  PavistoRoom* room = nullptr;
  // What the room was last given (audio thread).
  float size[3] = {0.0f, 0.0f, 0.0f};
  float absorption = -1.0f;
  float levels[3] = {-1.0f, -1.0f, -1.0f};
};
void DestroyEngine(PanEngine* e) {
  if (e == nullptr) return;
  PavistoRendererDestroy(e->renderer);
  PavistoRoomDestroy(e->room);
  delete e;
}

using Job = pavisto::lv2::WorkerJob<PanEngine>;
using Reply = pavisto::lv2::WorkerReply<PanEngine>;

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
  kYaw,
  kPitch,
  kRoll,
  kOscPort,
  kFlipYaw,
  kFlipPitch,
  kFlipRoll,
  kRecentre,
  kTracking,
  kControl,
  kNotify,
  kDistance,
  kRoom,
  kRoomLength,
  kRoomWidth,
  kRoomHeight,
  kAbsorption,
  kListenerX,
  kListenerY,
  kListenerZ,
  kDryLevel,
  kEarlyLevel,
  kLateLevel,
  kPortCount
};

// The room's edges the ports reach, metres.
constexpr float kRoomMinEdge = 1.0f;
constexpr float kRoomMaxEdge = 20.0f;

// The longest set file path the worker messages carry.
constexpr std::size_t kPathBytes = 2048;

// A new renderer starts with empty delay lines: it plays unheard until its
// filters and delays are full (up to 100 taps, an integer delay of up to 32
// samples, the fractional delay's look-ahead), then fades in over 10 ms.
// Frames of the renderer's (inner) rate.
constexpr int32_t kWarmFrames = 160;

// FNV-1a, 64 bits: the state's mark of a set file's block.
uint64_t Checksum(const unsigned char* data, std::size_t size) {
  uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

float Shaping(const float* port) {
  return std::clamp(Finite(port, 1.0f), pavisto_host::kMinShaping, pavisto_host::kMaxShaping);
}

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
    const auto* schedule = static_cast<const LV2_Worker_Schedule*>(FindFeature(features, LV2_WORKER__schedule));
    auto* map = static_cast<LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
    auto* log = static_cast<LV2_Log_Log*>(FindFeature(features, LV2_LOG__log));
    // At the renderer's own rates nothing is converted.
    const int32_t factor = pavisto::lv2::NativeRenderRate(host) != 0 ? 1 : ResampleFactorFor(host);
    if (factor == 0) return nullptr;
    const double rate = host / factor;  // the renderer's
    const TableRate table = TableRateFor(rate);
    if (table.table == 0) return nullptr;
    auto* p = new (std::nothrow) Panner(table, UpdateFramesFor(rate), factor, schedule);
    if (p == nullptr) return nullptr;
    p->MapUris(map, log);
    p->headphoneEq_.Init(host, &p->logger_);
    p->designer_ = CreatePavisto();
    // Inner frames: the incoming renderer's two ears, the input, and with a
    // conversion the active renderer's two ears; then host frames: the
    // converted output waiting to be handed out, two ears, and silence to
    // decimate when the input is not connected.
    const auto update = static_cast<std::size_t>(p->update_);
    const auto k = static_cast<std::size_t>(factor);
    const std::size_t waiting = k * (update + 1);
    const std::size_t floats = k == 1 ? 3 * update : 5 * update + 2 * waiting + k * update;
    p->scratch_ = new (std::nothrow) float[floats + 3 * update]();
    // The other path's output while the room is turned on or off, and the
    // input of the path coming in.
    if (p->scratch_ != nullptr) p->mix_ = p->scratch_ + floats;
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
    if (p->designer_ != nullptr && ready) p->engines_.active = p->Build(p->requested_);
    if (p->engines_.active == nullptr) {
      delete p;
      return nullptr;
    }
    p->latency_ = factor * PAVISTO_RENDER_LATENCY + (p->resampler_ != nullptr ? p->resampler_->Latency() : 0);
    p->engines_.fade = std::max<int32_t>(1, static_cast<int32_t>(std::lround(rate * 0.01)));
    return p;
  }

  ~Panner() {
    tracker_.Close();
    engines_.Free();
    if (designer_ != nullptr) designer_->Release();
    delete resampler_;
    delete[] scratch_;
  }

  void Connect(uint32_t port, void* data) {
    if (port < kPortCount) ports_[port] = static_cast<float*>(data);
  }

  void Activate() {
    for (PanEngine* e : {engines_.active, engines_.incoming}) {
      if (e == nullptr) continue;
      PavistoRendererReset(e->renderer);
      PavistoRoomReset(e->room);
    }
    if (resampler_ != nullptr) resampler_->Reset();
    headphoneEq_.Reset();
    waiting_ = 0;
    started_ = false;
    roomStarted_ = false;
    switching_ = false;
    head_.Restart();
  }

  void Run(uint32_t frames) {
    // The resampler's and the crossfade's arithmetic too, not only the
    // renderer's; the host's mode comes back when run() returns.
    const pavisto::render::FlushSubnormals flush;
    if (ports_[kLatency] != nullptr) *ports_[kLatency] = static_cast<float>(latency_);
    StartNotify();
    ReadControl();
    RequestWork();
    if (ports_[kTracking] != nullptr) *ports_[kTracking] = tracker_.State();
    float* left = ports_[kLeft];
    float* right = ports_[kRight];
    if (left == nullptr || right == nullptr) return;
    head_.Update({ports_[kYaw], ports_[kPitch], ports_[kRoll], ports_[kFlipYaw], ports_[kFlipPitch],
                  ports_[kFlipRoll], ports_[kRecentre]},
                 tracker_.Receiver());

    const float azimuth = Finite(ports_[kAzimuth], 0.0f);
    const float elevation = std::clamp(Finite(ports_[kElevation], 0.0f), -90.0f, 90.0f);
    const float gainDb = std::clamp(Finite(ports_[kGain], 0.0f), -60.0f, 12.0f);
    const float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    // Unconnected (an older host's saved session) or not finite: the
    // measurement distance, where distance changes nothing.
    const float distance = std::clamp(Finite(ports_[kDistance], PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE),
                                      PAVISTO_RENDER_MIN_DISTANCE, PAVISTO_RENDER_DEFAULT_MAX_DISTANCE);
    if (!started_) {
      azimuth_ = azimuth;
      elevation_ = elevation;
      distance_ = distance;
      started_ = true;
    }
    const float fromAzimuth = azimuth_;
    const float turn = Toward(azimuth_, azimuth);
    const float fromElevation = elevation_;
    const float rise = elevation - elevation_;
    const float fromDistance = distance_;
    auto glide = [&](float share) {
      azimuth_ = std::remainder(fromAzimuth + share * turn, 360.0f);
      elevation_ = fromElevation + share * rise;
      distance_ = share >= 1.0f ? distance : fromDistance + share * (distance - fromDistance);
      listener_ = head_.At(share);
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
    headphoneEq_.Process(left, right, frames);
    RequestWork();
    EndNotify();
  }

  // Worker thread.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data) {
    if (headphoneEq_.Work(respond, handle, size, data)) return LV2_WORKER_SUCCESS;
    if (size < sizeof(Job) || size > sizeof(Job) + kPathBytes) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    Reply reply{Reply::kBuilt, job.design, nullptr, nullptr, 0};
    char path[kPathBytes + 1] = {};
    std::size_t pathBytes = 0;
    switch (job.kind) {
      case Job::kDestroy:
        DestroyEngine(job.engine);
        return LV2_WORKER_SUCCESS;
      case Job::kCloseOsc:
        delete job.receiver;
        return LV2_WORKER_SUCCESS;
      case Job::kOpenOsc:
        reply.kind = Reply::kOsc;
        reply.port = job.port;
        reply.receiver = OpenReceiver(job.port);
        break;
      case Job::kBuild:
        reply.engine = Build(job.design);
        break;
      case Job::kLoad:
        reply.kind = Reply::kSets;
        pathBytes = size - sizeof(Job);
        std::memcpy(path, static_cast<const unsigned char*>(data) + sizeof(Job), pathBytes);
        path[pathBytes] = '\0';
        pathBytes = std::strlen(path) + 1;
        if (LoadFile(path, nullptr)) reply.engine = Build(job.design);
        break;
      default:
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // The reply, with the path after it for a load.
    unsigned char message[sizeof(Reply) + kPathBytes + 1];
    std::memcpy(message, &reply, sizeof reply);
    std::memcpy(message + sizeof reply, path, pathBytes);
    const LV2_Worker_Status status =
        respond(handle, static_cast<uint32_t>(sizeof reply + pathBytes), message);
    if (status != LV2_WORKER_SUCCESS) {
      DestroyEngine(reply.engine);
      delete reply.receiver;
    }
    return status;
  }

  // Audio thread.
  LV2_Worker_Status Response(uint32_t size, const void* data) {
    if (headphoneEq_.Response(size, data)) return LV2_WORKER_SUCCESS;
    if (size < sizeof(Reply) || size > sizeof(Reply) + kPathBytes) return LV2_WORKER_ERR_UNKNOWN;
    Reply reply;
    std::memcpy(&reply, data, sizeof reply);
    if (reply.kind == Reply::kOsc) {
      tracker_.Opened(reply.receiver);
      return LV2_WORKER_SUCCESS;
    }
    engines_.building = false;
    engines_.Arrive(reply.engine);
    // A load that failed built nothing: the design that plays is the one
    // before it, and a setting changed since is still to be built.
    if (reply.kind == Reply::kSets && reply.engine == nullptr) requested_ = beforeLoad_;
    if (reply.kind == Reply::kSets && reply.engine != nullptr) {
      // The file plays (also the empty path, the built-in sets): hosts that
      // show the parameter hear of it.
      const std::size_t bytes = std::min<std::size_t>(size - sizeof reply, kPathBytes - 1);
      std::memcpy(playingPath_, static_cast<const unsigned char*>(data) + sizeof reply, bytes);
      playingPath_[bytes] = '\0';
      announce_ = true;
    }
    // A failed build (out of memory) keeps the renderer that plays; the
    // design is asked for again when a setting changes. A failed load (the
    // file reported to the log) keeps the sets that play.
    return LV2_WORKER_SUCCESS;
  }

  // State: its own threading class, any time but during instantiation. The
  // headphone correction's path, the set file's path (through the host's
  // path mapping, when given) and its block's checksum; the port values are
  // the host's to keep.
  LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                        const LV2_Feature* const* features) {
    if (map_ == nullptr) return LV2_STATE_SUCCESS;
    SavePath(store, handle, features, uris_.headphoneEq, headphoneEq_.Saved());
    std::string path;
    uint64_t checksum = 0;
    {
      const std::lock_guard<std::mutex> hold(fileLock_);
      path = filePath_;
      checksum = fileChecksum_;
    }
    if (path.empty()) return LV2_STATE_SUCCESS;
    SavePath(store, handle, features, uris_.sets, path);
    const auto mark = static_cast<int64_t>(checksum);
    store(handle, uris_.setsChecksum, &mark, sizeof mark, uris_.atomLong, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    return LV2_STATE_SUCCESS;
  }

  // Instantiation class: nothing else runs. A saved headphone correction is
  // read and put in place at once. A saved set file is read and loaded at
  // once; the next run() rebuilds the table from it. A file that changed
  // since it was saved is loaded and reported; one that cannot be used keeps
  // the sets (or the correction) that play.
  LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const* features) {
    if (map_ == nullptr) return LV2_STATE_SUCCESS;
    std::string eqPath;
    if (RestoredPath(retrieve, handle, features, uris_.headphoneEq, eqPath)) headphoneEq_.Restore(eqPath);
    std::string path;
    if (!RestoredPath(retrieve, handle, features, uris_.sets, path)) return LV2_STATE_SUCCESS;
    std::size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* mark = retrieve(handle, uris_.setsChecksum, &size, &type, &flags);
    uint64_t expected = 0;
    const bool marked = mark != nullptr && type == uris_.atomLong && size == sizeof expected;
    if (marked) std::memcpy(&expected, mark, sizeof expected);
    if (path.size() >= kPathBytes || !LoadFile(path.c_str(), marked ? &expected : nullptr)) return LV2_STATE_SUCCESS;
    std::snprintf(playingPath_, sizeof playingPath_, "%s", path.c_str());
    announce_ = true;
    requested_.filterLength = 0;  // no design: the next run() asks for a table from the file
    return LV2_STATE_SUCCESS;
  }

 private:
  Panner(TableRate table, int32_t update, int32_t factor, const LV2_Worker_Schedule* schedule)
      : table_(table), update_(update), factor_(factor), schedule_(schedule) {}

  struct Uris {
    LV2_URID sets = 0, setsChecksum = 0, path = 0, atomLong = 0, atomUrid = 0, sequence = 0, object = 0;
    LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
    LV2_URID headphoneEq = 0;
  };

  // Instantiation: the URIDs of the set file parameter, without which (no
  // URID map) the plugin plays the built-in sets only.
  void MapUris(LV2_URID_Map* map, LV2_Log_Log* log) {
    lv2_log_logger_init(&logger_, map, log);
    map_ = map;
    if (map == nullptr) return;
    auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    uris_ = {id(PAVISTO_LV2_SETS_URI), id(PAVISTO_LV2_SETS_CHECKSUM_URI), id(LV2_ATOM__Path), id(LV2_ATOM__Long),
             id(LV2_ATOM__URID),       id(LV2_ATOM__Sequence),           id(LV2_ATOM__Object), id(LV2_PATCH__Set),
             id(LV2_PATCH__Get),       id(LV2_PATCH__property),          id(LV2_PATCH__value),
             id(PAVISTO_LV2_HEADPHONE_EQ_URI)};
    lv2_atom_forge_init(&forge_, map);
  }

  // A path parameter's state: stored through the host's path mapping (an
  // empty path stores nothing), and read back to an absolute path.
  void SavePath(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features,
                LV2_URID key, const std::string& path) {
    if (path.empty()) return;
    const auto* mapPath = static_cast<const LV2_State_Map_Path*>(FindFeature(features, LV2_STATE__mapPath));
    char* abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* saved = abstract != nullptr ? abstract : path.c_str();
    store(handle, key, saved, std::strlen(saved) + 1, uris_.path, LV2_STATE_IS_POD);
    if (abstract != nullptr) FreePath(features, abstract);
  }
  bool RestoredPath(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                    const LV2_Feature* const* features, LV2_URID key, std::string& path) {
    std::size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, key, &size, &type, &flags);
    if (value == nullptr || type != uris_.path || size == 0) return false;
    const std::string saved(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    const auto* mapPath = static_cast<const LV2_State_Map_Path*>(FindFeature(features, LV2_STATE__mapPath));
    char* absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, saved.c_str()) : nullptr;
    path = absolute != nullptr ? std::string(absolute) : saved;
    if (absolute != nullptr) FreePath(features, absolute);
    return true;
  }

  static void FreePath(const LV2_Feature* const* features, char* path) {
    const auto* free = static_cast<const LV2_State_Free_Path*>(FindFeature(features, LV2_STATE__freePath));
    if (free != nullptr) {
      free->free_path(free->handle, path);
    } else {
      std::free(path);
    }
  }

  // Off the audio thread: a receiver on `port`, or null (reported).
  OscReceiver* OpenReceiver(int32_t port) {
    char error[256];
    OscReceiver* r = OscReceiver::Open(port, pavisto::lv2::OscBindAddress(), error, sizeof error);
    if (r == nullptr) lv2_log_error(&logger_, "Pavisto: %s\n", error);
    return r;
  }

  // Off the audio thread: reads a set file (an empty path: the built-in
  // sets) and loads it into the designer. A changed checksum against
  // `expected` is reported; a file that cannot be used is reported and
  // changes nothing. True when the sets are in the designer.
  bool LoadFile(const char* path, const uint64_t* expected) {
    IHrirSets* sets = nullptr;
    if (designer_->QueryInterface(IID_IHrirSets, reinterpret_cast<void**>(&sets)) != PAVISTO_S_OK) return false;
    bool loaded = false;
    uint64_t checksum = 0;
    if (path[0] == '\0') {
      loaded = sets->UseBuiltInSets() == PAVISTO_S_OK;
    } else {
      auto* block = new (std::nothrow) unsigned char[PAVISTO_HRIR_SETS_BYTES + 1];
      std::FILE* f = std::fopen(path, "rb");
      std::size_t read = 0;
      if (block != nullptr && f != nullptr) read = std::fread(block, 1, PAVISTO_HRIR_SETS_BYTES + 1, f);
      if (f != nullptr) std::fclose(f);
      if (block == nullptr) {
        lv2_log_error(&logger_, "Pavisto: out of memory reading the set file %s\n", path);
      } else if (f == nullptr) {
        lv2_log_error(&logger_, "Pavisto: cannot read the set file %s: %s; the sets that play are kept\n", path,
                      std::strerror(errno));
      } else if (read != PAVISTO_HRIR_SETS_BYTES) {
        lv2_log_error(&logger_,
                      "Pavisto: %s is not a set file (%s bytes, not %u; pavisto import writes one); the sets that "
                      "play are kept\n",
                      path, read > PAVISTO_HRIR_SETS_BYTES ? "more" : std::to_string(read).c_str(),
                      PAVISTO_HRIR_SETS_BYTES);
      } else if (sets->LoadSets(block, PAVISTO_HRIR_SETS_BYTES) != PAVISTO_S_OK) {
        lv2_log_error(&logger_, "Pavisto: the set file %s is out of form; the sets that play are kept\n", path);
      } else {
        loaded = true;
        checksum = Checksum(block, PAVISTO_HRIR_SETS_BYTES);
        if (expected != nullptr && *expected != checksum) {
          lv2_log_warning(&logger_, "Pavisto: the set file %s has changed since the session was saved\n", path);
        }
      }
      delete[] block;
    }
    sets->Release();
    if (loaded) {
      const std::lock_guard<std::mutex> hold(fileLock_);
      filePath_ = path;
      fileChecksum_ = checksum;
    }
    return loaded;
  }

  // Audio thread: the notify port's sequence for this block.
  void StartNotify() {
    notifying_ = false;
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(ports_[kNotify]);
    if (map_ == nullptr || out == nullptr) return;
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(out), out->atom.size);
    notifying_ = lv2_atom_forge_sequence_head(&forge_, &notifyFrame_, 0) != 0;
  }
  void EndNotify() {
    if (!notifying_) return;
    if (announce_) {
      // patch:Set of the set file that plays.
      LV2_Atom_Forge_Frame frame;
      const bool written = lv2_atom_forge_frame_time(&forge_, 0) != 0 &&
                           lv2_atom_forge_object(&forge_, &frame, 0, uris_.patchSet) != 0 &&
                           lv2_atom_forge_key(&forge_, uris_.patchProperty) != 0 &&
                           lv2_atom_forge_urid(&forge_, uris_.sets) != 0 &&
                           lv2_atom_forge_key(&forge_, uris_.patchValue) != 0 &&
                           lv2_atom_forge_path(&forge_, playingPath_, static_cast<uint32_t>(std::strlen(playingPath_))) != 0;
      if (written) {
        lv2_atom_forge_pop(&forge_, &frame);
        announce_ = false;
      }
    }
    headphoneEq_.Announce(&forge_, uris_.patchSet, uris_.patchProperty, uris_.patchValue, uris_.headphoneEq);
    lv2_atom_forge_pop(&forge_, &notifyFrame_);
  }

  // Audio thread: patch:Set of the set file asks for a load, patch:Get for
  // the file that plays.
  void ReadControl() {
    const auto* in = reinterpret_cast<const LV2_Atom_Sequence*>(ports_[kControl]);
    if (map_ == nullptr || in == nullptr || in->atom.type != uris_.sequence) return;
    LV2_ATOM_SEQUENCE_FOREACH(in, event) {
      if (event->body.type != uris_.object) continue;
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
      if (object->body.otype == uris_.patchGet) {
        announce_ = true;
        headphoneEq_.Ask();
        continue;
      }
      if (object->body.otype != uris_.patchSet) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
      if (property != nullptr && property->type == uris_.atomUrid &&
          reinterpret_cast<const LV2_Atom_URID*>(property)->body == uris_.headphoneEq && value != nullptr &&
          value->type == uris_.path) {
        headphoneEq_.Want(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size);
        continue;
      }
      if (property == nullptr || property->type != uris_.atomUrid ||
          reinterpret_cast<const LV2_Atom_URID*>(property)->body != uris_.sets || value == nullptr ||
          value->type != uris_.path || value->size >= kPathBytes) {
        continue;
      }
      const auto* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
      const std::size_t length = strnlen(text, value->size);
      std::memcpy(wantedPath_, text, length);
      wantedPath_[length] = '\0';
      loadWanted_ = true;
    }
  }

  // Renders `count` (at most one update period) frames of the renderer's
  // rate at the current direction: the active engine, and while a new one
  // warms up and fades in, both. A null input is silence.
  void Render(const float* input, int32_t count, float* left, float* right, float gain) {
    ReadRoom();
    if (!roomStarted_) {
      // The first block after activation plays the room or not as asked.
      roomOn_ = roomWanted_;
      roomStarted_ = true;
    }
    if (!switching_ && roomWanted_ != roomOn_) {
      // The path coming in starts from silence: it plays unheard until its
      // delay lines hold the sound (the room's: its direct path too), then
      // fades in.
      switching_ = true;
      switchAt_ = 0;
      switchWarm_ = engines_.fade + (roomWanted_ ? kWarmFrames + static_cast<int32_t>(std::ceil(
                                                                     RoomReach() / 343.0 * table_.table))
                                                 : kWarmFrames);
      for (PanEngine* e : {engines_.active, engines_.incoming}) {
        if (e == nullptr) continue;
        if (roomWanted_) PavistoRoomReset(e->room); else PavistoRendererReset(e->renderer);
      }
    }
    int32_t at = switchAt_;
    bool done = RenderEngine(engines_.active, input, count, left, right, gain, at);
    PanEngine* incoming = engines_.incoming;
    if (incoming != nullptr) {
      float* newLeft = scratch_;
      float* newRight = scratch_ + update_;
      at = switchAt_;
      done = RenderEngine(incoming, input, count, newLeft, newRight, gain, at) && done;
      engines_.Blend(left, right, newLeft, newRight, count, kWarmFrames);
    }
    if (switching_) {
      switchAt_ = at;
      if (done) {
        switching_ = false;
        roomOn_ = !roomOn_;
      }
    }
  }

  // One engine: its renderer or its room, and while the room is turned on
  // or off both, the one coming in crossfaded in after its warm-up (`at`:
  // its frames so far). True when a switch is complete.
  bool RenderEngine(PanEngine* e, const float* input, int32_t count, float* left, float* right, float gain,
                    int32_t& at) {
    const float* inputs[1] = {input};
    const float* ramped[1] = {input};
    if (switching_ && input != nullptr) {
      // The path coming in hears the input fade in, so that nothing in it
      // starts with a step.
      float* in = mix_ + 2 * update_;
      for (int32_t i = 0; i < count; ++i) {
        in[i] = input[i] * std::min(1.0f, static_cast<float>(at + i + 1) / static_cast<float>(engines_.fade));
      }
      ramped[0] = in;
    }
    const bool room = roomOn_ || switching_;
    const bool plain = !roomOn_ || switching_;
    // While switching, the room's output goes aside when the renderer plays
    // and comes in, and the other way round.
    float* roomLeft = switching_ && !roomOn_ ? mix_ : left;
    float* roomRight = switching_ && !roomOn_ ? mix_ + update_ : right;
    float* plainLeft = switching_ && roomOn_ ? mix_ : left;
    float* plainRight = switching_ && roomOn_ ? mix_ + update_ : right;
    if (plain) {
      PavistoRendererSetSource(e->renderer, 0, azimuth_, elevation_, gain);
      PavistoRendererSetSourceDistance(e->renderer, 0, distance_);
      PavistoRendererSetListener(e->renderer, listener_.yaw, listener_.pitch, listener_.roll);
      PavistoRendererProcess(e->renderer, switching_ && roomOn_ ? ramped : inputs, 1, plainLeft, plainRight, count);
    }
    if (room) {
      PlaceInRoom(*e, gain);
      PavistoRoomProcess(e->room, switching_ && !roomOn_ ? ramped : inputs, 1, roomLeft, roomRight, count);
    }
    if (!switching_) return false;
    return pavisto::lv2::CrossfadeIn(left, right, mix_, mix_ + update_, count, at, switchWarm_, engines_.fade);
  }

  // How far the source is from the listener in the room, metres.
  double RoomReach() const {
    constexpr double kRadians = 3.14159265358979323846 / 180.0;
    const double a = azimuth_ * kRadians, e = elevation_ * kRadians;
    const double u[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    double reach = distance_;
    for (int k = 0; k < 3; ++k) {
      if (u[k] > 1e-9) reach = std::min(reach, (roomSize_[k] - 0.01 - roomListener_[k]) / u[k]);
      if (u[k] < -1e-9) reach = std::min(reach, (0.01 - roomListener_[k]) / u[k]);
    }
    return std::max(reach, 0.005);
  }

  // Audio thread, once per update period: the room ports, held in range.
  void ReadRoom() {
    roomWanted_ = Finite(ports_[kRoom], 0.0f) >= 0.5f;
    const float edges[3] = {Finite(ports_[kRoomLength], 6.0f), Finite(ports_[kRoomWidth], 4.0f),
                            Finite(ports_[kRoomHeight], 3.0f)};
    const float at[3] = {Finite(ports_[kListenerX], 3.0f), Finite(ports_[kListenerY], 2.0f),
                         Finite(ports_[kListenerZ], 1.2f)};
    for (int a = 0; a < 3; ++a) {
      roomSize_[a] = std::clamp(edges[a], kRoomMinEdge, kRoomMaxEdge);
      roomListener_[a] = std::clamp(at[a], 0.01f, roomSize_[a] - 0.01f);
    }
    absorption_ = std::clamp(Finite(ports_[kAbsorption], 0.2f), 0.0f, 1.0f);
    auto level = [](const float* port) {
      const float db = std::clamp(Finite(port, 0.0f), -60.0f, 12.0f);
      return db <= -60.0f ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
    };
    levels_[0] = level(ports_[kDryLevel]);
    levels_[1] = level(ports_[kEarlyLevel]);
    levels_[2] = level(ports_[kLateLevel]);
  }

  // The room's shape, absorption and levels where they changed, then the
  // listener and the source: the direction and distance from the listener,
  // the distance held 1 cm inside the walls.
  void PlaceInRoom(PanEngine& shape, float gain) {
    PavistoRoom* room = shape.room;
    if (shape.size[0] != roomSize_[0] || shape.size[1] != roomSize_[1] || shape.size[2] != roomSize_[2]) {
      // Listener and source first to a corner both rooms hold.
      PavistoRoomSetListener(room, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f);
      PavistoRoomSetSource(room, 0, 0.5f, 0.5f, 0.5f, gain);
      PavistoRoomSetShape(room, roomSize_[0], roomSize_[1], roomSize_[2]);
      std::copy(roomSize_, roomSize_ + 3, shape.size);
    }
    if (shape.absorption != absorption_) {
      PavistoRoomSetAbsorption(room, &absorption_, 1);
      shape.absorption = absorption_;
    }
    if (!std::equal(levels_, levels_ + 3, shape.levels)) {
      PavistoRoomSetLevels(room, levels_[0], levels_[1], levels_[2]);
      std::copy(levels_, levels_ + 3, shape.levels);
    }
    PavistoRoomSetListener(room, roomListener_[0], roomListener_[1], roomListener_[2], listener_.yaw,
                           listener_.pitch, listener_.roll);
    PavistoRoomSetSourceRelative(room, 0, azimuth_, elevation_, static_cast<float>(RoomReach()), gain);
  }

  Design Wanted() const {
    Design d;
    d.alternateSet = Finite(ports_[kSet], 0.0f) >= 0.5f ? 1 : 0;
    d.filterLength = static_cast<int32_t>(std::lround(std::clamp(
        Finite(ports_[kFilterLength], static_cast<float>(pavisto_host::kDefaultFilterLength)),
        static_cast<float>(pavisto_host::kMinFilterLength), static_cast<float>(pavisto_host::kMaxFilterLength))));
    d.delayScale = Shaping(ports_[kDelayScale]);
    d.frequencyScale = Shaping(ports_[kFrequencyScale]);
    d.bandShift = Shaping(ports_[kBandShift]);
    d.flattening = Shaping(ports_[kFlattening]);
    return d;
  }

  // Asks the worker to free a retired renderer and to build the wanted
  // design, one build at a time; a refused request is made again next time.
  void RequestWork() {
    headphoneEq_.RequestWork(schedule_);
    if (schedule_ == nullptr) {
      WorkInPlace();
      return;
    }
    pavisto::lv2::RequestUpkeep(schedule_, tracker_, ports_[kOscPort], engines_.retired);
    if (engines_.Busy()) return;
    const Design wanted = Wanted();
    if (loadWanted_) {
      // The job, with the path after it.
      unsigned char message[sizeof(Job) + kPathBytes];
      const Job job{Job::kLoad, wanted, nullptr, nullptr, 0};
      const std::size_t bytes = std::strlen(wantedPath_) + 1;
      std::memcpy(message, &job, sizeof job);
      std::memcpy(message + sizeof job, wantedPath_, bytes);
      if (schedule_->schedule_work(schedule_->handle, static_cast<uint32_t>(sizeof job + bytes), message) ==
          LV2_WORKER_SUCCESS) {
        beforeLoad_ = requested_;
        requested_ = wanted;
        engines_.building = true;
        loadWanted_ = false;
      }
      return;
    }
    if (wanted == requested_) return;
    if (pavisto::lv2::Schedule(schedule_, Job{Job::kBuild, wanted, nullptr, nullptr, 0})) {
      requested_ = wanted;
      engines_.building = true;
    }
  }

  // A host without a worker (an offline one) gets the same changes, built
  // in run() itself.
  void WorkInPlace() {
    engines_.FreeRetired();
    tracker_.RequestInPlace(ports_[kOscPort], [this](int32_t port) { return OpenReceiver(port); });
    if (engines_.incoming != nullptr) return;
    const Design wanted = Wanted();
    if (loadWanted_) {
      loadWanted_ = false;
      if (LoadFile(wantedPath_, nullptr)) {
        std::memcpy(playingPath_, wantedPath_, sizeof playingPath_);
        announce_ = true;
        requested_.filterLength = 0;
      }
    }
    if (wanted == requested_) return;
    requested_ = wanted;
    engines_.Arrive(Build(wanted));
  }

  // Off the audio thread: a renderer and a room for the design at the host
  // rate.
  PanEngine* Build(const Design& d) {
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
    auto* e = new (std::nothrow) PanEngine;
    if (e == nullptr) return nullptr;
    PavistoRoomSettings room;
    PavistoRoomDefaults(&room);
    room.render = settings;
    room.maxDimension = kRoomMaxEdge;
    if (PavistoRendererCreate(h, &settings, &e->renderer) != PAVISTO_S_OK ||
        PavistoRoomCreate(h, &room, &e->room) != PAVISTO_S_OK) {
      DestroyEngine(e);
      return nullptr;
    }
    return e;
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
  pavisto::lv2::EngineSwap<PanEngine, DestroyEngine> engines_;
  Design requested_;                     // of the last build asked for
  Design beforeLoad_;                    // requested_ before a set file's load
  float azimuth_ = 0.0f;
  float elevation_ = 0.0f;
  float distance_ = PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE;
  bool started_ = false;

  // The room's ports (audio thread).
  bool roomWanted_ = false;
  bool roomOn_ = false;
  bool roomStarted_ = false;  // roomOn_ taken from the port since activation
  bool switching_ = false;  // the room being turned on or off
  int32_t switchAt_ = 0;    // frames of the path coming in so far
  int32_t switchWarm_ = 0;  // frames it plays unheard
  float roomSize_[3] = {6.0f, 4.0f, 3.0f};
  float roomListener_[3] = {3.0f, 2.0f, 1.2f};
  float absorption_ = 0.2f;
  float levels_[3] = {1.0f, 1.0f, 1.0f};
  float* mix_ = nullptr;  // two update periods

  // The listener's head (audio thread).
  HeadControl head_;
  pavisto::lv2::YawPitchRoll listener_;
  TrackerLink tracker_;  // the OSC receiver, opened and closed by the worker

  // The set file parameter. Audio thread: the path asked for and the one
  // that plays; the notify port's forge.
  LV2_URID_Map* map_ = nullptr;
  Uris uris_;
  LV2_Log_Logger logger_{};
  LV2_Atom_Forge forge_{};
  LV2_Atom_Forge_Frame notifyFrame_{};
  bool notifying_ = false;
  bool announce_ = false;
  bool loadWanted_ = false;
  char wantedPath_[kPathBytes] = {};
  char playingPath_[kPathBytes] = {};
  // The loaded file for the state: worker, save and restore, under the lock.
  std::mutex fileLock_;
  std::string filePath_;
  uint64_t fileChecksum_ = 0;
  pavisto::lv2::HeadphoneEqParameter headphoneEq_;
};

using Entry = pavisto::lv2::Entry<Panner>;
Panner* Self(LV2_Handle h) { return Entry::Self(h); }

LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Panner::Create(rate, features);
}

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features) {
  return Self(h)->Save(store, handle, flags, features);
}
LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t flags, const LV2_Feature* const* features) {
  return Self(h)->Restore(retrieve, handle, flags, features);
}

const void* ExtensionData(const char* uri) {
  static const LV2_State_Interface state = {Save, Restore};
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &Entry::kWorker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {PAVISTO_LV2_URI, Instantiate,    Entry::ConnectPort, Entry::Activate,
                                    Entry::Run,      nullptr,        Entry::Cleanup,     ExtensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
