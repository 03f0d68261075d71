#include "resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

namespace pavisto::lv2 {

namespace {

// Design margin over kStopbandDb: Kaiser's length formula is an estimate,
// and the taps are stored as floats.
constexpr double kDesignDb = kStopbandDb + 6.0;

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double quarter = 0.25 * x * x;
  for (int k = 1; k < 200 && term > 1e-21 * sum; ++k) {
    term *= quarter / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Filters are stored padded with leading zeros to a multiple of 8 taps.
constexpr int32_t kLanes = 8;
int32_t Padded(int32_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

// n a multiple of 8. Eight partial sums in a fixed order: the compiler can
// keep them in vector registers, and every build adds the same way.
float Dot(const float* a, const float* b, int32_t n) {
  float s[kLanes] = {};
  for (int32_t i = 0; i < n; i += kLanes) {
    for (int j = 0; j < kLanes; ++j) s[j] += a[i + j] * b[i + j];
  }
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// A history of the last `length` samples, kept twice in a row so that the
// newest ones always lie contiguous, oldest first.
struct History {
  float* data = nullptr;  // 2 x length
  int32_t length = 0;
  int32_t at = 0;
  void Push(float x) {
    data[at] = x;
    data[at + length] = x;
    at = at + 1 == length ? 0 : at + 1;
  }
  // The newest `n` (at most length) samples, oldest first.
  const float* Newest(int32_t n) const { return data + at + (length - n); }
  void Clear() {
    std::fill(data, data + 2 * length, 0.0f);
    at = 0;
  }
};

}  // namespace

// Each filter below is padded with leading zeros to its padded length, and
// applied to as many of the newest samples.
struct Resampler::Stage {
  int32_t length = 0;     // N, odd
  float* taps = nullptr;  // h: N, symmetric
  float* even = nullptr;  // (N + 1) / 2: 2 h[2t]
  float* odd = nullptr;   // (N - 1) / 2: 2 h[2t + 1]
  int32_t paddedTaps = 0, paddedEven = 0, paddedOdd = 0;
  History down;           // input samples, as many as the padded taps
  bool emit = true;       // the next input makes an output
  History up[2];          // input samples per ear, as many as the padded even taps
};

int32_t ResampleFactorFor(double host) {
  if (!(host > 0.0) || host >= 2.0 * kMaxFactor * kMinInnerRate) return 0;
  int32_t k = 1;
  while (host / (2 * k) >= kMinInnerRate) k *= 2;
  return k;
}

StageDesign StageFor(double host, int32_t factor, int32_t stage) {
  StageDesign d{};
  d.rate = host / static_cast<double>(1 << stage);
  const double innerNyquist = 0.5 * host / factor;
  d.passband = kPassbandEdgeHz;
  // Next to the inner rate nothing may fold below (or image above) the
  // inner Nyquist; higher up, only what would land below it after the 2:1
  // step, the later stages taking the rest.
  const bool last = (2 << stage) == factor;
  d.stopband = last ? innerNyquist : 0.5 * d.rate - innerNyquist;
  // Kaiser: N - 1 = (A - 7.95) / (2.285 x transition in radians per sample).
  const double width = 2.0 * std::numbers::pi * (d.stopband - d.passband) / d.rate;
  auto length = static_cast<int32_t>(std::ceil((kDesignDb - 7.95) / (2.285 * width))) + 1;
  d.length = length | 1;
  return d;
}

void DesignStage(const StageDesign& d, double* taps) {
  const double beta = 0.1102 * (kDesignDb - 8.7);
  const double cutoff = 0.5 * (d.passband + d.stopband) / d.rate;  // cycles per sample
  const int32_t middle = (d.length - 1) / 2;
  double sum = 0.0;
  for (int32_t i = 0; i < d.length; ++i) {
    const double t = i - middle;
    const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    const double r = t / middle;
    taps[i] = sinc * BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
    sum += taps[i];
  }
  for (int32_t i = 0; i < d.length; ++i) taps[i] /= sum;
}

Resampler* Resampler::Create(double host, int32_t factor, int32_t maxInner) {
  if (factor < 2 || factor > kMaxFactor || (factor & (factor - 1)) != 0 || maxInner < 1 || !(host > 0.0)) {
    return nullptr;
  }
  auto* r = new (std::nothrow) Resampler;
  if (r == nullptr) return nullptr;
  r->factor_ = factor;
  r->maxInner_ = maxInner;
  while ((1 << r->stages_) < factor) ++r->stages_;
  r->stage_ = new (std::nothrow) Stage[static_cast<std::size_t>(r->stages_)];
  if (r->stage_ == nullptr) {
    delete r;
    return nullptr;
  }
  // One block: per stage the taps and the two polyphase branches, twice
  // their length of decimation history and of interpolation history per
  // ear (all padded); then the two work buffers.
  std::size_t floats = 2 * static_cast<std::size_t>(factor) * static_cast<std::size_t>(maxInner);
  StageDesign designs[8];
  int32_t longest = 0;
  for (int32_t s = 0; s < r->stages_; ++s) {
    designs[s] = StageFor(host, factor, s);
    const int32_t n = designs[s].length;
    floats += static_cast<std::size_t>(3 * Padded(n) + 5 * Padded((n + 1) / 2) + Padded((n - 1) / 2));
    longest = std::max(longest, designs[s].length);
  }
  r->memory_ = new (std::nothrow) float[floats]();
  double* taps = new (std::nothrow) double[static_cast<std::size_t>(longest)];
  if (r->memory_ == nullptr || taps == nullptr) {
    delete[] taps;
    delete r;
    return nullptr;
  }
  float* at = r->memory_;
  for (int32_t s = 0; s < r->stages_; ++s) {
    Stage& st = r->stage_[s];
    const int32_t n = designs[s].length;
    const int32_t half = (n + 1) / 2;
    DesignStage(designs[s], taps);
    st.length = n;
    st.paddedTaps = Padded(n);
    st.paddedEven = Padded(half);
    st.paddedOdd = Padded(half - 1);
    // The memory is zeroed: the padding stays 0.
    st.taps = at + (st.paddedTaps - n), at += st.paddedTaps;
    st.even = at + (st.paddedEven - half), at += st.paddedEven;
    st.odd = at + (st.paddedOdd - (half - 1)), at += st.paddedOdd;
    for (int32_t i = 0; i < n; ++i) st.taps[i] = static_cast<float>(taps[i]);
    for (int32_t t = 0; t < half; ++t) st.even[t] = static_cast<float>(2.0 * taps[2 * t]);
    for (int32_t t = 0; t + 1 < half; ++t) st.odd[t] = static_cast<float>(2.0 * taps[2 * t + 1]);
    st.down = {at, st.paddedTaps, 0}, at += 2 * st.paddedTaps;
    for (History& h : st.up) h = {at, st.paddedEven, 0}, at += 2 * st.paddedEven;
    r->latency_ += (n - 1) << s;
  }
  delete[] taps;
  r->work_[0] = at;
  r->work_[1] = at + static_cast<std::ptrdiff_t>(factor) * maxInner;
  return r;
}

Resampler::~Resampler() {
  delete[] stage_;
  delete[] memory_;
}

const float* Resampler::Taps(int32_t stage, int32_t* length) const {
  if (stage < 0 || stage >= stages_) return nullptr;
  *length = stage_[stage].length;
  return stage_[stage].taps;
}

void Resampler::Reset() {
  for (int32_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    st.down.Clear();
    st.emit = true;
    for (History& h : st.up) h.Clear();
  }
}

int32_t Resampler::Decimate(const float* in, int32_t count, float* inner) {
  count = std::clamp(count, 0, factor_ * maxInner_);
  // Stage by stage in one work buffer: each writes no further than it has
  // read.
  float* work = work_[0];
  const float* from = in;
  for (int32_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    int32_t made = 0;
    for (int32_t i = 0; i < count; ++i) {
      st.down.Push(from[i]);
      if (st.emit) work[made++] = Dot(st.taps - (st.paddedTaps - st.length), st.down.Newest(st.paddedTaps), st.paddedTaps);
      st.emit = !st.emit;
    }
    count = made;
    from = work;
  }
  std::copy_n(work, count, inner);
  return count;
}

void Resampler::Interpolate(const float* innerLeft, const float* innerRight, int32_t count, float* left,
                            float* right) {
  count = std::clamp(count, 0, maxInner_);
  for (int ear = 0; ear < 2; ++ear) {
    const float* from = ear == 0 ? innerLeft : innerRight;
    int32_t n = count;
    // From the inner rate up: the last stage first, the host-rate stage
    // into the output.
    for (int32_t s = stages_ - 1; s >= 0; --s) {
      Stage& st = stage_[s];
      History& h = st.up[ear];
      float* to = s == 0 ? (ear == 0 ? left : right) : work_[s & 1];
      const int32_t half = (st.length + 1) / 2;
      const float* even = st.even - (st.paddedEven - half);
      const float* odd = st.odd - (st.paddedOdd - (half - 1));
      for (int32_t i = 0; i < n; ++i) {
        h.Push(from[i]);
        // The even branch on the newest (N + 1) / 2 inputs, the odd one on
        // the newest (N - 1) / 2.
        to[2 * i] = Dot(even, h.Newest(st.paddedEven), st.paddedEven);
        to[2 * i + 1] = Dot(odd, h.Newest(st.paddedOdd), st.paddedOdd);
      }
      n *= 2;
      from = to;
    }
  }
}

}  // namespace pavisto::lv2
