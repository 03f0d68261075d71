// Creation-time preparation of the interpolated mode's filters and the
// fractional delay line's interpolator.
//
// A designed filter carries part of its ear's delay inside its taps (the
// designer's fractional delay split). Blending two neighbours whose built-in
// fractions differ cancels their high frequencies, so the interpolated mode
// blends the minimum-phase filters of the same magnitudes instead and moves
// the whole delay, fraction included, into the delay line.
#ifndef PAVISTO_RENDER_FILTER_SPLIT_H
#define PAVISTO_RENDER_FILTER_SPLIT_H

namespace pavisto::render {

// Transform size of the split: at least twice the longest filter, so that
// the cepstrum of a 100-tap filter barely aliases.
inline constexpr int kSplitSize = 256;
// Largest transform of a resampling: twice the longest filter at 192 kHz.
inline constexpr int kResampleSize = 1024;
// Doubles of work space of the split and of a resampling.
inline constexpr int kSplitWork = 12 * kSplitSize + 2 * kResampleSize + kResampleSize;
static_assert(12 * kSplitSize >= 3 * kResampleSize);

// Fills the twiddle factors at the end of work (kSplitWork doubles); once
// before any number of SplitPair calls on that work.
void PrepareSplit(double* work);

// For each of the two filters of n taps (a direction's far and near ear):
// out = the minimum-phase filter with the magnitude of taps, and carried =
// the delay taps has beyond out at low frequencies (the phase slope of taps
// / out below about 1.5 kHz, weighted by magnitude), in samples. Both ears
// go through one complex transform each time. n <= kSplitSize / 2.
// Allocates nothing.
void SplitPair(const float* const taps[2], int n, int rate, float* const out[2], double carried[2],
               double* work);

// The minimum-phase filters (outLength taps at outRate) with the magnitudes
// of the two minimum-phase filters taps (n taps at rate): the magnitudes read
// off at the new bins up to rate / 2, rolled off by 60 dB over the last tenth
// below it and held there above, so that the filters are band-limited to
// what was measured. outLength <= kResampleSize / 2. Allocates nothing;
// PrepareSplit first.
void ResamplePair(const float* const taps[2], int n, int rate, float* const out[2], int outLength,
                  int outRate, double* work);

// The fractional delay line's interpolator: a Kaiser-windowed sinc of
// kDelayTaps taps at nodes -kDelayAhead .. kDelayTaps - 1 - kDelayAhead
// around the integer delay, tabulated at kDelayPhases + 1 fractions 0, 1 /
// kDelayPhases, ... 1; each row sums to 1, and the rows of fraction 0 and 1
// are a unit impulse.
inline constexpr int kDelayTaps = 8;
inline constexpr int kDelayAhead = 3;
inline constexpr int kDelayPhases = 1024;
inline constexpr int kDelayTableFloats = (kDelayPhases + 1) * kDelayTaps;
void FillDelayTable(float* table);

}  // namespace pavisto::render

#endif
