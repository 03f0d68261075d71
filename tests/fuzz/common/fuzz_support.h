// What the renderer's and the LV2 panner's fuzz targets share: the check
// that aborts with a message (libFuzzer then keeps the input), the host's
// floating-point mode they hold each call against, and the finite input
// samples. Allocations are counted by tests/support/counting_new.cpp, linked
// into each target. Define PAVISTO_FUZZ_TARGET (the target's name, for the
// messages) before including this.
#ifndef PAVISTO_FUZZ_SUPPORT_H
#define PAVISTO_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "counting_new.h"

namespace pavisto_fuzz {

[[noreturn]] inline void Fail(const char* what, long long a = 0) {
  std::fprintf(stderr, PAVISTO_FUZZ_TARGET ": %s (%lld)\n", what, a);
  std::abort();
}

// The control bits only: the exception flags (bits 0-5) are sticky status
// that any arithmetic sets.
inline unsigned Mode() {
#if defined(__SSE2__)
  return _mm_getcsr() & ~0x3fu;
#else
  return 0;
#endif
}

// A finite input sample within +-1e6: subnormal, the extremes, or ordinary.
inline float FiniteSample(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return std::numeric_limits<float>::denorm_min() * static_cast<float>(in.ConsumeIntegral<uint16_t>());
    case 1: return in.ConsumeBool() ? 1e6f : -1e6f;
    default: return in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
  }
}

}  // namespace pavisto_fuzz

#define CHECK(condition, ...)                                          \
  do {                                                                 \
    if (!(condition)) pavisto_fuzz::Fail(#condition, ##__VA_ARGS__);   \
  } while (false)

#endif  // PAVISTO_FUZZ_SUPPORT_H
