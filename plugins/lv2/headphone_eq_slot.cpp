#include "headphone_eq_slot.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "io/headphone_correction.h"

namespace pavisto::lv2 {

PavistoHeadphoneEq* LoadHeadphoneEq(const char* path, double rate, std::string& error, float& peakDb) {
  peakDb = 0.0f;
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

}  // namespace pavisto::lv2
