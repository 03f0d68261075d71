// Subnormal numbers flushed to zero while the renderer works: a filter tail
// or an input decaying below the smallest normal float would otherwise make
// every multiply-add many times slower on x86 and cost real time. The
// caller's floating-point mode is restored on the way out, so a host's own
// arithmetic is untouched. x86 (SSE: flush-to-zero and denormals-are-zero
// in MXCSR) and AArch64 (FZ in FPCR); elsewhere (WebAssembly has no such
// mode) nothing changes.
#ifndef PAVISTO_RENDER_FLOAT_MODE_H
#define PAVISTO_RENDER_FLOAT_MODE_H

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define PAVISTO_FLUSH_MXCSR 1
#elif defined(__aarch64__)
#define PAVISTO_FLUSH_FPCR 1
#endif

namespace pavisto::render {

class FlushSubnormals {
 public:
#if defined(PAVISTO_FLUSH_MXCSR)
  // FTZ (bit 15) and DAZ (bit 6).
  static constexpr unsigned kFlush = 0x8040u;
  // A host that flushes already (most audio hosts do) pays for no write of
  // the control register, which costs tens of cycles each way.
  FlushSubnormals() noexcept : saved_(_mm_getcsr()) {
    if ((saved_ & kFlush) != kFlush) _mm_setcsr(saved_ | kFlush);
  }
  ~FlushSubnormals() {
    if ((saved_ & kFlush) != kFlush) _mm_setcsr(saved_);
  }
#elif defined(PAVISTO_FLUSH_FPCR)
  static constexpr unsigned long long kFlush = 1ull << 24;  // FZ
  FlushSubnormals() noexcept : saved_(__builtin_aarch64_get_fpcr64()) {
    __builtin_aarch64_set_fpcr64(saved_ | kFlush);
  }
  ~FlushSubnormals() { __builtin_aarch64_set_fpcr64(saved_); }
#else
  FlushSubnormals() noexcept {}
  ~FlushSubnormals() {}
#endif
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
#if defined(PAVISTO_FLUSH_MXCSR)
  unsigned saved_;
#elif defined(PAVISTO_FLUSH_FPCR)
  unsigned long long saved_;
#endif
};

}  // namespace pavisto::render

#endif
