// A headphone correction from a file, for any host: parametric text
// (host/headphone_eq.h) or an FIR filter as a sound file, mono (both ears)
// or stereo (left, right), at any rate. Made for an output rate it becomes
// the render layer's PavistoHeadphoneEq (include/pavisto_headphone_eq.h):
// the FIR resampled to that rate with libsamplerate, its level kept.
#ifndef PAVISTO_IO_HEADPHONE_CORRECTION_H
#define PAVISTO_IO_HEADPHONE_CORRECTION_H

#include <memory>
#include <string>
#include <vector>

#include "host/headphone_eq.h"
#include "pavisto_headphone_eq.h"

namespace pavisto_io {

struct HeadphoneEqDeleter {
  void operator()(PavistoHeadphoneEq* eq) const { PavistoHeadphoneEqDestroy(eq); }
};
using HeadphoneEqPointer = std::unique_ptr<PavistoHeadphoneEq, HeadphoneEqDeleter>;

struct HeadphoneCorrection {
  std::string name;  // the file, for messages
  bool fir = false;
  pavisto_host::ParametricEq parametric;  // when !fir
  std::vector<float> taps[2];             // when fir: left, right at firRate
  int firRate = 0;
};

// Reads a correction file: text is parametric, anything else a sound file.
// Fails with pavisto_host::BadValue naming the file and line for a bad
// parametric line, with Error (Cause::kInput) for a file that cannot be
// read, a sound of more than two channels, non-finite or all-zero samples,
// or one longer than PAVISTO_EQ_MAX_FIR taps at 384 kHz.
HeadphoneCorrection ReadHeadphoneCorrection(const std::string& path);

// The same from bytes in memory (a dropped file, a Python bytes object).
HeadphoneCorrection ParseHeadphoneCorrection(const std::string& bytes, const std::string& name);

// The FIR's taps at `rate`: resampled (libsamplerate's best converter)
// and scaled by the ratio of the rates, so that its frequency response
// stays the same in dB.
std::vector<float> FirAtRate(const std::vector<float>& taps, int from, int rate);

// The correction at `rate`, allowing blocks of up to `maxBlock` frames.
// Fails with BadValue for a filter at or above half the rate, with Error
// for an FIR too long at this rate or out of memory.
HeadphoneEqPointer MakeHeadphoneEq(const HeadphoneCorrection& correction, int rate, int maxBlock);

// Filters interleaved stereo frames (left first) in place, in blocks of
// the correction's maxBlock (which must be at least 256 frames).
void ApplyHeadphoneEq(PavistoHeadphoneEq* eq, float* interleaved, long frames);

// "parametric, 10 filters per ear, preamp -6.6 dB" or "FIR, stereo, 4096
// taps at 48000 Hz", for reports.
std::string DescribeHeadphoneCorrection(const HeadphoneCorrection& correction);

}  // namespace pavisto_io

#endif
