#include "headphone_eq_parameter.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#if PAVISTO_LV2_HEADPHONE_EQ_FILES
#include "io/headphone_correction.h"
#endif

namespace pavisto::lv2 {

PavistoHeadphoneEq* LoadHeadphoneEq(const char* path, double rate, std::string& error, float& peakDb) {
  peakDb = 0.0f;
#if !PAVISTO_LV2_HEADPHONE_EQ_FILES
  // A build without the host's file layer (the fuzz build) reads no files.
  error = std::string("this build reads no headphone correction files, not ") + path;
  (void)rate;
  return nullptr;
#else
  const auto whole = static_cast<int>(std::lround(rate));
  try {
    if (std::fabs(rate - whole) > 1e-6 || whole < PAVISTO_EQ_MIN_RATE || whole > PAVISTO_EQ_MAX_RATE) {
      error = std::string("a headphone correction cannot run at the host rate of ") + std::to_string(rate) + " Hz";
      return nullptr;
    }
    const pavisto_io::HeadphoneCorrection correction = pavisto_io::ReadHeadphoneCorrection(path);
    pavisto_io::HeadphoneEqPointer eq = pavisto_io::MakeHeadphoneEq(correction, whole, kHeadphoneEqBlock);
    peakDb = PavistoHeadphoneEqPeakGain(eq.get());
    return eq.release();
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
#endif
}

HeadphoneEqChain::~HeadphoneEqChain() {
  PavistoHeadphoneEqDestroy(current_);
  PavistoHeadphoneEqDestroy(next_);
  PavistoHeadphoneEqDestroy(retired_);
}

void HeadphoneEqChain::Offer(PavistoHeadphoneEq* next, int32_t fadeFrames) {
  next_ = next;
  fading_ = true;
  fadeAt_ = 0;
  fadeFrames_ = std::max<int32_t>(1, fadeFrames);
}

PavistoHeadphoneEq* HeadphoneEqChain::TakeRetired() {
  PavistoHeadphoneEq* r = retired_;
  retired_ = nullptr;
  return r;
}

PavistoHeadphoneEq* HeadphoneEqChain::Replace(PavistoHeadphoneEq* next) {
  // Nothing runs beside: a change under way ends here.
  PavistoHeadphoneEqDestroy(next_);
  PavistoHeadphoneEqDestroy(retired_);
  next_ = retired_ = nullptr;
  fading_ = false;
  PavistoHeadphoneEq* old = current_;
  current_ = next;
  return old;
}

void HeadphoneEqChain::Reset() {
  if (current_ != nullptr) PavistoHeadphoneEqReset(current_);
  if (next_ != nullptr) PavistoHeadphoneEqReset(next_);
}

void HeadphoneEqChain::Process(float* left, float* right, uint32_t frames) {
  for (uint32_t at = 0; at < frames;) {
    const auto count = static_cast<int32_t>(std::min<uint32_t>(kHeadphoneEqBlock, frames - at));
    float* l = left + at;
    float* r = right + at;
    if (!fading_) {
      if (current_ != nullptr) PavistoHeadphoneEqProcess(current_, l, r, count);
    } else {
      // The old correction on a copy, the new one in place, mixed linearly.
      std::copy_n(l, count, oldLeft_);
      std::copy_n(r, count, oldRight_);
      if (current_ != nullptr) PavistoHeadphoneEqProcess(current_, oldLeft_, oldRight_, count);
      if (next_ != nullptr) PavistoHeadphoneEqProcess(next_, l, r, count);
      for (int32_t i = 0; i < count; ++i) {
        const float w = std::min(1.0f, static_cast<float>(fadeAt_ + i + 1) / static_cast<float>(fadeFrames_));
        l[i] = oldLeft_[i] + w * (l[i] - oldLeft_[i]);
        r[i] = oldRight_[i] + w * (r[i] - oldRight_[i]);
      }
      fadeAt_ += count;
      if (fadeAt_ >= fadeFrames_) {
        retired_ = current_;
        current_ = next_;
        next_ = nullptr;
        fading_ = false;
      }
    }
    at += static_cast<uint32_t>(count);
  }
}

namespace {

// Worker messages of the parameter, told apart from the panner's own (whose
// first field is a small enum) by their first field. The path follows a
// load and its reply, up to its terminating zero.
constexpr int32_t kLoadJob = 0x48455101;     // "HEQ" 1
constexpr int32_t kDestroyJob = 0x48455102;
constexpr int32_t kLoadedReply = 0x48455103;
struct Message {
  int32_t kind;
  int32_t loaded;          // kLoadedReply: the file could be used (an empty path: no correction)
  PavistoHeadphoneEq* eq;  // kDestroyJob: to free; kLoadedReply: the new correction, null for none
};

int32_t KindOf(uint32_t size, const void* data) {
  if (size < sizeof(Message)) return 0;
  int32_t kind = 0;
  std::memcpy(&kind, data, sizeof kind);
  return kind;
}

// The message with `path` after it, into `out` (sizeof(Message) +
// kPathBytes); returns its size.
uint32_t Pack(const Message& m, const char* path, unsigned char* out) {
  const std::size_t bytes = std::strlen(path) + 1;
  std::memcpy(out, &m, sizeof m);
  std::memcpy(out + sizeof m, path, bytes);
  return static_cast<uint32_t>(sizeof m + bytes);
}

// The path after a message, cut to the buffer.
void Unpack(uint32_t size, const void* data, char* path, std::size_t capacity) {
  const std::size_t bytes = std::min<std::size_t>(size - sizeof(Message), capacity - 1);
  std::memcpy(path, static_cast<const unsigned char*>(data) + sizeof(Message), bytes);
  path[bytes] = '\0';
}

// A correction's fade: 20 ms at the host rate.
int32_t FadeFrames(double rate) { return std::max<int32_t>(1, static_cast<int32_t>(std::lround(rate * 0.02))); }

}  // namespace

void HeadphoneEqParameter::Want(const char* path, uint32_t bytes) {
  if (bytes >= kPathBytes) return;
  const std::size_t length = strnlen(path, bytes);
  std::memcpy(wantedPath_, path, length);
  wantedPath_[length] = '\0';
  wanted_ = true;
}

PavistoHeadphoneEq* HeadphoneEqParameter::Load(const char* path) {
  std::string error;
  float peak = 0.0f;
  PavistoHeadphoneEq* eq = LoadHeadphoneEq(path, rate_, error, peak);
  if (eq == nullptr) {
    lv2_log_error(logger_, "Pavisto: %s; the headphone correction that plays is kept\n", error.c_str());
  } else if (peak > 0.05f) {
    lv2_log_warning(logger_, "Pavisto: the headphone correction %s boosts by up to %+.1f dB; leave that much headroom\n",
                    path, static_cast<double>(peak));
  }
  return eq;
}

void HeadphoneEqParameter::RequestWork(const LV2_Worker_Schedule* schedule) {
  if (retired_ == nullptr) retired_ = chain_.TakeRetired();
  if (schedule == nullptr) {
    PavistoHeadphoneEqDestroy(retired_);
    retired_ = nullptr;
    if (!wanted_ || !chain_.Idle()) return;
    wanted_ = false;
    PavistoHeadphoneEq* eq = wantedPath_[0] == '\0' ? nullptr : Load(wantedPath_);
    if (eq == nullptr && wantedPath_[0] != '\0') return;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      path_ = wantedPath_;
    }
    chain_.Offer(eq, FadeFrames(rate_));
    std::memcpy(playingPath_, wantedPath_, kPathBytes);
    announce_ = true;
    return;
  }
  if (retired_ != nullptr) {
    const Message m{kDestroyJob, 0, retired_};
    if (schedule->schedule_work(schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) retired_ = nullptr;
  }
  if (!wanted_ || loading_ || !chain_.Idle()) return;
  unsigned char message[sizeof(Message) + kPathBytes];
  const uint32_t size = Pack(Message{kLoadJob, 0, nullptr}, wantedPath_, message);
  if (schedule->schedule_work(schedule->handle, size, message) == LV2_WORKER_SUCCESS) {
    wanted_ = false;
    loading_ = true;
  }
}

bool HeadphoneEqParameter::Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                                const void* data) {
  const int32_t kind = KindOf(size, data);
  if (kind != kLoadJob && kind != kDestroyJob) return false;
  Message m;
  std::memcpy(&m, data, sizeof m);
  if (kind == kDestroyJob) {
    PavistoHeadphoneEqDestroy(m.eq);
    return true;
  }
  char path[kPathBytes];
  Unpack(size, data, path, sizeof path);
  Message reply{kLoadedReply, 1, nullptr};
  if (path[0] != '\0') {
    reply.eq = Load(path);
    reply.loaded = reply.eq != nullptr ? 1 : 0;
  }
  if (reply.loaded != 0) {
    const std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
  }
  unsigned char message[sizeof(Message) + kPathBytes];
  const uint32_t bytes = Pack(reply, path, message);
  if (respond(handle, bytes, message) != LV2_WORKER_SUCCESS) PavistoHeadphoneEqDestroy(reply.eq);
  return true;
}

bool HeadphoneEqParameter::Response(uint32_t size, const void* data) {
  if (KindOf(size, data) != kLoadedReply) return false;
  Message m;
  std::memcpy(&m, data, sizeof m);
  loading_ = false;
  if (m.loaded != 0) {
    chain_.Offer(m.eq, FadeFrames(rate_));
    Unpack(size, data, playingPath_, sizeof playingPath_);
    announce_ = true;
  }
  return true;
}

void HeadphoneEqParameter::Announce(LV2_Atom_Forge* forge, LV2_URID patchSet, LV2_URID patchProperty,
                                    LV2_URID patchValue, LV2_URID property) {
  if (!announce_) return;
  LV2_Atom_Forge_Frame frame;
  const bool written = lv2_atom_forge_frame_time(forge, 0) != 0 &&
                       lv2_atom_forge_object(forge, &frame, 0, patchSet) != 0 &&
                       lv2_atom_forge_key(forge, patchProperty) != 0 && lv2_atom_forge_urid(forge, property) != 0 &&
                       lv2_atom_forge_key(forge, patchValue) != 0 &&
                       lv2_atom_forge_path(forge, playingPath_, static_cast<uint32_t>(std::strlen(playingPath_))) != 0;
  if (written) {
    lv2_atom_forge_pop(forge, &frame);
    announce_ = false;
  }
}

std::string HeadphoneEqParameter::Saved() {
  const std::lock_guard<std::mutex> hold(lock_);
  return path_;
}

void HeadphoneEqParameter::Restore(const std::string& path) {
  if (path.size() >= kPathBytes) return;
  PavistoHeadphoneEq* eq = path.empty() ? nullptr : Load(path.c_str());
  if (eq == nullptr && !path.empty()) return;
  PavistoHeadphoneEqDestroy(chain_.Replace(eq));
  {
    const std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
  }
  std::snprintf(playingPath_, sizeof playingPath_, "%s", path.c_str());
  announce_ = true;
}

}  // namespace pavisto::lv2
