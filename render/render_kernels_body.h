// The body of every version of the renderer's kernels (render_kernels.h),
// included once per instruction set inside an anonymous namespace. The
// including file defines, before including it:
//   PAVISTO_KERNEL_WIDTH  floats per vector (1: plain scalar code)
//   PAVISTO_KERNEL_BLOCK  output vectors per ear held in registers
// Register blocking: a block of output vectors stays in registers while all
// n taps are added, so the output is loaded and stored once per block, not
// once per tap. The last frames of a run (fewer than a vector) go through
// the same vector arithmetic on a zero-padded copy of their input, so a
// frame's value never depends on where the renderer cuts a run: a scalar
// tail could round differently (contracted or not) from the vector lanes. Nothing here may call an inline function of a library
// header: such a function, compiled with this file's instruction set, could
// be the copy the linker keeps for the whole program.

constexpr int kWidth = PAVISTO_KERNEL_WIDTH;
constexpr int kBlock = PAVISTO_KERNEL_BLOCK;
#if PAVISTO_KERNEL_WIDTH == 1
using Vector = float;
#else
using Vector = float __attribute__((vector_size(kWidth * sizeof(float))));
#endif

inline Vector Load(const float* p) {
  Vector v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void Store(float* p, Vector v) { __builtin_memcpy(p, &v, sizeof v); }

inline Vector Splat(float c) { return Vector{} + c; }

// *p in every lane, one broadcast from memory: c - 0 is c for every c, so
// nothing is left of the subtraction (Splat's c + 0 turns -0 into +0, an
// addition and a register broadcast more for every tap).
inline Vector Broadcast(const float* p) { return *p - Vector{}; }

// v held in a register: loaded once for all its uses, where the compiler
// would otherwise fold a load of it into each multiply-add.
inline Vector Held(Vector v) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+v"(v));
#endif
  return v;
}

// v as it stands, rounded: a product passed through here is never fused
// into a following addition, so an integer part taken from the sum is the
// same in every version.
inline Vector Rounded(Vector v) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+v"(v));
#endif
  return v;
}

// 0, 1, ..., kWidth - 1.
inline Vector Ramp() {
  static constexpr float kRamp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  return Load(kRamp);
}

// The outputs of kVectors vectors of both ears, each tap added to all of
// them in turn: 2 kVectors independent sums. kOneInput: both ears read xL,
// each input vector loaded once for both ears' multiply-adds (the floor's
// structure), and the sums are stored; otherwise each ear reads its own
// input and the sums are added to the outputs. Each frame's sum takes the
// taps in order either way.
template <int kVectors, bool kOneInput>
inline void PairBlock(const float* hL, const float* xL, const float* hR, const float* xR, int n,
                      float* yL, float* yR) {
  Vector l[kVectors];
  Vector r[kVectors];
  for (int j = 0; j < kVectors; ++j) {
    l[j] = Vector{};
    r[j] = Vector{};
  }
  for (int k = 0; k < n; ++k) {
    const Vector a = Broadcast(hL + k);
    const Vector b = Broadcast(hR + k);
    for (int j = 0; j < kVectors; ++j) {
      if constexpr (kOneInput) {
        const Vector v = Held(Load(xL - k + j * kWidth));
        l[j] += a * v;
        r[j] += b * v;
      } else {
        l[j] += a * Load(xL - k + j * kWidth);
        r[j] += b * Load(xR - k + j * kWidth);
      }
    }
  }
  for (int j = 0; j < kVectors; ++j) {
    if constexpr (kOneInput) {
      Store(yL + j * kWidth, l[j]);
      Store(yR + j * kWidth, r[j]);
    } else {
      Store(yL + j * kWidth, Load(yL + j * kWidth) + l[j]);
      Store(yR + j * kWidth, Load(yR + j * kWidth) + r[j]);
    }
  }
}

// PairBlock<vectors> for 1 <= vectors <= kVectors: the whole vectors left
// after the full blocks in one block, so that they still run as many sums
// side by side as there are vectors.
template <int kVectors, bool kOneInput>
inline void PairVectors(int vectors, const float* hL, const float* xL, const float* hR, const float* xR,
                        int n, float* yL, float* yR) {
  if constexpr (kVectors > 0) {
    if (vectors == kVectors) {
      PairBlock<kVectors, kOneInput>(hL, xL, hR, xR, n, yL, yR);
    } else {
      PairVectors<kVectors - 1, kOneInput>(vectors, hL, xL, hR, xR, n, yL, yR);
    }
  }
}

// Both ears over a run of frames: whole blocks, the vectors left in one
// block, and the last frames (fewer than a vector) from zero-padded copies.
template <bool kOneInput>
inline void ConvolveRun(const float* hL, const float* xL, const float* hR, const float* xR, int n, float* yL,
                        float* yR, int frames) {
  int m = 0;
  for (; m + kBlock * kWidth <= frames; m += kBlock * kWidth) {
    PairBlock<kBlock, kOneInput>(hL, xL + m, hR, xR + m, n, yL + m, yR + m);
  }
  const int vectors = (frames - m) / kWidth;
  PairVectors<kBlock - 1, kOneInput>(vectors, hL, xL + m, hR, xR + m, n, yL + m, yR + m);
  m += vectors * kWidth;
  if (m < frames) {
    const int rest = frames - m;
    float inL[kMaxTaps - 1 + kWidth] = {};
    float inR[kMaxTaps - 1 + kWidth] = {};
    for (int i = 0; i < n - 1 + rest; ++i) {
      inL[i] = xL[m - (n - 1) + i];
      if constexpr (!kOneInput) inR[i] = xR[m - (n - 1) + i];
    }
    float outL[kWidth] = {};
    float outR[kWidth] = {};
    PairBlock<1, kOneInput>(hL, inL + n - 1, hR, inR + n - 1, n, outL, outR);
    for (int i = 0; i < rest; ++i) {
      if constexpr (kOneInput) {
        yL[m + i] = outL[i];
        yR[m + i] = outR[i];
      } else {
        yL[m + i] += outL[i];
        yR[m + i] += outR[i];
      }
    }
  }
}

void ConvolvePair(const float* hL, const float* xL, const float* hR, const float* xR, int n, float* yL,
                  float* yR, int frames) {
  ConvolveRun<false>(hL, xL, hR, xR, n, yL, yR, frames);
}

void ConvolveStereo(const float* hL, const float* hR, const float* x, int n, float* yL, float* yR, int frames) {
  ConvolveRun<true>(hL, x, hR, x, n, yL, yR, frames);
}

// The crossfade holds eight sums per vector (two ears, two pairs of taps,
// the even and the odd taps apart), all four pairs of taps on one load of
// the input: a fade is often a single vector, and four chains of dependent
// multiply-adds would leave the processor waiting on each one's latency.
constexpr int kFadeBlock = kBlock >= 8 ? 3 : kBlock / 4 > 0 ? kBlock / 4 : 1;

// One ear's part of a fade block: y = g A + (1 - g) B.
inline void FadeOut(float* y, Vector na, Vector nb, float start, int j, float scale) {
  // Frame indices below 2^24 are exact in float, and so is their sum with
  // the ramp: g is the same value in every lane and every version.
  const Vector g = (Splat(start + static_cast<float>(j * kWidth)) + Ramp()) * scale;
  Store(y + j * kWidth, g * na + (1.0f - g) * nb);
}

template <int kVectors>
inline void FadeBlock(const float* aL, const float* bL, const float* aR, const float* bR, const float* x, int n,
                      float* yL, float* yR, float start, float scale) {
  // [0] the even taps, [1] the odd ones.
  Vector al[2][kVectors], bl[2][kVectors], ar[2][kVectors], br[2][kVectors];
  for (int h = 0; h < 2; ++h) {
    for (int j = 0; j < kVectors; ++j) {
      al[h][j] = Vector{};
      bl[h][j] = Vector{};
      ar[h][j] = Vector{};
      br[h][j] = Vector{};
    }
  }
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    for (int h = 0; h < 2; ++h) {
      const Vector cal = Broadcast(aL + k + h), cbl = Broadcast(bL + k + h), car = Broadcast(aR + k + h),
                   cbr = Broadcast(bR + k + h);
      for (int j = 0; j < kVectors; ++j) {
        const Vector v = Held(Load(x - k - h + j * kWidth));
        al[h][j] += cal * v;
        bl[h][j] += cbl * v;
        ar[h][j] += car * v;
        br[h][j] += cbr * v;
      }
    }
  }
  if (k < n) {
    const Vector cal = Broadcast(aL + k), cbl = Broadcast(bL + k), car = Broadcast(aR + k), cbr = Broadcast(bR + k);
    for (int j = 0; j < kVectors; ++j) {
      const Vector v = Held(Load(x - k + j * kWidth));
      al[0][j] += cal * v;
      bl[0][j] += cbl * v;
      ar[0][j] += car * v;
      br[0][j] += cbr * v;
    }
  }
  for (int j = 0; j < kVectors; ++j) {
    FadeOut(yL, al[0][j] + al[1][j], bl[0][j] + bl[1][j], start, j, scale);
    FadeOut(yR, ar[0][j] + ar[1][j], br[0][j] + br[1][j], start, j, scale);
  }
}

template <int kVectors>
inline void FadeVectors(int vectors, const float* aL, const float* bL, const float* aR, const float* bR,
                        const float* x, int n, float* yL, float* yR, float start, float scale) {
  if constexpr (kVectors > 0) {
    if (vectors == kVectors) {
      FadeBlock<kVectors>(aL, bL, aR, bR, x, n, yL, yR, start, scale);
    } else {
      FadeVectors<kVectors - 1>(vectors, aL, bL, aR, bR, x, n, yL, yR, start, scale);
    }
  }
}

// With 16 registers or fewer (AVX2, SSE2) a shared block holds one vector,
// whose four pairs of taps need four broadcasts for every load: a long fade
// (the nearest mode's runs over the whole update period) goes ear by ear
// instead, each ear's two pairs of taps over kFadeEar vectors, so that each
// broadcast serves kFadeEar times as many multiply-adds. Each frame keeps
// FadeBlock's sums and their order (even and odd taps apart), so its value
// is the same whichever of the two computes it. 12 sums of AVX2's and
// SSE2's 16 registers; the plain version's scalar sums are left for the
// compiler to put side by side; AVX-512 (24 sums of its 32 registers in the
// shared block) and 32-bit x86 (8 registers) keep FadeBlock alone.
#if PAVISTO_KERNEL_WIDTH == 1
constexpr int kFadeEar = 8;
#elif PAVISTO_KERNEL_WIDTH == 16
constexpr int kFadeEar = 1;
#else
constexpr int kFadeEar = kBlock >= 4 ? 3 : 1;
#endif

template <int kVectors>
inline void FadeEarBlock(const float* a, const float* b, const float* x, int n, float* y, float start,
                         float scale) {
  // [0] the even taps, [1] the odd ones.
  Vector sa[2][kVectors], sb[2][kVectors];
  for (int h = 0; h < 2; ++h) {
    for (int j = 0; j < kVectors; ++j) {
      sa[h][j] = Vector{};
      sb[h][j] = Vector{};
    }
  }
  int k = 0;
  for (; k + 2 <= n; k += 2) {
    for (int h = 0; h < 2; ++h) {
      const Vector ca = Broadcast(a + k + h), cb = Broadcast(b + k + h);
      for (int j = 0; j < kVectors; ++j) {
        const Vector v = Held(Load(x - k - h + j * kWidth));
        sa[h][j] += ca * v;
        sb[h][j] += cb * v;
      }
    }
  }
  if (k < n) {
    const Vector ca = Broadcast(a + k), cb = Broadcast(b + k);
    for (int j = 0; j < kVectors; ++j) {
      const Vector v = Held(Load(x - k + j * kWidth));
      sa[0][j] += ca * v;
      sb[0][j] += cb * v;
    }
  }
  for (int j = 0; j < kVectors; ++j) FadeOut(y, sa[0][j] + sa[1][j], sb[0][j] + sb[1][j], start, j, scale);
}

void ConvolveFade(const float* aL, const float* bL, const float* aR, const float* bR, const float* x, int n,
                  float* yL, float* yR, int frames, int first, float scale) {
  int m = 0;
  if constexpr (kFadeEar > 1) {
    const int whole = frames / (kFadeEar * kWidth) * (kFadeEar * kWidth);
    for (int i = 0; i < whole; i += kFadeEar * kWidth) {
      FadeEarBlock<kFadeEar>(aL, bL, x + i, n, yL + i, static_cast<float>(first + i), scale);
    }
    for (int i = 0; i < whole; i += kFadeEar * kWidth) {
      FadeEarBlock<kFadeEar>(aR, bR, x + i, n, yR + i, static_cast<float>(first + i), scale);
    }
    m = whole;
  }
  for (; m + kFadeBlock * kWidth <= frames; m += kFadeBlock * kWidth) {
    FadeBlock<kFadeBlock>(aL, bL, aR, bR, x + m, n, yL + m, yR + m, static_cast<float>(first + m), scale);
  }
  const int vectors = (frames - m) / kWidth;
  FadeVectors<kFadeBlock - 1>(vectors, aL, bL, aR, bR, x + m, n, yL + m, yR + m, static_cast<float>(first + m),
                              scale);
  m += vectors * kWidth;
  if (m < frames) {
    const int rest = frames - m;
    float in[kMaxTaps - 1 + kWidth] = {};
    for (int i = 0; i < n - 1 + rest; ++i) in[i] = x[m - (n - 1) + i];
    float outL[kWidth];
    float outR[kWidth];
    FadeBlock<1>(aL, bL, aR, bR, in + n - 1, n, outL, outR, static_cast<float>(first + m), scale);
    for (int i = 0; i < rest; ++i) {
      yL[m + i] = outL[i];
      yR[m + i] = outR[i];
    }
  }
}


// The cubic through the samples at nodes -1 (ahead), 0 (at), 1 (behind) and
// 2 (behind2), at f, in Horner's form: at + f (c1 + f (c2 + f c3)), about
// half the operations of the four weights' products. At f = 0 it is `at`.
inline Vector Lagrange(Vector ahead, Vector at, Vector behind, Vector behind2, Vector f) {
  const Vector c1 = behind - at * 0.5f - ahead * (1.0f / 3.0f) - behind2 * (1.0f / 6.0f);
  const Vector c2 = (ahead + behind) * 0.5f - at;
  const Vector c3 = (behind2 - ahead) * (1.0f / 6.0f) + (at - behind) * 0.5f;
  return at + f * (c1 + f * (c2 + f * c3));
}

inline Vector Lagrange(const float* x, Vector f) {
  return Lagrange(Load(x + 1), Load(x), Load(x - 1), Load(x - 2), f);
}

#if PAVISTO_KERNEL_WIDTH != 1
inline float Rounded(float v) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+v"(v));
#endif
  return v;
}
#endif

// One run of one integer delay: y[i] from x[i - 2] to x[i + 1] at fraction
// from + step x (first + i).
__attribute__((always_inline)) inline void FractionalRun(const float* x, float* y, int count, float from, float step,
                                                        int first) {
  if (step == 0.0f && from == 0.0f) {
    // A still delay at a fraction of 0: the sample itself (weights 0, 1, 0,
    // 0), the nearest mode's integer delays. Any other still delay takes
    // the per-frame path, f = from in every frame.
    for (int i = 0; i < count; ++i) y[i] = x[i];
    return;
  }
  int i = 0;
  for (; i + kWidth <= count; i += kWidth) {
    const Vector f = Splat(from) + Splat(step) * (Splat(static_cast<float>(first + i)) + Ramp());
    Store(y + i, Lagrange(x + i, f));
  }
  if (i < count) {
    const int rest = count - i;
    float in[kWidth + 3] = {};
    for (int j = 0; j < rest + 3; ++j) in[j] = x[i - 2 + j];
    const Vector f = Splat(from) + Splat(step) * (Splat(static_cast<float>(first + i)) + Ramp());
    float out[kWidth];
    Store(out, Lagrange(in + 2, f));
    for (int j = 0; j < rest; ++j) y[i + j] = out[j];
  }
}

void FractionalRuns(const float* x, float* y, int count, float from, float step, int first, int run) {
  if (step == 0.0f) {
    // Every run has the same integer delay and weights: one run.
    const auto whole = static_cast<int>(from);
    FractionalRun(x - whole, y, count, from - static_cast<float>(whole), step, first);
    return;
  }
  for (int i = 0; i < count;) {
    const int p = first + i;
    const int anchor = p / run * run;
    const int end = anchor + run - first < count ? anchor + run - first : count;
    const auto whole = static_cast<int>(from + Rounded(step * static_cast<float>(anchor)));
    FractionalRun(x - whole + i, y + i, end - i, from - static_cast<float>(whole), step, p);
    i = end;
  }
}

// Per-lane integers: frame offsets into the input.
#if PAVISTO_KERNEL_WIDTH == 1
using Lanes = int;
inline Lanes Truncated(Vector v) { return static_cast<int>(v); }
inline Vector ToVector(Lanes v) { return static_cast<float>(v); }
inline Lanes LaneRamp() { return 0; }
inline Vector Gather(const float* p, Lanes at) { return p[at]; }
inline int First(Lanes v) { return v; }
#else
using Lanes = int __attribute__((vector_size(kWidth * sizeof(int))));
inline Lanes Truncated(Vector v) { return __builtin_convertvector(v, Lanes); }
inline Vector ToVector(Lanes v) { return __builtin_convertvector(v, Vector); }
inline Lanes LaneRamp() {
  static constexpr int kLaneRamp[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  Lanes v;
  __builtin_memcpy(&v, kLaneRamp, sizeof v);
  return v;
}
inline int First(Lanes v) { return v[0]; }
// p[at[j]] in lane j.
inline Vector Gather(const float* p, Lanes at) {
#if defined(__AVX512F__) && PAVISTO_KERNEL_WIDTH == 16
  __m512i index;
  __builtin_memcpy(&index, &at, sizeof index);
  return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), 0xffff, index, p, 4);
#elif defined(__AVX2__) && PAVISTO_KERNEL_WIDTH == 8
  __m256i index;
  __builtin_memcpy(&index, &at, sizeof index);
  return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), p, index, _mm256_castsi256_ps(_mm256_set1_epi32(-1)), 4);
#else
  Vector v;
  for (int j = 0; j < kWidth; ++j) v[j] = p[at[j]];
  return v;
#endif
}
#endif

void FractionalGlide(const float* x, float* y, int count, float from, float step, int first) {
  for (int i = 0; i < count; i += kWidth) {
    const int rest = count - i < kWidth ? count - i : kWidth;
    const Vector glide = Rounded(Splat(step) * (Splat(static_cast<float>(first + i)) + Ramp()));
    // Each frame's own integer delay (the delay is never negative, so
    // truncation is the floor), and its four samples gathered.
    const Lanes whole = Truncated(Splat(from) + glide);
    const Lanes lane = LaneRamp();
    Lanes at = lane + i - whole;
    // Lanes past the run's end read the first lane's samples, never past
    // the input.
    at = lane < rest ? at : Lanes{} + First(at);
    const Vector f = (Splat(from) - ToVector(whole)) + glide;
    Vector value;
#if defined(__AVX512F__) && PAVISTO_KERNEL_WIDTH == 16
    // A glide slower than a sample per frame reads lanes in order (the
    // offsets rise by 0 or 1 per frame, or by 1 or 2 going down): while the
    // samples read span at most 32, two loads and four permutes replace the
    // four gathers. The loads are masked to the samples read.
    // (A whole vector's last lane at a constant index: taken from the
    // register, not through memory.)
    const int low = at[0] - 2;
    const int span = (rest == kWidth ? at[kWidth - 1] : at[rest - 1]) + 2 - low;
    if (step > -1.0f && step < 1.0f && span <= 32) {
      __m512i index;
      __builtin_memcpy(&index, &at, sizeof index);
      const auto lowMask = static_cast<__mmask16>(span >= 16 ? 0xffff : (1u << span) - 1u);
      const auto highMask = static_cast<__mmask16>(span > 16 ? (1u << (span - 16)) - 1u : 0u);
      const __m512 a = _mm512_maskz_loadu_ps(lowMask, x + low);
      const __m512 b = _mm512_maskz_loadu_ps(highMask, x + low + 16);
      const __m512i rel = _mm512_sub_epi32(index, _mm512_set1_epi32(low));
      const auto tap = [&](int offset) {
        return _mm512_permutex2var_ps(a, _mm512_add_epi32(rel, _mm512_set1_epi32(offset)), b);
      };
      value = Lagrange(tap(1), tap(0), tap(-1), tap(-2), f);
    } else {
      value = Lagrange(Gather(x + 1, at), Gather(x, at), Gather(x - 1, at), Gather(x - 2, at), f);
    }
#else
    value = Lagrange(Gather(x + 1, at), Gather(x, at), Gather(x - 1, at), Gather(x - 2, at), f);
#endif
    if (rest == kWidth) {
      Store(y + i, value);
    } else {
      float out[kWidth];
      Store(out, value);
      for (int j = 0; j < rest; ++j) y[i + j] = out[j];
    }
  }
}

// The windowed sinc's place for a delay: its integer part, the table's row
// below its fraction and the weight of the row above.
inline int SincPlace(float delay, int& whole, float& weight) {
  whole = static_cast<int>(delay);
  const float position = (delay - static_cast<float>(whole)) * static_cast<float>(kDelayPhases);
  int row = static_cast<int>(position);
  row = row < kDelayPhases - 1 ? row : kDelayPhases - 1;
  weight = position - static_cast<float>(row);
  return row;
}

// The sinc's taps in pieces of up to eight floats, each piece one vector
// operation (a scalar in the plain version): the same products and sums as
// one tap at a time, so every version takes the same taps.
constexpr int kTapPiece = kWidth < 8 ? kWidth : 8;
#if PAVISTO_KERNEL_WIDTH == 1
using TapPiece = float;
#else
using TapPiece = float __attribute__((vector_size(kTapPiece * sizeof(float))));
#endif
static_assert(kDelayTaps % kTapPiece == 0);

inline TapPiece LoadPiece(const float* p) {
  TapPiece v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void StorePiece(float* p, TapPiece v) { __builtin_memcpy(p, &v, sizeof v); }

inline TapPiece RoundedPiece(TapPiece v) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__("" : "+v"(v));
#endif
  return v;
}

// The sinc's taps for a delay, interpolated between the table's two rows.
inline void SincTaps(const float* table, float delay, int& whole, float* c) {
  float weight = 0.0f;
  const float* r0 = table + SincPlace(delay, whole, weight) * kDelayTaps;
  // The product rounded before the sum: a compiler free to fuse it in one
  // place and not another would make the taps depend on where a run is cut.
  const TapPiece w = TapPiece{} + weight;
  for (int j = 0; j < kDelayTaps; j += kTapPiece) {
    const TapPiece lo = LoadPiece(r0 + j);
    const TapPiece hi = LoadPiece(r0 + j + kDelayTaps);
    StorePiece(c + j, lo + RoundedPiece(w * (hi - lo)));
  }
}

// c1 - c0, piece by piece.
inline void TapSlope(const float* c0, const float* c1, float* d) {
  for (int j = 0; j < kDelayTaps; j += kTapPiece) StorePiece(d + j, LoadPiece(c1 + j) - LoadPiece(c0 + j));
}

// One vector of a fixed sinc (x already moved by the integer delay, tap j
// on x[-j]). The even and the odd taps sum apart, two chains of
// multiply-adds side by side, and then together.
inline Vector SincVector(const float* x, const Vector* c) {
  Vector base[2] = {Vector{}, Vector{}};
  for (int j = 0; j < kDelayTaps; j += 2) {
    for (int h = 0; h < 2; ++h) base[h] += c[j + h] * Load(x - j - h);
  }
  return base[0] + base[1];
}

// The taps, each in every lane, made once for all of a call's vectors: the
// compiler cannot keep them from one vector to the next by itself, since
// every store of the output might have changed them.
// (A broadcast from memory each: Splat's addition of +0 would cost an
// addition and a register broadcast more per tap, and a tap of -0 or +0
// adds the same +0 to sums that start at +0.)
inline void SplatTaps(const float* c, Vector* v) {
  for (int j = 0; j < kDelayTaps; ++j) v[j] = Broadcast(c + j);
}

#if PAVISTO_KERNEL_WIDTH == 16
// SincVector's sums from two vectors of the input, the 16 samples before the
// frame's (prev) and its own (cur): tap j's samples are cur's lanes moved up
// j places with prev's last j below them, a shift across the two registers
// rather than a load that would cross a cache line for almost every j.
static_assert(kDelayTaps == 8);
// Lanes 16 - k to 31 - k of prev and cur side by side.
#define PAVISTO_SHIFTED(k)                                                                                     \
  __builtin_shufflevector(prev, cur, 16 - (k), 17 - (k), 18 - (k), 19 - (k), 20 - (k), 21 - (k), 22 - (k),     \
                          23 - (k), 24 - (k), 25 - (k), 26 - (k), 27 - (k), 28 - (k), 29 - (k), 30 - (k), 31 - (k))

// Half the taps' samples are shifted, half loaded: the shifts and the loads
// run on different units, side by side.
inline Vector SincVectorShifted(const float* x, Vector prev, Vector cur, const Vector* c) {
  Vector base[2] = {Vector{}, Vector{}};
  base[0] += c[0] * cur;
  base[1] += c[1] * PAVISTO_SHIFTED(1);
  base[0] += c[2] * PAVISTO_SHIFTED(2);
  base[1] += c[3] * PAVISTO_SHIFTED(3);
  base[0] += c[4] * Load(x - 4);
  base[1] += c[5] * Load(x - 5);
  base[0] += c[6] * Load(x - 6);
  base[1] += c[7] * Load(x - 7);
  return base[0] + base[1];
}
#endif

// One vector of a sinc whose taps move linearly: the sum of the taps c plus
// t x the sum of the slope taps d, t the lanes' places in the run over its
// length. Each sum takes the even and the odd taps apart: four chains of
// multiply-adds side by side, for a call of a few vectors is bound by their
// latency.
inline Vector SincSlopeVector(const float* x, const Vector* c, const Vector* d, Vector t) {
  Vector base[2] = {Vector{}, Vector{}};
  Vector slope[2] = {Vector{}, Vector{}};
  for (int j = 0; j < kDelayTaps; j += 2) {
    for (int h = 0; h < 2; ++h) {
      const Vector v = Load(x - j - h);
      base[h] += c[j + h] * v;
      slope[h] += d[j + h] * v;
    }
  }
  return (base[0] + base[1]) + t * (slope[0] + slope[1]);
}

#if PAVISTO_KERNEL_WIDTH == 16
// SincSlopeVector's sums, taps 1 to 3 on samples shifted across prev and cur
// as in SincVectorShifted.
inline Vector SincSlopeVectorShifted(const float* x, Vector prev, Vector cur, const Vector* c, const Vector* d,
                                     Vector t) {
  const Vector v1 = PAVISTO_SHIFTED(1), v2 = PAVISTO_SHIFTED(2), v3 = PAVISTO_SHIFTED(3);
  const Vector v4 = Load(x - 4), v5 = Load(x - 5), v6 = Load(x - 6), v7 = Load(x - 7);
  Vector base[2] = {Vector{}, Vector{}};
  Vector slope[2] = {Vector{}, Vector{}};
  base[0] += c[0] * cur;
  slope[0] += d[0] * cur;
  base[1] += c[1] * v1;
  slope[1] += d[1] * v1;
  base[0] += c[2] * v2;
  slope[0] += d[2] * v2;
  base[1] += c[3] * v3;
  slope[1] += d[3] * v3;
  base[0] += c[4] * v4;
  slope[0] += d[4] * v4;
  base[1] += c[5] * v5;
  slope[1] += d[5] * v5;
  base[0] += c[6] * v6;
  slope[0] += d[6] * v6;
  base[1] += c[7] * v7;
  slope[1] += d[7] * v7;
  return (base[0] + base[1]) + t * (slope[0] + slope[1]);
}
#undef PAVISTO_SHIFTED
#endif

// y[i] = sum_j c[j] x[i - j] for i < count; the last frames (fewer than a
// vector) from a zero-padded copy, so that nothing past x[count - 1] is
// read.
inline void SincFixed(const float* x, float* y, int count, const float* taps) {
  Vector c[kDelayTaps];
  SplatTaps(taps, c);
  int i = 0;
  for (; i + kWidth <= count; i += kWidth) Store(y + i, SincVector(x + i, c));
  if (i < count) {
    const int rest = count - i;
    float in[kDelayTaps - 1 + kWidth] = {};
    for (int j = 0; j < rest + kDelayTaps - 1; ++j) in[j] = x[i - (kDelayTaps - 1) + j];
    float out[kWidth];
    Store(out, SincVector(in + kDelayTaps - 1, c));
    for (int j = 0; j < rest; ++j) y[i + j] = out[j];
  }
}

// The same with moving taps: y[i] = sum_j (c[j] + t d[j]) x[i - j], t =
// (offset + i) / run. The run is a power of two, so t = (offset + i) x
// invRun is exact, and so is each step of kWidth / run added to it: every
// frame's t is the same whichever vector it lands in.
inline void SincSlope(const float* x, float* y, int count, const float* taps, const float* slopes,
                      int offset, float invRun) {
  Vector c[kDelayTaps];
  Vector d[kDelayTaps];
  SplatTaps(taps, c);
  SplatTaps(slopes, d);
  Vector t = (Splat(static_cast<float>(offset)) + Ramp()) * invRun;
  const Vector advance = Splat(static_cast<float>(kWidth) * invRun);
  int i = 0;
#if PAVISTO_KERNEL_WIDTH == 16
  if (count >= kWidth) {
    Vector prev = Load(x - kWidth);
    for (; i + kWidth <= count; i += kWidth, t += advance) {
      const Vector cur = Load(x + i);
      Store(y + i, SincSlopeVectorShifted(x + i, prev, cur, c, d, t));
      prev = cur;
    }
  }
#else
  for (; i + kWidth <= count; i += kWidth, t += advance) Store(y + i, SincSlopeVector(x + i, c, d, t));
#endif
  if (i < count) {
    const int rest = count - i;
    float in[kDelayTaps - 1 + kWidth] = {};
    for (int j = 0; j < rest + kDelayTaps - 1; ++j) in[j] = x[i - (kDelayTaps - 1) + j];
    float out[kWidth];
    Store(out, SincSlopeVector(in + kDelayTaps - 1, c, d, t));
    for (int j = 0; j < rest; ++j) y[i + j] = out[j];
  }
}

#if PAVISTO_KERNEL_WIDTH != 1
// A fast sinc glide, each frame with its own taps. A frame's two rows of the
// table are contiguous (one load with 16-float vectors, pieces with fewer)
// and so are its eight samples: tap j of the row pair goes with
// x[start + 7 - j], which is rising in j on the input reversed. So a
// stretch of frames first has its places taken (the row, the weight, the
// first sample), then the samples it reads reversed into a buffer once (one
// permute per vector of samples, where reversing each frame's eight would
// cost a permute per frame), then the frames filtered from plain loads, a
// vector of frames at a time, each frame's products summed across in a tree
// whose shape is the same for every frame. (Shuffles of the vector
// extension, not intrinsics: the compiler picks the instructions.)
// Frames per stretch, and the longest reversed input it takes (glides up to
// about 2.9 samples per frame); a faster glide reverses each frame's samples
// in registers, the same values. With 8-float vectors the frames are bound
// by their loads, not by the permutes (measured on Zen 5: the buffer's loads
// cost more than the permutes they save), so they reverse in registers.
constexpr int kGlideStretch = 128;
constexpr int kGlideReversed = 4 * kGlideStretch;
constexpr bool kGlideReverses = kWidth != 8;

// A vector of frames' places: the weight of the row above, the row's first
// float in the table, and how far the first of the eight samples it reads
// lies below the stretch's highest first sample. Unsigned, so that each is
// one load and an address.
struct GlidePlaces {
  alignas(64) float weights[kWidth];
  alignas(64) unsigned rows[kWidth];
  alignas(64) unsigned below[kWidth];
};

// The places of frames i .. i + kWidth - 1; lanes from `rest` on repeat
// lane 0, so that they read nothing past the frames there are. `highest`:
// the stretch's highest first sample.
inline void SincGlidePlaces(int i, int rest, float from, float step, int first, int highest,
                            GlidePlaces& out) {
  const Vector delay = Splat(from) + Rounded(Splat(step) * (Splat(static_cast<float>(first + i)) + Ramp()));
  const Lanes whole = Truncated(delay);
  const Vector position = (delay - ToVector(whole)) * static_cast<float>(kDelayPhases);
  Lanes row = Truncated(position);
  row = row < kDelayPhases - 1 ? row : Lanes{} + (kDelayPhases - 1);
  const Vector weight = position - ToVector(row);
  Lanes rowStart = row * kDelayTaps;
  // Tap j on x[i + lane - whole + kDelayAhead - j]: the taps reversed on
  // eight rising samples from here.
  Lanes below = whole - LaneRamp() + (highest - (i + kDelayAhead - (kDelayTaps - 1)));
  const Lanes lane = LaneRamp();
  rowStart = lane < rest ? rowStart : Lanes{} + First(rowStart);
  below = lane < rest ? below : Lanes{} + First(below);
  Store(out.weights, weight);
  __builtin_memcpy(out.rows, &rowStart, sizeof out.rows);
  __builtin_memcpy(out.below, &below, sizeof out.below);
}

inline Vector Reversed(Vector v) {
#if PAVISTO_KERNEL_WIDTH == 16
  return __builtin_shufflevector(v, v, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
#elif PAVISTO_KERNEL_WIDTH == 8
  return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
#else
  return __builtin_shufflevector(v, v, 3, 2, 1, 0);
#endif
}

// out[k] = top[-k] for k < length.
inline void ReverseInput(const float* top, int length, float* out) {
  int k = 0;
  for (; k + kWidth <= length; k += kWidth) Store(out + k, Reversed(Load(top - k - (kWidth - 1))));
  if (k < length) {
    if (length >= kWidth) {
      // The last vector overlapping the one before: nothing below the
      // samples read is touched.
      k = length - kWidth;
      Store(out + k, Reversed(Load(top - k - (kWidth - 1))));
    } else {
      for (; k < length; ++k) out[k] = top[-k];
    }
  }
}

#if PAVISTO_KERNEL_WIDTH == 16
// Sixteen frames with 16-float vectors. Each frame's row pair is one load
// (the row below in lanes 0 to 7, the row above in 8 to 15) and is
// multiplied by its eight samples in both halves; the tree then gives, per
// frame, the sum on the row below (a) and on the row above (b), and the
// frame's value is a + w (b - a): the same taps interpolated, a frame's
// products summed before the weight rather than after. kReversed: `xs` is
// the reversed input, a frame's eight samples in tap order from
// xs + below; otherwise `xs` is the input at the stretch's highest first
// sample, a frame's samples rising from xs - below, reversed in registers.
template <bool kReversed>
inline Vector SincGlideGroup(const float* xs, const GlidePlaces& places, const float* table) {
  const auto product = [&](int f) {
    Vector samples;
    if constexpr (kReversed) {
      // One broadcast from memory (the compiler makes a load and a shuffle
      // of the vector extension's).
      const __m512d v =
          _mm512_maskz_broadcast_f64x4(0xff, _mm256_loadu_pd(reinterpret_cast<const double*>(xs + places.below[f])));
      __builtin_memcpy(&samples, &v, sizeof samples);
    } else {
      const TapPiece v = LoadPiece(xs - places.below[f]);
      samples = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    return Load(table + places.rows[f]) * samples;
  };
  // Pairs of neighbouring lanes added, u's and v's interleaved in each
  // quarter: lane 4 q + k holds u's pair 2 q + k (k < 2) or v's 2 q + k - 2.
  const auto pairs = [](Vector u, Vector v) {
    return __builtin_shufflevector(u, v, 0, 2, 16, 18, 4, 6, 20, 22, 8, 10, 24, 26, 12, 14, 28, 30) +
           __builtin_shufflevector(u, v, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29, 31);
  };
  // Quarter q of four: lane k holds frame 4 r + k's sum of taps 4 (q % 2)
  // to 4 (q % 2) + 3 on the row below (q < 2) or above.
  const auto four = [&](int r) {
    return pairs(pairs(product(4 * r), product(4 * r + 1)), pairs(product(4 * r + 2), product(4 * r + 3)));
  };
  // The two quarters of each row added: the quarters of t hold the row
  // below and above of frames 4 r to 4 r + 3, then of 4 r + 4 to 4 r + 7.
  const auto eight = [](Vector u, Vector v) {
    return __builtin_shufflevector(u, v, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27) +
           __builtin_shufflevector(u, v, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  };
  const Vector t0 = eight(four(0), four(1));
  const Vector t1 = eight(four(2), four(3));
  const Vector a = __builtin_shufflevector(t0, t1, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
  const Vector b = __builtin_shufflevector(t0, t1, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
  return a + Load(places.weights) * (b - a);
}
#elif PAVISTO_KERNEL_WIDTH == 8
// Eight frames with 8-float vectors, one frame per vector: its taps
// interpolated between its two rows (as SincTaps: the product rounded
// before the sum) times its eight samples, then the products summed across:
// each frame's two halves added (four partial sums in a half of its own),
// then pairs within the halves twice. kReversed as in the 16-float version.
template <bool kReversed>
inline Vector SincGlideGroup(const float* xs, const GlidePlaces& places, const float* table) {
  Vector p[8];
#pragma GCC unroll 8
  for (int f = 0; f < 8; ++f) {
    const Vector lo = Load(table + places.rows[f]);
    const Vector hi = Load(table + places.rows[f] + kDelayTaps);
    const Vector c = lo + Rounded(Broadcast(places.weights + f) * (hi - lo));
    p[f] = c * (kReversed ? Load(xs + places.below[f]) : Reversed(Load(xs - places.below[f])));
  }
  Vector s4[4];
  for (int q = 0; q < 4; ++q) {
    s4[q] = __builtin_shufflevector(p[2 * q], p[2 * q + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
            __builtin_shufflevector(p[2 * q], p[2 * q + 1], 4, 5, 6, 7, 12, 13, 14, 15);
  }
  const auto pairs = [](Vector u, Vector v) {
    return __builtin_shufflevector(u, v, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(u, v, 1, 3, 9, 11, 5, 7, 13, 15);
  };
  // Lanes 0 to 3 of u hold frames 0, 2, 4, 6, lanes 4 to 7 frames 1, 3, 5, 7.
  const Vector u = pairs(pairs(s4[0], s4[1]), pairs(s4[2], s4[3]));
  return __builtin_shufflevector(u, u, 0, 4, 1, 5, 2, 6, 3, 7);
}
#else
// Four frames with 4-float vectors: each frame's taps in two pieces,
// interpolated as SincTaps does, times its samples, the two pieces' products
// added; then the four frames' sums across, pairs twice.
template <bool kReversed>
inline Vector SincGlideGroup(const float* xs, const GlidePlaces& places, const float* table) {
  Vector p[4];
  for (int f = 0; f < 4; ++f) {
    const float* r = table + places.rows[f];
    const Vector w = Splat(places.weights[f]);
    const Vector lo0 = Load(r), lo1 = Load(r + 4);
    const Vector c0 = lo0 + Rounded(w * (Load(r + kDelayTaps) - lo0));
    const Vector c1 = lo1 + Rounded(w * (Load(r + kDelayTaps + 4) - lo1));
    const Vector x0 = kReversed ? Load(xs + places.below[f]) : Reversed(Load(xs - places.below[f] + 4));
    const Vector x1 = kReversed ? Load(xs + places.below[f] + 4) : Reversed(Load(xs - places.below[f]));
    p[f] = c0 * x0 + c1 * x1;
  }
  const auto pairs = [](Vector u, Vector v) {
    return __builtin_shufflevector(u, v, 0, 2, 4, 6) + __builtin_shufflevector(u, v, 1, 3, 5, 7);
  };
  return pairs(pairs(p[0], p[1]), pairs(p[2], p[3]));
}
#endif

inline void SincGlideStretch(const float* x, float* y, int count, float from, float step, int first,
                             const float* table) {
  constexpr int kGroups = kGlideStretch / kWidth;
  GlidePlaces places[kGroups];
  float reversed[kGlideReversed];
  for (int chunk = 0; chunk < count; chunk += kGlideStretch) {
    const int end = count - chunk < kGlideStretch ? count : chunk + kGlideStretch;
    const int groups = (end - chunk + kWidth - 1) / kWidth;
    // A frame's first sample, i - whole + kDelayAhead - 7, is monotonic in
    // i (the delay is, and it moves the integer part by at most one a frame
    // below a sample per frame, by at least one above): the stretch's
    // samples lie between its first and last frames'.
    const auto startOf = [&](int i) {
      return i + kDelayAhead - (kDelayTaps - 1) -
             static_cast<int>(from + Rounded(step * static_cast<float>(first + i)));
    };
    const int ends[2] = {startOf(chunk), startOf(end - 1)};
    const int lowest = ends[0] < ends[1] ? ends[0] : ends[1];
    const int highest = ends[0] < ends[1] ? ends[1] : ends[0];
    const int span = highest - lowest + kDelayTaps;
    const bool fits = kGlideReverses && span <= kGlideReversed;
    const float* xs = x + highest;
    if (fits) {
      // reversed[k] = x[highest + 7 - k]: a frame's samples from
      // reversed[highest - start]. Reversed first, so that its stores have
      // reached memory when the filters read them.
      ReverseInput(x + highest + kDelayTaps - 1, span, reversed);
      xs = reversed;
    }
    for (int g = 0; g < groups; ++g) {
      const int i = chunk + g * kWidth;
      SincGlidePlaces(i, end - i, from, step, first, highest, places[g]);
    }
    for (int g = 0, i = chunk; g < groups; ++g, i += kWidth) {
      const Vector out = fits ? SincGlideGroup<true>(xs, places[g], table) : SincGlideGroup<false>(xs, places[g], table);
      if (end - i >= kWidth) {
        Store(y + i, out);
      } else {
        float last[kWidth];
        Store(last, out);
        for (int j = 0; j < end - i; ++j) y[i + j] = last[j];
      }
    }
  }
}
#endif

// Each frame its own taps: y[i] through the sinc at delay from + step x
// (first + i).
inline void SincGlide(const float* x, float* y, int count, float from, float step, int first,
                      const float* table) {
#if PAVISTO_KERNEL_WIDTH != 1
  SincGlideStretch(x, y, count, from, step, first, table);
#else
  for (int i = 0; i < count; ++i) {
    const float delay = from + Rounded(step * static_cast<float>(first + i));
    int whole = 0;
    float c[kDelayTaps];
    SincTaps(table, delay, whole, c);
    const float* xm = x + i - whole + kDelayAhead;
    float sum = 0.0f;
    for (int j = 0; j < kDelayTaps; ++j) sum += c[j] * xm[-j];
    y[i] = sum;
  }
#endif
}

// The taps and integer parts of the delays from + step (anchor + k run) for
// k < count, as SincTaps takes each: the places of a vector of them at a
// time (the same operations lane by lane), then each one's rows
// interpolated. anchor + k run stays below 2^24, exact in float.
inline void SincEnds(const float* table, float from, float step, int anchor, int run, int count, int* wholes,
                     float (*ends)[kDelayTaps]) {
  for (int k0 = 0; k0 < count; k0 += kWidth) {
    const Vector at = Splat(static_cast<float>(anchor + k0 * run)) + Ramp() * static_cast<float>(run);
    const Vector delay = Splat(from) + Rounded(Splat(step) * at);
    const Lanes whole = Truncated(delay);
    const Vector position = (delay - ToVector(whole)) * static_cast<float>(kDelayPhases);
    Lanes row = Truncated(position);
    row = row < kDelayPhases - 1 ? row : Lanes{} + (kDelayPhases - 1);
    float weight[kWidth];
    int rows[kWidth];
    int whole_[kWidth];
    Store(weight, position - ToVector(row));
    __builtin_memcpy(rows, &row, sizeof rows);
    __builtin_memcpy(whole_, &whole, sizeof whole_);
    const int lanes = count - k0 < kWidth ? count - k0 : kWidth;
    for (int l = 0; l < lanes; ++l) {
      const int k = k0 + l;
      wholes[k] = whole_[l];
      const float* r0 = table + rows[l] * kDelayTaps;
      const TapPiece w = TapPiece{} + weight[l];
      for (int j = 0; j < kDelayTaps; j += kTapPiece) {
        const TapPiece lo = LoadPiece(r0 + j);
        const TapPiece hi = LoadPiece(r0 + j + kDelayTaps);
        StorePiece(ends[k] + j, lo + RoundedPiece(w * (hi - lo)));
      }
    }
  }
}

void SincRuns(const float* x, float* y, int count, float from, float step, int first, int run,
              const float* table) {
  if (step == 0.0f) {
    // A still delay: one fixed filter for the whole call.
    int whole = 0;
    float c[kDelayTaps];
    SincTaps(table, from, whole, c);
    SincFixed(x - whole + kDelayAhead, y, count, c);
    return;
  }
  // A slow glide (at most 1/16 sample per run) takes the taps at the ends of
  // each run (runs aligned to multiples of `run`, so that any cut reads the
  // same samples) and moves them linearly in between: two fixed filters per
  // run. Their curvature over 1/16 sample is below 2e-3 of a tap. A run in
  // which the integer delay changes, and a faster glide, take each frame's
  // own taps.
  const float runFrames = static_cast<float>(run);
  const bool slow = (step < 0.0f ? -step : step) * runFrames <= 1.0f / 16.0f;
  if (!slow) {
    SincGlide(x, y, count, from, step, first, table);
    return;
  }
  // The slower the glide, the longer its runs, by powers of two up to
  // kLongestRun frames, each still within 1/16 sample: fewer taps to take,
  // the same bound on their curvature. The length follows from the step
  // alone, so any cut takes the same runs.
  constexpr int kLongestRun = 256;
  const float speed = step < 0.0f ? -step : step;
  while (run < kLongestRun && speed * static_cast<float>(2 * run) <= 1.0f / 16.0f) run *= 2;
  const float invRun = 1.0f / static_cast<float>(run);
  // A run's end taps are the next run's start taps: each taken once. The
  // runs' ends are first taken for a stretch of runs together (independent
  // of each other, so the processor overlaps them), then the runs filtered.
  constexpr int kStretch = 16;
  float ends[kStretch + 1][kDelayTaps];
  int wholes[kStretch + 1];
  float d[kDelayTaps];
  int anchor = first / run * run;
  int i = 0;
  while (i < count) {
    // Runs [anchor, anchor + kStretch run) or fewer, to the end of the call.
    int runs = 0;
    for (int a = anchor; runs < kStretch && a - first < count; a += run) ++runs;
    SincEnds(table, from, step, anchor, run, runs + 1, wholes, ends);
    for (int k = 0; k < runs; ++k, anchor += run) {
      const int p = first + i;
      const int end = anchor + run - first < count ? anchor + run - first : count;
      if (wholes[k] == wholes[k + 1]) {
        TapSlope(ends[k], ends[k + 1], d);
        SincSlope(x + i - wholes[k] + kDelayAhead, y + i, end - i, ends[k], d, p - anchor, invRun);
      } else {
        SincGlide(x + i, y + i, end - i, from, step, p, table);
      }
      i = end;
    }
  }
}


// The still sinc's taps for `delay` and its integer part, as SincRuns takes
// them.
void StillSinc(const float* table, float delay, int* whole, float* taps) { SincTaps(table, delay, *whole, taps); }

// The last frames of a still sinc (fewer than a vector), from a zero-padded
// copy so that nothing past x[count - 1] is read.
inline void SincMixRest(const float* x, float* y, int rest, const Vector* c) {
  float in[kDelayTaps - 1 + kWidth] = {};
  for (int j = 0; j < rest + kDelayTaps - 1; ++j) in[j] = x[j - (kDelayTaps - 1)];
  float out[kWidth];
  Store(out, SincVector(in + kDelayTaps - 1, c));
  for (int j = 0; j < rest; ++j) y[j] += out[j];
}

// yL[i] += sum_j tapsL[j] xL[i - j] and the same for the right ear:
// SincRuns' still filter of both ears (x already moved by the delay's
// integer part), added to the mix rather than stored. The two ears' sums
// run side by side.
void SincMix(const float* xL, const float* xR, float* yL, float* yR, int count, const float* tapsL,
             const float* tapsR) {
  Vector cl[kDelayTaps];
  Vector cr[kDelayTaps];
  for (int j = 0; j < kDelayTaps; ++j) {
    cl[j] = Broadcast(tapsL + j);
    cr[j] = Broadcast(tapsR + j);
  }
  int i = 0;
#if PAVISTO_KERNEL_WIDTH == 16
  if (count >= kWidth) {
    Vector prevL = Load(xL - kWidth);
    Vector prevR = Load(xR - kWidth);
    for (; i + kWidth <= count; i += kWidth) {
      const Vector curL = Load(xL + i);
      const Vector curR = Load(xR + i);
      Store(yL + i, Load(yL + i) + SincVectorShifted(xL + i, prevL, curL, cl));
      Store(yR + i, Load(yR + i) + SincVectorShifted(xR + i, prevR, curR, cr));
      prevL = curL;
      prevR = curR;
    }
  }
#else
  for (; i + kWidth <= count; i += kWidth) {
    Store(yL + i, Load(yL + i) + SincVector(xL + i, cl));
    Store(yR + i, Load(yR + i) + SincVector(xR + i, cr));
  }
#endif
  if (i < count) {
    SincMixRest(xL + i, yL + i, count - i, cl);
    SincMixRest(xR + i, yR + i, count - i, cr);
  }
}

// One ear's taps from kCount points, each point's weight held in a register
// for all its taps. The first product is rounded before the sums, as a loop
// over the points would leave it (only the later products fuse into them).
template <int kCount>
inline void BlendEar(const float* const* h, const float* w, int n, float* taps) {
  Vector weight[kCount];
  float scalar[kCount];
  const float* point[kCount];
  for (int p = 0; p < kCount; ++p) {
    scalar[p] = w[p];
    weight[p] = Splat(w[p]);
    point[p] = h[p];
  }
  int k = 0;
  for (; k + kWidth <= n; k += kWidth) {
    Vector t = Rounded(weight[0] * Load(point[0] + k));
    for (int p = 1; p < kCount; ++p) t += weight[p] * Load(point[p] + k);
    Store(taps + k, t);
  }
  for (; k < n; ++k) {
    float t = Rounded(scalar[0] * point[0][k]);
    for (int p = 1; p < kCount; ++p) t += scalar[p] * point[p][k];
    taps[k] = t;
  }
}

inline void BlendEar(const float* const* h, const float* w, int count, int n, float* taps) {
  switch (count) {
    case 1:
      BlendEar<1>(h, w, n, taps);
      break;
    case 2:
      BlendEar<2>(h, w, n, taps);
      break;
    case 3:
      BlendEar<3>(h, w, n, taps);
      break;
    default:
      BlendEar<4>(h, w, n, taps);
      break;
  }
}

void BlendPair(const float* const* hL, const float* wL, int countL, const float* const* hR, const float* wR,
               int countR, int n, float* tapsL, float* tapsR) {
  BlendEar(hL, wL, countL, n, tapsL);
  BlendEar(hR, wR, countR, n, tapsR);
}

void MixGain(const float* x, float* y, int count, float from, float step, int first) {
  // The product rounded before the sum, in the vector lanes and the last
  // frames alike: a frame's gain does not depend on which of them it is in.
  int m = 0;
  for (; m + kWidth <= count; m += kWidth) {
    const Vector g = Splat(from) + Rounded(Splat(step) * (Splat(static_cast<float>(first + m)) + Ramp()));
    Store(y + m, Load(y + m) + Rounded(g * Load(x + m)));
  }
  for (; m < count; ++m) y[m] += Rounded((from + Rounded(step * static_cast<float>(first + m))) * x[m]);
}
