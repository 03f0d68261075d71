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

template <int kVectors>
inline void PairBlock(const float* hL, const float* xL, const float* hR, const float* xR, int n,
                      float* yL, float* yR) {
  Vector l[kVectors];
  Vector r[kVectors];
  for (int j = 0; j < kVectors; ++j) {
    l[j] = Vector{};
    r[j] = Vector{};
  }
  for (int k = 0; k < n; ++k) {
    const Vector a = Splat(hL[k]);
    const Vector b = Splat(hR[k]);
    for (int j = 0; j < kVectors; ++j) {
      l[j] += a * Load(xL - k + j * kWidth);
      r[j] += b * Load(xR - k + j * kWidth);
    }
  }
  for (int j = 0; j < kVectors; ++j) {
    Store(yL + j * kWidth, Load(yL + j * kWidth) + l[j]);
    Store(yR + j * kWidth, Load(yR + j * kWidth) + r[j]);
  }
}

void ConvolvePair(const float* hL, const float* xL, const float* hR, const float* xR, int n, float* yL,
                  float* yR, int frames) {
  int m = 0;
  for (; m + kBlock * kWidth <= frames; m += kBlock * kWidth) {
    PairBlock<kBlock>(hL, xL + m, hR, xR + m, n, yL + m, yR + m);
  }
  for (; m + kWidth <= frames; m += kWidth) PairBlock<1>(hL, xL + m, hR, xR + m, n, yL + m, yR + m);
  if (m < frames) {
    const int rest = frames - m;
    float inL[kMaxTaps - 1 + kWidth] = {};
    float inR[kMaxTaps - 1 + kWidth] = {};
    for (int i = 0; i < n - 1 + rest; ++i) {
      inL[i] = xL[m - (n - 1) + i];
      inR[i] = xR[m - (n - 1) + i];
    }
    float outL[kWidth] = {};
    float outR[kWidth] = {};
    PairBlock<1>(hL, inL + n - 1, hR, inR + n - 1, n, outL, outR);
    for (int i = 0; i < rest; ++i) {
      yL[m + i] += outL[i];
      yR[m + i] += outR[i];
    }
  }
}

template <int kVectors>
inline void FadeBlock(const float* a, const float* b, const float* x, int n, float* y, float start,
                      float scale) {
  Vector na[kVectors];
  Vector nb[kVectors];
  for (int j = 0; j < kVectors; ++j) {
    na[j] = Vector{};
    nb[j] = Vector{};
  }
  for (int k = 0; k < n; ++k) {
    const Vector ca = Splat(a[k]);
    const Vector cb = Splat(b[k]);
    for (int j = 0; j < kVectors; ++j) {
      const Vector v = Load(x - k + j * kWidth);
      na[j] += ca * v;
      nb[j] += cb * v;
    }
  }
  for (int j = 0; j < kVectors; ++j) {
    // Frame indices below 2^24 are exact in float, and so is their sum with
    // the ramp: g is the same value the plain version computes per frame.
    const Vector g = (Splat(start + static_cast<float>(j * kWidth)) + Ramp()) * scale;
    Store(y + j * kWidth, Load(y + j * kWidth) + (g * na[j] + (1.0f - g) * nb[j]));
  }
}

void ConvolveFade(const float* a, const float* b, const float* x, int n, float* y, int frames, int first,
                  float scale) {
  int m = 0;
  for (; m + kBlock * kWidth <= frames; m += kBlock * kWidth) {
    FadeBlock<kBlock>(a, b, x + m, n, y + m, static_cast<float>(first + m), scale);
  }
  for (; m + kWidth <= frames; m += kWidth) {
    FadeBlock<1>(a, b, x + m, n, y + m, static_cast<float>(first + m), scale);
  }
  if (m < frames) {
    const int rest = frames - m;
    float in[kMaxTaps - 1 + kWidth] = {};
    for (int i = 0; i < n - 1 + rest; ++i) in[i] = x[m - (n - 1) + i];
    float out[kWidth] = {};
    FadeBlock<1>(a, b, in + n - 1, n, out, static_cast<float>(first + m), scale);
    for (int i = 0; i < rest; ++i) y[m + i] += out[i];
  }
}

inline Vector Lagrange(Vector ahead, Vector at, Vector behind, Vector behind2, Vector f) {
  const Vector fm1 = f - 1.0f;
  const Vector fm2 = f - 2.0f;
  const Vector fp1 = f + 1.0f;
  const Vector w0 = -f * fm1 * fm2 * (1.0f / 6.0f);
  const Vector w1 = fp1 * fm1 * fm2 * 0.5f;
  const Vector w2 = -fp1 * f * fm2 * 0.5f;
  const Vector w3 = fp1 * f * fm1 * (1.0f / 6.0f);
  return w0 * ahead + w1 * at + w2 * behind + w3 * behind2;
}

inline Vector Lagrange(const float* x, Vector f) {
  return Lagrange(Load(x + 1), Load(x), Load(x - 1), Load(x - 2), f);
}

void FractionalRun(const float* x, float* y, int count, float from, float step, int first) {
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

void FractionalGlide(const float* x, float* y, int count, float from, float step, int first) {
  for (int i = 0; i < count; i += kWidth) {
    const int rest = count - i < kWidth ? count - i : kWidth;
    const Vector glide = Rounded(Splat(step) * (Splat(static_cast<float>(first + i)) + Ramp()));
    float delay[kWidth];
    Store(delay, Splat(from) + glide);
    // Each frame's own integer delay: its four samples gathered one by one.
    float whole[kWidth] = {};
    float taps[4][kWidth] = {};
    for (int j = 0; j < rest; ++j) {
      const auto d = static_cast<int>(delay[j]);
      whole[j] = static_cast<float>(d);
      const float* at = x + i + j - d;
      taps[0][j] = at[1];
      taps[1][j] = at[0];
      taps[2][j] = at[-1];
      taps[3][j] = at[-2];
    }
    const Vector f = (Splat(from) - Load(whole)) + glide;
    float out[kWidth];
    Store(out, Lagrange(Load(taps[0]), Load(taps[1]), Load(taps[2]), Load(taps[3]), f));
    for (int j = 0; j < rest; ++j) y[i + j] = out[j];
  }
}
