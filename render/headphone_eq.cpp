// Headphone correction: per ear a preamp, cookbook biquads in series (double
// precision, transposed direct form II) and an FIR: its first taps by direct
// convolution, the rest of a long one by uniformly partitioned overlap-save
// transforms (double precision) computed as each partition's block of input
// completes, so that nothing is delayed. Everything is allocated at creation
// in one block; Process only reads and writes it.
#include "pavisto_headphone_eq.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstring>
#include <new>

#include "float_mode.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The FIR's partitions: the first kPartition taps run directly, the rest in
// partitions of kPartition through transforms of kTransform points, for
// filters longer than kDirectLimit taps.
constexpr int kPartition = 128;
constexpr int kTransform = 2 * kPartition;
constexpr int kDirectLimit = 2 * kPartition;

struct Section {
  double b0, b1, b2, a1, a2;  // normalised by a0
  double s1, s2;              // state
};

struct EarChain {
  double preamp;  // linear
  Section* sections;
  int sectionCount;
  float* taps;  // FIR taps, or null
  int tapCount;
  int headCount;  // taps run directly: all, or the first kPartition
  float* line;    // headCount - 1 samples of history, then maxBlock
  // The partitioned rest (parts > 0): per partition j its spectrum
  // (kTransform real parts, then imaginary), the spectra of the last `parts`
  // input windows in a ring (`newest` the latest), the window (the previous
  // partition's block and the current one), the rest's output for the
  // current block, and the frames of the current block so far.
  int parts;
  double* spectra;
  double* history;
  int newest;
  double* window;
  double* rest;
  int position;
};

// Radix-2 transform tables for kTransform points.
struct Transform {
  double cosines[kTransform / 2];
  double sines[kTransform / 2];
  int reversed[kTransform];
};

void MakeTransform(Transform& t) {
  for (int k = 0; k < kTransform / 2; ++k) {
    t.cosines[k] = std::cos(2.0 * kPi * k / kTransform);
    t.sines[k] = std::sin(2.0 * kPi * k / kTransform);
  }
  int bits = 0;
  while ((1 << bits) < kTransform) ++bits;
  for (int i = 0; i < kTransform; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    t.reversed[i] = r;
  }
}

// In place, unscaled: sign -1 forward (e^-i), +1 inverse.
void Fft(const Transform& t, double* re, double* im, int sign) {
  for (int i = 0; i < kTransform; ++i) {
    const int j = t.reversed[i];
    if (j > i) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (int size = 2; size <= kTransform; size *= 2) {
    const int half = size / 2, step = kTransform / size;
    for (int start = 0; start < kTransform; start += size) {
      for (int k = 0; k < half; ++k) {
        const double c = t.cosines[k * step], si = sign * t.sines[k * step];
        const int a = start + k, b = a + half;
        const double xr = re[b] * c - im[b] * si, xi = re[b] * si + im[b] * c;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}

}  // namespace

struct PavistoHeadphoneEq {
  PavistoHeadphoneEqSettings settings;
  EarChain ears[2];
  Transform transform;
  double work[2 * kTransform];  // a transform's real and imaginary parts
  double sum[2 * kTransform];   // the partitions' products, summed
  float* scratch;  // maxBlock
  void* block;
};

namespace {

bool ValidFilter(const PavistoEqFilter& f, int32_t rate) {
  const bool pass = f.type == PAVISTO_EQ_LOW_PASS || f.type == PAVISTO_EQ_HIGH_PASS;
  return f.type >= PAVISTO_EQ_PEAK && f.type <= PAVISTO_EQ_HIGH_PASS && std::isfinite(f.frequency) &&
         std::isfinite(f.gain) && std::isfinite(f.q) && f.frequency > 0.0f &&
         static_cast<double>(f.frequency) < 0.5 * rate && std::fabs(f.gain) <= PAVISTO_EQ_MAX_GAIN_DB &&
         (!pass || f.gain == 0.0f) && f.q > 0.0f && f.q <= PAVISTO_EQ_MAX_Q;
}

// The audio-EQ cookbook's coefficients, divided by a0.
Section Design(const PavistoEqFilter& f, int32_t rate) {
  const double w0 = 2.0 * kPi * f.frequency / rate;
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * f.q);
  const double a = std::pow(10.0, f.gain / 40.0);
  const double root = 2.0 * std::sqrt(a) * alpha;
  double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
  switch (f.type) {
    case PAVISTO_EQ_PEAK:
      b0 = 1 + alpha * a, b1 = -2 * cs, b2 = 1 - alpha * a;
      a0 = 1 + alpha / a, a1 = -2 * cs, a2 = 1 - alpha / a;
      break;
    case PAVISTO_EQ_LOW_SHELF:
      b0 = a * ((a + 1) - (a - 1) * cs + root);
      b1 = 2 * a * ((a - 1) - (a + 1) * cs);
      b2 = a * ((a + 1) - (a - 1) * cs - root);
      a0 = (a + 1) + (a - 1) * cs + root;
      a1 = -2 * ((a - 1) + (a + 1) * cs);
      a2 = (a + 1) + (a - 1) * cs - root;
      break;
    case PAVISTO_EQ_HIGH_SHELF:
      b0 = a * ((a + 1) + (a - 1) * cs + root);
      b1 = -2 * a * ((a - 1) + (a + 1) * cs);
      b2 = a * ((a + 1) + (a - 1) * cs - root);
      a0 = (a + 1) - (a - 1) * cs + root;
      a1 = 2 * ((a - 1) - (a + 1) * cs);
      a2 = (a + 1) - (a - 1) * cs - root;
      break;
    case PAVISTO_EQ_LOW_PASS:
      b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
    default:  // PAVISTO_EQ_HIGH_PASS
      b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
      a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
      break;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0, 0.0, 0.0};
}

// |H| of one ear's whole chain at `hz`.
double Magnitude(const EarChain& ear, double hz, int32_t rate) {
  const double w = 2.0 * kPi * hz / rate;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  std::complex<double> h = ear.preamp;
  for (int i = 0; i < ear.sectionCount; ++i) {
    const Section& s = ear.sections[i];
    h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
  }
  if (ear.tapCount > 0) {
    std::complex<double> sum = 0.0, turn = 1.0;
    for (int k = 0; k < ear.tapCount; ++k) {
      sum += static_cast<double>(ear.taps[k]) * turn;
      turn *= z1;
      if ((k & 255) == 255) turn /= std::abs(turn);  // keep it on the unit circle
    }
    h *= sum;
  }
  return std::abs(h);
}

float PeakGain(const PavistoHeadphoneEq& eq) {
  const int32_t rate = eq.settings.rate;
  const double top = std::min(20000.0, 0.5 * rate * 0.999);
  double peak = 0.0;
  for (const EarChain& ear : eq.ears) {
    for (double hz = 20.0; hz <= top; hz *= std::pow(2.0, 1.0 / 48.0)) {
      peak = std::max(peak, Magnitude(ear, hz, rate));
    }
  }
  return peak > 0.0 ? static_cast<float>(20.0 * std::log10(peak)) : -1000.0f;
}

// One section's step: transposed direct form II.
inline double Step(Section& s, double v) {
  const double y = s.b0 * v + s.s1;
  s.s1 = s.b1 * v - s.a1 * y + s.s2;
  s.s2 = s.b2 * v - s.a2 * y;
  return y;
}

// Both ears' sections, frame by frame, the two chains interleaved so that
// one ear's recursion runs while the other's waits on its own.
void RunSections(EarChain& left, EarChain& right, float* l, float* r, int frames) {
  const int both = std::min(left.sectionCount, right.sectionCount);
  for (int i = 0; i < frames; ++i) {
    double vl = left.preamp * l[i], vr = right.preamp * r[i];
    int j = 0;
    for (; j < both; ++j) {
      vl = Step(left.sections[j], vl);
      vr = Step(right.sections[j], vr);
    }
    for (int k = j; k < left.sectionCount; ++k) vl = Step(left.sections[k], vl);
    for (int k = j; k < right.sectionCount; ++k) vr = Step(right.sections[k], vr);
    l[i] = static_cast<float>(vl);
    r[i] = static_cast<float>(vr);
  }
}

// y[i] = sum_k h[k] x[i - k], the history of the last n - 1 inputs in the
// line ahead of the block; tap by tap over the block, so the inner loop
// runs along the frames.
// A partition's block of input is complete: the next block's output of the
// partitioned taps, sum over j of window(newest - j) * partition j, by
// overlap-save (the window's transform's second half).
void FinishBlock(EarChain& ear, PavistoHeadphoneEq& eq) {
  double* re = eq.work;
  double* im = eq.work + kTransform;
  std::copy_n(ear.window, kTransform, re);
  std::fill_n(im, kTransform, 0.0);
  Fft(eq.transform, re, im, -1);
  ear.newest = (ear.newest + 1) % ear.parts;
  std::copy_n(eq.work, 2 * kTransform, ear.history + static_cast<std::size_t>(ear.newest) * 2 * kTransform);
  double* sr = eq.sum;
  double* si = eq.sum + kTransform;
  std::fill_n(eq.sum, 2 * kTransform, 0.0);
  for (int j = 0; j < ear.parts; ++j) {
    const int slot = (ear.newest - j + ear.parts) % ear.parts;
    const double* xr = ear.history + static_cast<std::size_t>(slot) * 2 * kTransform;
    const double* xi = xr + kTransform;
    const double* hr = ear.spectra + static_cast<std::size_t>(j) * 2 * kTransform;
    const double* hi = hr + kTransform;
    for (int k = 0; k < kTransform; ++k) {
      sr[k] += xr[k] * hr[k] - xi[k] * hi[k];
      si[k] += xr[k] * hi[k] + xi[k] * hr[k];
    }
  }
  Fft(eq.transform, sr, si, 1);
  for (int m = 0; m < kPartition; ++m) ear.rest[m] = sr[kPartition + m] / kTransform;
  std::copy_n(ear.window + kPartition, kPartition, ear.window);
}

// y[i] = sum_k h[k] x[i - k]: the first headCount taps directly, the history
// of the last headCount - 1 inputs in the line ahead of the block, tap by tap
// over the block so that the inner loop runs along the frames; then the
// partitioned rest, whose output for each block was made when the block
// before it was complete.
void RunFir(EarChain& ear, PavistoHeadphoneEq& eq, float* x, int frames) {
  const int n = ear.headCount;
  float* line = ear.line;
  float* scratch = eq.scratch;
  std::memcpy(line + (n - 1), x, sizeof(float) * static_cast<std::size_t>(frames));
  std::fill(scratch, scratch + frames, 0.0f);
  for (int k = 0; k < n; ++k) {
    const float h = ear.taps[k];
    if (h == 0.0f) continue;
    const float* from = line + (n - 1 - k);
    for (int i = 0; i < frames; ++i) scratch[i] += h * from[i];
  }
  for (int i = 0; ear.parts > 0 && i < frames;) {
    const int count = std::min(frames - i, kPartition - ear.position);
    for (int k = 0; k < count; ++k) {
      ear.window[kPartition + ear.position + k] = x[i + k];
      scratch[i + k] += static_cast<float>(ear.rest[ear.position + k]);
    }
    ear.position += count;
    i += count;
    if (ear.position == kPartition) {
      FinishBlock(ear, eq);
      ear.position = 0;
    }
  }
  std::memcpy(x, scratch, sizeof(float) * static_cast<std::size_t>(frames));
  std::memmove(line, line + frames, sizeof(float) * static_cast<std::size_t>(n - 1));
}

// Partitions of the taps beyond the direct ones, for a filter of n taps.
int PartsFor(int n) { return n > kDirectLimit ? (n - kPartition + kPartition - 1) / kPartition : 0; }

}  // namespace

extern "C" {

void PavistoHeadphoneEqDefaults(PavistoHeadphoneEqSettings* settings) {
  if (settings == nullptr) return;
  *settings = PavistoHeadphoneEqSettings{};
  settings->rate = 44100;
  settings->maxBlock = 1024;
}

PAVISTO_HRESULT PavistoHeadphoneEqCreate(const PavistoHeadphoneEqSettings* settings, PavistoHeadphoneEq** out) {
  if (out == nullptr) return PAVISTO_E_POINTER;
  *out = nullptr;
  if (settings == nullptr) return PAVISTO_E_POINTER;
  const PavistoHeadphoneEqSettings& s = *settings;
  if (s.rate < PAVISTO_EQ_MIN_RATE || s.rate > PAVISTO_EQ_MAX_RATE || s.maxBlock < 1 ||
      s.maxBlock > PAVISTO_EQ_MAX_BLOCK) {
    return PAVISTO_E_INVALIDARG;
  }
  for (int e = 0; e < 2; ++e) {
    if (s.filterCount[e] < 0 || s.filterCount[e] > PAVISTO_EQ_MAX_FILTERS || s.firLength[e] < 0 ||
        s.firLength[e] > PAVISTO_EQ_MAX_FIR || !std::isfinite(s.preamp[e]) ||
        std::fabs(s.preamp[e]) > PAVISTO_EQ_MAX_GAIN_DB) {
      return PAVISTO_E_INVALIDARG;
    }
    if ((s.filterCount[e] > 0 && s.filters[e] == nullptr) || (s.firLength[e] > 0 && s.fir[e] == nullptr)) {
      return PAVISTO_E_POINTER;
    }
    for (int i = 0; i < s.filterCount[e]; ++i) {
      if (!ValidFilter(s.filters[e][i], s.rate)) return PAVISTO_E_INVALIDARG;
    }
    for (int k = 0; k < s.firLength[e]; ++k) {
      if (!std::isfinite(s.fir[e][k])) return PAVISTO_E_INVALIDARG;
    }
  }
  // One block: the object, then per ear its sections, taps and line, then
  // the scratch.
  auto align = [](std::size_t bytes) { return (bytes + 63) / 64 * 64; };
  std::size_t bytes = align(sizeof(PavistoHeadphoneEq));
  const auto block = static_cast<std::size_t>(s.maxBlock);
  for (int e = 0; e < 2; ++e) {
    bytes += align(sizeof(Section) * static_cast<std::size_t>(s.filterCount[e]));
    if (s.firLength[e] > 0) {
      const auto n = static_cast<std::size_t>(s.firLength[e]);
      const auto parts = static_cast<std::size_t>(PartsFor(s.firLength[e]));
      const std::size_t head = parts > 0 ? kPartition : n;
      bytes += align(sizeof(float) * n) + align(sizeof(float) * (head - 1 + block));
      if (parts > 0) {
        bytes += 2 * align(sizeof(double) * parts * 2 * kTransform) + align(sizeof(double) * kTransform) +
                 align(sizeof(double) * kPartition);
      }
    }
  }
  bytes += align(sizeof(float) * block);
  void* memory = ::operator new(bytes, std::align_val_t{64}, std::nothrow);
  if (memory == nullptr) return PAVISTO_E_OUTOFMEMORY;
  std::memset(memory, 0, bytes);
  auto* cursor = static_cast<unsigned char*>(memory);
  auto take = [&](std::size_t size) {
    unsigned char* at = cursor;
    cursor += align(size);
    return at;
  };
  auto* eq = new (take(sizeof(PavistoHeadphoneEq))) PavistoHeadphoneEq{};
  eq->settings = s;
  eq->block = memory;
  MakeTransform(eq->transform);
  for (int e = 0; e < 2; ++e) {
    EarChain& ear = eq->ears[e];
    ear.preamp = std::pow(10.0, s.preamp[e] / 20.0);
    ear.sectionCount = s.filterCount[e];
    ear.sections = reinterpret_cast<Section*>(take(sizeof(Section) * static_cast<std::size_t>(ear.sectionCount)));
    for (int i = 0; i < ear.sectionCount; ++i) ear.sections[i] = Design(s.filters[e][i], s.rate);
    ear.tapCount = s.firLength[e];
    if (ear.tapCount > 0) {
      const auto n = static_cast<std::size_t>(ear.tapCount);
      ear.taps = reinterpret_cast<float*>(take(sizeof(float) * n));
      std::memcpy(ear.taps, s.fir[e], sizeof(float) * n);
      ear.parts = PartsFor(ear.tapCount);
      ear.headCount = ear.parts > 0 ? kPartition : ear.tapCount;
      ear.line = reinterpret_cast<float*>(take(sizeof(float) * (static_cast<std::size_t>(ear.headCount) - 1 + block)));
      if (ear.parts > 0) {
        const auto parts = static_cast<std::size_t>(ear.parts);
        ear.spectra = reinterpret_cast<double*>(take(sizeof(double) * parts * 2 * kTransform));
        ear.history = reinterpret_cast<double*>(take(sizeof(double) * parts * 2 * kTransform));
        ear.window = reinterpret_cast<double*>(take(sizeof(double) * kTransform));
        ear.rest = reinterpret_cast<double*>(take(sizeof(double) * kPartition));
        for (int j = 0; j < ear.parts; ++j) {
          // Partition j: taps kPartition (j + 1) on, kPartition of them.
          double* re = ear.spectra + static_cast<std::size_t>(j) * 2 * kTransform;
          double* im = re + kTransform;
          for (int k = 0; k < kPartition; ++k) {
            const int tap = kPartition * (j + 1) + k;
            re[k] = tap < ear.tapCount ? ear.taps[tap] : 0.0;
          }
          Fft(eq->transform, re, im, -1);
        }
      }
    }
    eq->settings.filters[e] = nullptr;
    eq->settings.fir[e] = nullptr;
  }
  eq->scratch = reinterpret_cast<float*>(take(sizeof(float) * block));
  *out = eq;
  return PAVISTO_S_OK;
}

void PavistoHeadphoneEqDestroy(PavistoHeadphoneEq* eq) {
  if (eq == nullptr) return;
  void* memory = eq->block;
  eq->~PavistoHeadphoneEq();
  ::operator delete(memory, std::align_val_t{64}, std::nothrow);
}

PAVISTO_HRESULT PavistoHeadphoneEqProcess(PavistoHeadphoneEq* eq, float* left, float* right, int32_t frames) {
  if (eq == nullptr) return PAVISTO_E_POINTER;
  if (frames < 0 || frames > eq->settings.maxBlock) return PAVISTO_E_INVALIDARG;
  if (frames == 0) return PAVISTO_S_OK;
  if (left == nullptr || right == nullptr) return PAVISTO_E_POINTER;
  const pavisto::render::FlushSubnormals flush;
  RunSections(eq->ears[0], eq->ears[1], left, right, frames);
  float* channels[2] = {left, right};
  for (int e = 0; e < 2; ++e) {
    if (eq->ears[e].tapCount > 0) RunFir(eq->ears[e], *eq, channels[e], frames);
  }
  return PAVISTO_S_OK;
}

void PavistoHeadphoneEqReset(PavistoHeadphoneEq* eq) {
  if (eq == nullptr) return;
  const auto block = static_cast<std::size_t>(eq->settings.maxBlock);
  for (EarChain& ear : eq->ears) {
    for (int i = 0; i < ear.sectionCount; ++i) ear.sections[i].s1 = ear.sections[i].s2 = 0.0;
    if (ear.tapCount > 0) {
      std::fill(ear.line, ear.line + (static_cast<std::size_t>(ear.headCount) - 1 + block), 0.0f);
    }
    if (ear.parts > 0) {
      const auto doubles = static_cast<std::size_t>(ear.parts) * 2 * kTransform;
      std::fill(ear.history, ear.history + doubles, 0.0);
      std::fill(ear.window, ear.window + kTransform, 0.0);
      std::fill(ear.rest, ear.rest + kPartition, 0.0);
      ear.newest = 0;
      ear.position = 0;
    }
  }
}

float PavistoHeadphoneEqPeakGain(const PavistoHeadphoneEq* eq) { return eq == nullptr ? 0.0f : PeakGain(*eq); }

}  // extern "C"
