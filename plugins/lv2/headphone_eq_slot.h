// The panner's headphone correction, the last filter before the ear: a file
// (parametric text or an FIR sound file, io/headphone_correction.h) read and
// made for the host rate off the audio thread, and on the audio thread the
// correction that plays, with a newer one crossfaded in so that a change
// does not click.
#ifndef PAVISTO_LV2_HEADPHONE_EQ_SLOT_H
#define PAVISTO_LV2_HEADPHONE_EQ_SLOT_H

#include <cstdint>
#include <string>

#include "pavisto_headphone_eq.h"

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
  // Instantiation class (state restore): replaces the correction at once.
  // Returns the one it replaces, for the caller to free.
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

}  // namespace pavisto::lv2

#endif
