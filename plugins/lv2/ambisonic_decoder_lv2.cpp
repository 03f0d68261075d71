// Binaural Ambisonic decoders, orders 1 to 7: (N+1)^2 inputs of a scene in
// ACN order (AmbiX, N3D, or FuMa at first order) to left and right ears,
// with the listener's head turned by the yaw, pitch and roll ports.
//
// Threads, as in the panner. With a host that offers the worker extension,
// run() and work_response only decode, turn the head and swap decoders:
// they allocate nothing, take no lock and never block. A change of set,
// filter length or shaping needs a new design; run() asks the worker, which
// designs it with the instance's own designer (touched by nothing else after
// instantiation). The new decoder comes back through work_response; it is
// fed the same input unheard until its lines are full, crossfaded in over
// 10 ms, and the old one goes back to the worker to be freed. A host without
// a worker gets the same swap, designed inside run().
//
// Rates. The decoder runs at the host rate on a table designed for it
// (host_rate.h), from 5.5 to 88.2 kHz; the latency port reports the lag of
// the designed filters.
//
// The listener's head, as in the panner (head_tracking.h): the yaw, pitch
// and roll ports and a head tracker's OSC messages, whose receiver the
// worker opens on the OSC port and closes again; run() only reads its
// newest orientation. The orientation glides across each block, one step
// per 512 frames, and the decoder's rotation glides within each step, so
// turning the head does not click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "head_tracking.h"
#include "host_rate.h"
#include "pavisto.h"
#include "pavisto_ambisonics.h"
#include "worker_plugin.h"

namespace {

using pavisto::lv2::Design;
using pavisto::lv2::DesignTableFor;
using pavisto::lv2::Finite;
using pavisto::lv2::HeadControl;
using pavisto::lv2::OscReceiver;
using pavisto::lv2::ScaledForTable;
using pavisto::lv2::TableRate;
using pavisto::lv2::TrackerLink;
using Job = pavisto::lv2::WorkerJob<PavistoAmbisonicDecoder>;
using Reply = pavisto::lv2::WorkerReply<PavistoAmbisonicDecoder>;

constexpr int32_t kBlock = 512;  // frames per Process call

// Control ports follow the (N+1)^2 inputs and the two outputs, in this
// order (ambisonic_decoders.ttl is written from the same list).
enum Control : uint32_t {
  kSet,
  kFilterLength,
  kDelayScale,
  kFrequencyScale,
  kBandShift,
  kFlattening,
  kYaw,
  kPitch,
  kRoll,
  kFormat,
  kGain,
  kOscPort,
  kFlipYaw,
  kFlipPitch,
  kFlipRoll,
  kRecentre,
  kLatency,   // output
  kTracking,  // output
  kControlCount
};

float Shaping(const float* port) { return std::clamp(Finite(port, 1.0f), 0.5f, 2.0f); }

class Decoder {
 public:
  // Instantiation: the designer and the first decoder. Null when the rate
  // cannot be served or memory runs out.
  static Decoder* Create(int32_t order, double host, const LV2_Feature* const* features) {
    const auto* schedule =
        static_cast<const LV2_Worker_Schedule*>(pavisto::lv2::FindFeature(features, LV2_WORKER__schedule));
    const TableRate table = DesignTableFor(host);
    if (table.table == 0) return nullptr;
    auto* d = new (std::nothrow) Decoder(order, host, table, schedule);
    if (d == nullptr) return nullptr;
    d->designer_ = CreatePavisto();
    const auto channels = static_cast<std::size_t>(d->channels_);
    // The inputs' copy (hosts may hand an input buffer as an output), then
    // the incoming decoder's two ears.
    d->scratch_ = new (std::nothrow) float[(channels + 2) * kBlock]();
    d->ports_ = new (std::nothrow) float*[channels + 2 + kControlCount]();
    if (d->designer_ != nullptr && d->scratch_ != nullptr && d->ports_ != nullptr) {
      d->engines_.active = d->Build(d->requested_);
    }
    if (d->engines_.active == nullptr) {
      delete d;
      return nullptr;
    }
    for (std::size_t c = 0; c < channels; ++c) d->copies_[c] = d->scratch_ + c * kBlock;
    d->engines_.fade = std::max<int32_t>(1, static_cast<int32_t>(std::lround(host * 0.01)));
    return d;
  }

  ~Decoder() {
    tracker_.Close();
    engines_.Free();
    if (designer_ != nullptr) designer_->Release();
    delete[] scratch_;
    delete[] ports_;
  }

  void Connect(uint32_t port, void* data) {
    if (port < static_cast<uint32_t>(channels_ + 2 + kControlCount)) ports_[port] = static_cast<float*>(data);
  }

  void Activate() {
    PavistoAmbisonicDecoderReset(engines_.active);
    if (engines_.incoming != nullptr) PavistoAmbisonicDecoderReset(engines_.incoming);
    head_.Restart();
  }

  void Run(uint32_t frames) {
    RequestWork();
    float* left = ports_[channels_];
    float* right = ports_[channels_ + 1];
    if (ports_[Port(kLatency)] != nullptr) {
      *ports_[Port(kLatency)] = static_cast<float>(PavistoAmbisonicDecoderGetLatency(engines_.active));
    }
    if (ports_[Port(kTracking)] != nullptr) *ports_[Port(kTracking)] = tracker_.State();
    if (left == nullptr || right == nullptr) return;
    head_.Update({ports_[Port(kYaw)], ports_[Port(kPitch)], ports_[Port(kRoll)], ports_[Port(kFlipYaw)],
                  ports_[Port(kFlipPitch)], ports_[Port(kFlipRoll)], ports_[Port(kRecentre)]},
                 tracker_.Receiver());
    const float gainDb = std::clamp(Finite(ports_[Port(kGain)], 0.0f), -60.0f, 12.0f);
    const float gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    int32_t format = static_cast<int32_t>(std::lround(std::clamp(Finite(ports_[Port(kFormat)], 0.0f), 0.0f, 2.0f)));
    if (format == PAVISTO_AMBISONIC_FUMA && order_ != 1) format = PAVISTO_AMBISONIC_AMBIX;
    const uint32_t steps = (frames + kBlock - 1) / kBlock;
    for (uint32_t at = 0, step = 0; at < frames; ++step) {
      const auto count = static_cast<int32_t>(std::min<uint32_t>(kBlock, frames - at));
      const pavisto::lv2::YawPitchRoll head = head_.At(static_cast<float>(step + 1) / static_cast<float>(steps));
      for (int32_t c = 0; c < channels_; ++c) {
        const float* in = ports_[c];
        if (in != nullptr) {
          std::copy_n(in + at, count, copies_[c]);
        } else {
          std::fill_n(copies_[c], count, 0.0f);
        }
      }
      Decode(format, head.yaw, head.pitch, head.roll, count, left + at, right + at, gain);
      at += static_cast<uint32_t>(count);
    }
    RequestWork();
  }

  // Worker thread.
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                         const void* data) {
    if (size != sizeof(Job)) return LV2_WORKER_ERR_UNKNOWN;
    Job job;
    std::memcpy(&job, data, sizeof job);
    Reply reply{Reply::kBuilt, job.design, nullptr, nullptr, 0};
    switch (job.kind) {
      case Job::kDestroy:
        PavistoAmbisonicDecoderDestroy(job.engine);
        return LV2_WORKER_SUCCESS;
      case Job::kCloseOsc:
        delete job.receiver;
        return LV2_WORKER_SUCCESS;
      case Job::kOpenOsc:
        reply.kind = Reply::kOsc;
        reply.receiver = OpenReceiver(job.port);
        break;
      case Job::kBuild:
        reply.engine = Build(job.design);
        break;
      default:
        return LV2_WORKER_ERR_UNKNOWN;
    }
    const LV2_Worker_Status status = respond(handle, sizeof reply, &reply);
    if (status != LV2_WORKER_SUCCESS) {
      PavistoAmbisonicDecoderDestroy(reply.engine);
      delete reply.receiver;
    }
    return status;
  }

  // Audio thread.
  LV2_Worker_Status Response(uint32_t size, const void* data) {
    if (size != sizeof(Reply)) return LV2_WORKER_ERR_UNKNOWN;
    Reply reply;
    std::memcpy(&reply, data, sizeof reply);
    if (reply.kind == Reply::kOsc) {
      tracker_.Opened(reply.receiver);
      return LV2_WORKER_SUCCESS;
    }
    engines_.building = false;
    if (reply.engine != nullptr) fresh_ = true;
    engines_.Arrive(reply.engine);
    return LV2_WORKER_SUCCESS;
  }

 private:
  Decoder(int32_t order, double host, TableRate table, const LV2_Worker_Schedule* schedule)
      : order_(order), channels_((order + 1) * (order + 1)), host_(host), table_(table), schedule_(schedule) {}

  uint32_t Port(Control c) const { return static_cast<uint32_t>(channels_ + 2) + c; }

  void Decode(int32_t format, float yaw, float pitch, float roll, int32_t count, float* left, float* right,
              float gain) {
    const float* const* inputs = copies_;
    Aim(engines_.active, format, yaw, pitch, roll);
    PavistoAmbisonicDecoderProcess(engines_.active, inputs, left, right, count);
    if (PavistoAmbisonicDecoder* incoming = engines_.incoming; incoming != nullptr) {
      // A new decoder starts turned, without a glide, and plays unheard
      // until its lines are full.
      Aim(incoming, format, yaw, pitch, roll);
      if (fresh_) PavistoAmbisonicDecoderReset(incoming);
      fresh_ = false;
      float* newLeft = scratch_ + static_cast<std::size_t>(channels_) * kBlock;
      float* newRight = newLeft + kBlock;
      PavistoAmbisonicDecoderProcess(incoming, inputs, newLeft, newRight, count);
      PavistoAmbisonicSettings s;
      PavistoAmbisonicDecoderGetSettings(incoming, &s);
      engines_.Blend(left, right, newLeft, newRight, count, s.length);
    }
    if (gain != 1.0f) {
      for (int32_t i = 0; i < count; ++i) {
        left[i] *= gain;
        right[i] *= gain;
      }
    }
  }

  void Aim(PavistoAmbisonicDecoder* d, int32_t format, float yaw, float pitch, float roll) {
    PavistoAmbisonicDecoderSetFormat(d, format);
    if (d == engines_.active && yaw == yaw_ && pitch == pitch_ && roll == roll_ && aimed_) return;
    PavistoAmbisonicDecoderSetOrientation(d, yaw, pitch, roll);
    if (d == engines_.active) {
      yaw_ = yaw;
      pitch_ = pitch;
      roll_ = roll;
      aimed_ = true;
    }
  }

  Design Wanted() const {
    Design d;
    d.alternateSet = Finite(ports_[Port(kSet)], 0.0f) >= 0.5f ? 1 : 0;
    d.filterLength =
        static_cast<int32_t>(std::lround(std::clamp(Finite(ports_[Port(kFilterLength)], 64.0f), 25.0f, 100.0f)));
    d.delayScale = Shaping(ports_[Port(kDelayScale)]);
    d.frequencyScale = Shaping(ports_[Port(kFrequencyScale)]);
    d.bandShift = Shaping(ports_[Port(kBandShift)]);
    d.flattening = Shaping(ports_[Port(kFlattening)]);
    return d;
  }

  void RequestWork() {
    if (schedule_ == nullptr) {
      WorkInPlace();
      return;
    }
    pavisto::lv2::RequestUpkeep(schedule_, tracker_, ports_[Port(kOscPort)], engines_.retired);
    if (engines_.Busy()) return;
    const Design wanted = Wanted();
    if (wanted == requested_) return;
    if (pavisto::lv2::Schedule(schedule_, Job{Job::kBuild, wanted, nullptr, nullptr, 0})) {
      requested_ = wanted;
      engines_.building = true;
    }
  }

  void WorkInPlace() {
    engines_.FreeRetired();
    tracker_.RequestInPlace(ports_[Port(kOscPort)], [](int32_t port) { return OpenReceiver(port); });
    if (engines_.incoming != nullptr) return;
    const Design wanted = Wanted();
    if (wanted == requested_) return;
    requested_ = wanted;
    engines_.Arrive(Build(wanted));
    fresh_ = true;
  }

  // Off the audio thread: a receiver on the port, null when it cannot be
  // opened (the tracking port then shows it).
  static OscReceiver* OpenReceiver(int32_t port) {
    char error[256];
    return OscReceiver::Open(port, pavisto::lv2::OscBindAddress(), error, sizeof error);
  }

  // Off the audio thread: a decoder for the design at the host rate.
  PavistoAmbisonicDecoder* Build(const Design& d) {
    IHrtfDesigner* h = designer_;
    if (h->SetSampleRate(table_.table) != PAVISTO_S_OK || h->SetAlternateSet(d.alternateSet) != PAVISTO_S_OK ||
        h->SetFilterLength(d.filterLength) != PAVISTO_S_OK ||
        h->SetDelayScale(ScaledForTable(d.delayScale, table_.factor)) != PAVISTO_S_OK ||
        h->SetFrequencyScale(ScaledForTable(d.frequencyScale, table_.factor)) != PAVISTO_S_OK ||
        h->SetBandShift(d.bandShift) != PAVISTO_S_OK || h->SetFlattening(d.flattening) != PAVISTO_S_OK) {
      return nullptr;
    }
    PavistoAmbisonicSettings s;
    PavistoAmbisonicDefaults(&s);
    s.order = order_;
    s.maxBlock = kBlock;
    // 128 taps at 44.1 kHz, the same time at the host rate; the transition
    // in true frequency.
    s.length = std::clamp(static_cast<int32_t>(std::lround(128.0 * host_ / 44100.0)), PAVISTO_AMBISONIC_MIN_LENGTH,
                          PAVISTO_AMBISONIC_MAX_LENGTH);
    s.transition = static_cast<float>(std::min(624.0 * order_, 8000.0) / table_.factor);
    PavistoAmbisonicDecoder* decoder = nullptr;
    if (PavistoAmbisonicDecoderCreate(h, &s, &decoder) != PAVISTO_S_OK) return nullptr;
    return decoder;
  }

  const int32_t order_;
  const int32_t channels_;
  const double host_;
  const TableRate table_;
  const LV2_Worker_Schedule* const schedule_;
  IHrtfDesigner* designer_ = nullptr;  // worker thread only, after instantiation
  float* scratch_ = nullptr;
  float** ports_ = nullptr;
  float* copies_[PAVISTO_AMBISONIC_MAX_CHANNELS] = {};  // the inputs copied, one block each
  pavisto::lv2::EngineSwap<PavistoAmbisonicDecoder, PavistoAmbisonicDecoderDestroy> engines_;
  Design requested_;
  bool fresh_ = false;  // the incoming decoder is still to be reset
  float yaw_ = 0.0f, pitch_ = 0.0f, roll_ = 0.0f;
  bool aimed_ = false;
  HeadControl head_;
  TrackerLink tracker_;  // the OSC receiver, opened and closed by the worker
};

using Entry = pavisto::lv2::Entry<Decoder>;

template <int32_t kOrder>
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
  return Decoder::Create(kOrder, rate, features);
}

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &Entry::kWorker;
  return nullptr;
}

#define PAVISTO_DECODER(n)                                                                                  \
  {"urn:pavisto:lv2:ambisonic-decoder-" #n, Instantiate<n>, Entry::ConnectPort, Entry::Activate, Entry::Run, \
   nullptr, Entry::Cleanup, ExtensionData}
const LV2_Descriptor kDescriptors[] = {PAVISTO_DECODER(1), PAVISTO_DECODER(2), PAVISTO_DECODER(3),
                                       PAVISTO_DECODER(4), PAVISTO_DECODER(5), PAVISTO_DECODER(6),
                                       PAVISTO_DECODER(7)};
#undef PAVISTO_DECODER

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < 7 ? &kDescriptors[index] : nullptr;
}
