// The renderer's kernels for SSE2, compiled with SSE2 (the x86-64 baseline; -msse2 on 32-bit x86)
// (render/CMakeLists.txt); used only when the processor has it.
#include "render_kernels.h"

namespace pavisto::render {
namespace {

#define PAVISTO_KERNEL_WIDTH 4
// 32-bit x86 has 8 vector registers, x86-64 16 (32 with AVX-512).
#if defined(__x86_64__)
#define PAVISTO_KERNEL_BLOCK 4
#else
#define PAVISTO_KERNEL_BLOCK 2
#endif
#include "render_kernels_body.h"

}  // namespace

extern const Kernels kSse2Kernels;
const Kernels kSse2Kernels = {"sse2", ConvolvePair, ConvolveStereo, ConvolveFade,
                                FractionalRuns,
                                FractionalGlide, SincRuns, StillSinc, SincMix, Blend, MixGain};

}  // namespace pavisto::render
