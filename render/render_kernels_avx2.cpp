// The renderer's kernels for AVX2/FMA, compiled with -mavx2 -mfma
// (render/CMakeLists.txt); used only when the processor has it.
#include "render_kernels.h"

#include <immintrin.h>

namespace pavisto::render {
namespace {

#define PAVISTO_KERNEL_WIDTH 8
// 32-bit x86 has 8 vector registers, x86-64 16 (32 with AVX-512).
#if defined(__x86_64__)
#define PAVISTO_KERNEL_BLOCK 4
#else
#define PAVISTO_KERNEL_BLOCK 2
#endif
#include "render_kernels_body.h"

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {"avx2", ConvolvePair, ConvolveStereo, ConvolveFade,
                                FractionalRuns,
                                FractionalGlide, SincRuns, StillSinc, SincMix, Blend, MixGain};

}  // namespace pavisto::render
