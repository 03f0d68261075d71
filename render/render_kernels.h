// The renderer's inner loops, in one version per instruction set, chosen
// once at run time by what the processor supports. Every version computes
// the same sums in the same order; they differ only by the rounding of fused
// multiply-adds, so any two agree to float rounding.
#pragma once

#include "filter_split.h"

namespace pavisto::render {

// The longest filter the kernels take: 100 designed taps at 44.1 kHz are 436
// at 192 kHz.
constexpr int kMaxTaps = 448;

struct Kernels {
  const char* name;
  // yL[m] += sum_k hL[k] xL[m - k] and yR[m] += sum_k hR[k] xR[m - k] for
  // m in 0..frames-1: both ears in one pass. x[-k] for k < n lies in the
  // n - 1 samples before x; 1 <= n <= kMaxTaps. Outputs are added to, never
  // overwritten.
  void (*convolvePair)(const float* hL, const float* xL, const float* hR, const float* xR, int n,
                       float* yL, float* yR, int frames);
  // yL[m] = sum_k hL[k] x[m - k] and yR[m] = sum_k hR[k] x[m - k] for m in
  // 0..frames-1: both ears from one input, each input vector loaded once
  // for both ears (the sums are convolvePair's). x[-k] for k < n lies in the
  // n - 1 samples before x; 1 <= n <= kMaxTaps. Outputs are overwritten.
  void (*convolveStereo)(const float* hL, const float* hR, const float* x, int n, float* yL, float* yR,
                         int frames);
  // The crossfade of both ears from taps b to taps a, all four on one load
  // of the input: yL[m] = g AL[m] + (1 - g) BL[m] with AL = aL * x, BL =
  // bL * x, and the same for the right ear, where g = (first + m) x scale.
  // Outputs are overwritten.
  void (*convolveFade)(const float* aL, const float* bL, const float* aR, const float* bR, const float* x, int n,
                       float* yL, float* yR, int frames, int first, float scale);
  // y[i] = x delayed by d = from + step x (first + i) >= 0 samples, 4-point
  // Lagrange with nodes at -1, 0, 1, 2, the integer part of the delay taken
  // once per run of `run` frames (runs start where first + i is a multiple
  // of `run`, so a cut anywhere reads the same samples): in a run from
  // frame a, D = trunc(d(a)) and y[i] is interpolated from x[i - D - 2] to
  // x[i - D + 1] at fraction d - D. The caller keeps |step| x run <= 0.5 so
  // that the fraction stays between the nodes. At a fraction of 0, y[i] is
  // x[i - D] exactly. y is overwritten.
  void (*fractionalRuns)(const float* x, float* y, int count, float from, float step, int first, int run);
  // The same for a glide too fast for runs: y[i] = x
  // delayed by d = from + step x (first + i) >= 0 samples, its integer part
  // taken frame by frame (y[i] from x[i - trunc(d) - 2] to
  // x[i - trunc(d) + 1], fraction d - trunc(d)). y is overwritten.
  void (*fractionalGlide)(const float* x, float* y, int count, float from, float step, int first);
  // y[i] = x delayed by d = from + step x (first + i) >= 0 samples through
  // the windowed sinc of FillDelayTable (`table`): tap j of the row pair
  // around d's fraction, interpolated linearly between them, on
  // x[i - trunc(d) + kDelayAhead - j]. A still delay is one fixed filter; a
  // glide of at most 1/16 sample per run of `run` frames takes the taps at
  // the run's ends and moves them linearly in between, in runs of `run`
  // doubled (up to 256 frames) while the glide stays within 1/16 sample over
  // them; runs start where first + i is a multiple of their length, which
  // follows from the step alone. A faster glide, and a run across an
  // integer, take each frame's own taps. y is overwritten.
  void (*sincRuns)(const float* x, float* y, int count, float from, float step, int first, int run,
                   const float* table);
  // The taps and integer part sincRuns takes for a still delay d (>=
  // kDelayAhead); sincMix then adds what sincRuns would store, for both
  // ears: yL[i] += sum_j tapsL[j] xL[i - j], xL already moved by
  // kDelayAhead - whole, and the same for the right ear. A host keeps the
  // taps while the delays stay.
  void (*stillSinc)(const float* table, float delay, int* whole, float* taps);
  void (*sincMix)(const float* xL, const float* xR, float* yL, float* yR, int count, const float* tapsL,
                  const float* tapsR);
  // taps[k] = sum over p < count of w[p] h[p][k] for k < n, the points
  // added in order; 1 <= count <= 4. taps is overwritten.
  void (*blend)(const float* const* h, const float* w, int count, int n, float* taps);
  // y[m] += (from + step x (first + m)) x[m]: a gain gliding linearly, its
  // product added to the mix, each frame's gain and product the same
  // wherever a run is cut.
  void (*mixGain)(const float* x, float* y, int count, float from, float step, int first);
};

enum class KernelSet { kPlain, kSse2, kAvx2, kAvx512 };

// The version for `set`, or nullptr when it is not built into this program
// (not an x86 build) or the processor lacks it. kPlain is always there.
const Kernels* KernelsFor(KernelSet set);

// The fastest version this processor runs. The processor is asked once per
// call; the renderer asks at creation and keeps the answer.
const Kernels& BestKernels();

}  // namespace pavisto::render

struct PavistoRenderer;

namespace pavisto::render {

// The renderer's kernels replaced by `kernels` (one KernelsFor gave), for
// benchmarks that time another instruction set's version on this processor.
void UseKernels(PavistoRenderer* renderer, const Kernels& kernels);

}  // namespace pavisto::render
