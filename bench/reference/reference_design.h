// Frozen reference design of one direction pair (reference_design.cpp).
#ifndef PAVISTO_BENCH_REFERENCE_DESIGN_H
#define PAVISTO_BENCH_REFERENCE_DESIGN_H

#include <cstdint>

#include "data/hrir_data.h"

namespace pavisto::reference {

struct DesignSettings {
  std::int32_t rate = 44100;
  std::int32_t filterLength = 64;
  float delayScale = 1.0f;
  float frequencyScale = 1.0f;
  float bandShift = 1.0f;
  float flattening = 1.0f;
};

// Four 128-float work buffers.
struct Buffers {
  float* nearEar;
  float* farEar;
  float* imaginary;
  float* spare;
};

// The two records (n taps and the delay) of one direction from its far and
// near HRIR records, as the library designed them before the speed work.
void DesignPair(const HrirRecord& farRecord, const HrirRecord& nearRecord,
                const DesignSettings& settings, Buffers& buffers, std::int16_t* farTaps,
                std::int16_t* nearTaps);

// The frozen kernel routines, with the signatures of dsp/spectral_kernel.h.
void Fft(float* re, float* im, std::int32_t n, std::int32_t sign);
void ToMagnitudePhase(float* re, float* im, std::int32_t n);
void MinimumPhase(float* buf, float* tmp, float* scr);
std::int32_t SplitInterauralDelay(float* nearEar, float* farEar, float delay, std::int32_t n,
                                  std::int32_t rate, float* scr, float* tmp);

}  // namespace pavisto::reference

#endif
