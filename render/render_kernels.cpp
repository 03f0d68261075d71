// The plain version of the renderer's kernels (the one builds for other
// processors use, WebAssembly among them) and the choice among the versions.
#include "render_kernels.h"

namespace pavisto::render {
namespace {

#define PAVISTO_KERNEL_WIDTH 1
#define PAVISTO_KERNEL_BLOCK 4
#include "render_kernels_body.h"

const Kernels kPlainKernels = {"plain", ConvolvePair, ConvolveStereo, ConvolveFade,
                                FractionalRuns,
                                FractionalGlide, SincRuns, StillSinc, SincMix, Blend, MixGain};

}  // namespace

#if defined(PAVISTO_RENDER_X86_KERNELS)
// Each in its own file, compiled for its instruction set.
extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;
extern const Kernels kAvx512Kernels;
#endif

const Kernels* KernelsFor(KernelSet set) {
  switch (set) {
    case KernelSet::kPlain:
      return &kPlainKernels;
#if defined(PAVISTO_RENDER_X86_KERNELS)
    // __builtin_cpu_supports also asks whether the system saves the vector
    // registers the set uses (XGETBV), not only whether the processor has it.
    case KernelSet::kSse2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("sse2") ? &kSse2Kernels : nullptr;
    case KernelSet::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &kAvx2Kernels : nullptr;
    case KernelSet::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") ? &kAvx512Kernels : nullptr;
#else
    case KernelSet::kSse2:
    case KernelSet::kAvx2:
    case KernelSet::kAvx512:
      return nullptr;
#endif
  }
  return nullptr;
}

const Kernels& BestKernels() {
  constexpr KernelSet kFastestFirst[] = {KernelSet::kAvx512, KernelSet::kAvx2, KernelSet::kSse2};
  for (const KernelSet set : kFastestFirst) {
    if (const Kernels* kernels = KernelsFor(set)) return *kernels;
  }
  return kPlainKernels;
}

}  // namespace pavisto::render
