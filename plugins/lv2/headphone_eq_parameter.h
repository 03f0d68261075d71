// The panner's headphone correction, the last filter before the ear, as a
// file parameter (patch:Set of an atom:Path on the control port): the file
// (parametric text or an FIR sound file, io/headphone_correction.h) is read
// and made for the host rate on the worker thread; on the audio thread the
// correction that plays filters the output, and a new one is crossfaded in
// so that a change does not click. A file that cannot be used is reported to
// the host's log and the correction that plays stays. The state keeps the
// file's path.
#ifndef PAVISTO_LV2_HEADPHONE_EQ_PARAMETER_H
#define PAVISTO_LV2_HEADPHONE_EQ_PARAMETER_H

#include <lv2/atom/forge.h>
#include <lv2/log/logger.h>
#include <lv2/worker/worker.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "pavisto_headphone_eq.h"

#define PAVISTO_LV2_HEADPHONE_EQ_URI "urn:pavisto:lv2:headphone-eq"

namespace pavisto::lv2 {

// Blocks of the correction: the host's blocks are cut into these.
inline constexpr int32_t kHeadphoneEqBlock = 256;

// Off the audio thread: the correction in the file at `path` for the output
// `rate`, or null with the reason in `error` (one line naming the file and,
// for a parametric file, its line). `peakDb` is its largest gain.
PavistoHeadphoneEq* LoadHeadphoneEq(const char* path, double rate, std::string& error, float& peakDb);

class HeadphoneEqChain {
 public:
  HeadphoneEqChain() = default;
  ~HeadphoneEqChain();
  HeadphoneEqChain(const HeadphoneEqChain&) = delete;
  HeadphoneEqChain& operator=(const HeadphoneEqChain&) = delete;

  // Audio thread. True when no change is running and nothing waits to be
  // freed: a new correction may be offered.
  bool Idle() const { return !fading_ && retired_ == nullptr; }
  // Starts the change to `next` (null: no correction) over `fadeFrames`;
  // only when Idle.
  void Offer(PavistoHeadphoneEq* next, int32_t fadeFrames);
  // Filters the host's output in place.
  void Process(float* left, float* right, uint32_t frames);
  // The correction the last change left behind, to be freed off the audio
  // thread; null when there is none. It is no longer this chain's.
  PavistoHeadphoneEq* TakeRetired();
  // Instantiation class (state restore): replaces the correction at once,
  // ending a change under way. Returns the one it replaces, for the caller
  // to free.
  PavistoHeadphoneEq* Replace(PavistoHeadphoneEq* next);
  void Reset();

 private:
  PavistoHeadphoneEq* current_ = nullptr;
  PavistoHeadphoneEq* next_ = nullptr;
  PavistoHeadphoneEq* retired_ = nullptr;
  bool fading_ = false;
  int32_t fadeAt_ = 0;
  int32_t fadeFrames_ = 1;
  float oldLeft_[kHeadphoneEqBlock] = {}, oldRight_[kHeadphoneEqBlock] = {};
};

// The parameter: what the panner calls from its own callbacks, each in the
// threading class named.
class HeadphoneEqParameter {
 public:
  // Instantiation: the output rate and the host's log.
  void Init(double rate, LV2_Log_Logger* logger) {
    rate_ = rate;
    logger_ = logger;
  }
  // Audio thread: patch:Set's value, an atom:Path body of `bytes` bytes.
  void Want(const char* path, uint32_t bytes);
  // Audio thread: with a worker, the load asked for and the old correction
  // freed; without (`schedule` null), both done here.
  void RequestWork(const LV2_Worker_Schedule* schedule);
  // Worker thread: true when the message was this parameter's (it is then
  // answered or done).
  bool Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
  // Audio thread: true when the reply was this parameter's.
  bool Response(uint32_t size, const void* data);
  // Audio thread: filters the host's output in place.
  void Process(float* left, float* right, uint32_t frames) { chain_.Process(left, right, frames); }
  void Reset() { chain_.Reset(); }
  // Audio thread: asks for the file that plays to be announced (patch:Get).
  void Ask() { announce_ = true; }
  // Audio thread: patch:Set of the file that plays on the notify port's
  // sequence, when one is due; `property` and the patch URIDs are the
  // panner's.
  void Announce(LV2_Atom_Forge* forge, LV2_URID patchSet, LV2_URID patchProperty, LV2_URID patchValue,
                LV2_URID property);
  // State (any thread but instantiation's): the path of the file that plays,
  // empty for none.
  std::string Saved();
  // Instantiation class: loads the saved file at once; one that cannot be
  // used is reported and the correction that plays stays.
  void Restore(const std::string& path);

  static constexpr std::size_t kPathBytes = 2048;

 private:
  PavistoHeadphoneEq* Load(const char* path);  // worker: reported when it fails

  double rate_ = 48000.0;
  LV2_Log_Logger* logger_ = nullptr;
  HeadphoneEqChain chain_;
  PavistoHeadphoneEq* retired_ = nullptr;  // audio thread: to be freed by the worker
  bool wanted_ = false;                    // audio thread: a load asked for, not scheduled yet
  bool loading_ = false;                   // audio thread: scheduled, not answered yet
  bool announce_ = false;
  char wantedPath_[kPathBytes] = {};
  char playingPath_[kPathBytes] = {};
  std::mutex lock_;  // the path for the state: worker, save and restore
  std::string path_;
};

}  // namespace pavisto::lv2

#endif
