// The renderer's kernels for AVX-512, compiled with -mavx512f
// (render/CMakeLists.txt); used only when the processor has it.
#include "render_kernels.h"

#include <immintrin.h>

namespace pavisto::render {
namespace {

#define PAVISTO_KERNEL_WIDTH 16
// 32-bit x86 has 8 vector registers, x86-64 16 (32 with AVX-512).
#if defined(__x86_64__)
#define PAVISTO_KERNEL_BLOCK 8
#else
#define PAVISTO_KERNEL_BLOCK 2
#endif
#include "render_kernels_body.h"

}  // namespace

extern const Kernels kAvx512Kernels;
const Kernels kAvx512Kernels = {"avx512", ConvolvePair, ConvolveStereo, ConvolveFade,
                                FractionalRuns,
                                FractionalGlide, SincRuns, StillSinc, SincMix, Blend, MixGain};

}  // namespace pavisto::render
