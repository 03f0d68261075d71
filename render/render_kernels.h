// The renderer's inner loops, in one version per instruction set, chosen
// once at run time by what the processor supports. Every version computes
// the same sums in the same order; they differ only by the rounding of fused
// multiply-adds, so any two agree to float rounding.
#pragma once

namespace pavisto::render {

// The longest filter the kernels take.
constexpr int kMaxTaps = 128;

struct Kernels {
  const char* name;
  // yL[m] += sum_k hL[k] xL[m - k] and yR[m] += sum_k hR[k] xR[m - k] for
  // m in 0..frames-1: both ears in one pass. x[-k] for k < n lies in the
  // n - 1 samples before x; 1 <= n <= kMaxTaps. Outputs are added to, never
  // overwritten.
  void (*convolvePair)(const float* hL, const float* xL, const float* hR, const float* xR, int n,
                       float* yL, float* yR, int frames);
  // The crossfade of one ear from taps b to taps a, both from one load of
  // the input: y[m] += g A[m] + (1 - g) B[m] with A = a * x, B = b * x and
  // g = (first + m) x scale.
  void (*convolveFade)(const float* a, const float* b, const float* x, int n, float* y, int frames,
                       int first, float scale);
  // y[i] = x delayed by f = from + step x (first + i) samples, 4-point
  // Lagrange with nodes at -1, 0, 1, 2 (reads x[i - 2] to x[i + 1]); at a
  // fraction of 0 the weights are exactly 0, 1, 0, 0. y is overwritten.
  void (*fractionalRun)(const float* x, float* y, int count, float from, float step, int first);
  // The same for a glide too fast for one integer delay per run: y[i] = x
  // delayed by d = from + step x (first + i) >= 0 samples, its integer part
  // taken frame by frame (y[i] from x[i - trunc(d) - 2] to
  // x[i - trunc(d) + 1], fraction d - trunc(d)). y is overwritten.
  void (*fractionalGlide)(const float* x, float* y, int count, float from, float step, int first);
};

enum class KernelSet { kPlain, kSse2, kAvx2, kAvx512 };

// The version for `set`, or nullptr when it is not built into this program
// (not an x86 build) or the processor lacks it. kPlain is always there.
const Kernels* KernelsFor(KernelSet set);

// The fastest version this processor runs. The processor is asked once per
// call; the renderer asks at creation and keeps the answer.
const Kernels& BestKernels();

}  // namespace pavisto::render
