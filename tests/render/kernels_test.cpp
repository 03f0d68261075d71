// The renderer's kernels: every version this processor runs against the
// plain one on the same input (to float rounding), the plain one against a
// double-precision oracle, and every version unchanged by where a run is
// cut (the renderer's output must not depend on the host's block size); the
// nearest mode's grid lookup against the general one, and the grid lookup
// against a division per ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "direction_lattice.h"
#include "filter_split.h"
#include "render_kernels.h"

namespace {

using pavisto::render::Kernels;
using pavisto::render::KernelSet;
using pavisto::render::KernelsFor;
using pavisto::render::kDelayAhead;
using pavisto::render::kDelayTaps;

// The sinc delay line's table, as the renderer fills it.
const std::vector<float>& DelayTable() {
  static const std::vector<float> table = [] {
    std::vector<float> t(pavisto::render::kDelayTableFloats);
    pavisto::render::FillDelayTable(t.data());
    return t;
  }();
  return table;
}

std::vector<float> Noise(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> out(count);
  for (float& v : out) v = uniform(generator);
  return out;
}

// An input line of `frames` samples with `history` samples before it.
struct Line {
  Line(int history_, int frames, unsigned seed)
      : history(history_), samples(Noise(static_cast<std::size_t>(history_ + frames + 2), seed)) {}
  const float* at() const { return samples.data() + history; }
  int history;
  std::vector<float> samples;
};

// |got - want| within float rounding of a sum of `terms` products whose
// magnitudes add up to `scale`.
void ExpectClose(const std::vector<float>& got, const std::vector<float>& want,
                 const std::vector<double>& scale, int terms, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t m = 0; m < got.size(); ++m) {
    const double bound = 2.0 * (terms + 2) * 5.96e-8 * scale[m];
    ASSERT_LE(std::fabs(static_cast<double>(got[m]) - want[m]), bound) << what << " frame " << m;
  }
}

// Taps and frames: every length the renderer takes at its ends and in the
// middle; frame counts below, at and just past each vector width and block.
struct Shape {
  int n;
  int frames;
};
constexpr Shape kShapes[] = {{25, 1},  {25, 7},   {64, 16},  {64, 17},  {64, 63},
                             {64, 128}, {64, 143}, {100, 64}, {100, 300}, {37, 513}};

// The sums of |h[k] x[m - k]| over k, the scale of each output's rounding.
std::vector<double> Magnitudes(const float* h, const float* x, int n, int frames) {
  std::vector<double> out(static_cast<std::size_t>(frames));
  for (int m = 0; m < frames; ++m) {
    for (int k = 0; k < n; ++k) out[static_cast<std::size_t>(m)] += std::fabs(static_cast<double>(h[k]) * x[m - k]);
  }
  return out;
}

class KernelsTest : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    kernels_ = KernelsFor(GetParam());
    if (kernels_ == nullptr) GTEST_SKIP() << "this processor (or this build) has no " << Name(GetParam());
    plain_ = KernelsFor(KernelSet::kPlain);
    std::printf("kernels: %s\n", kernels_->name);
  }
  static const char* Name(KernelSet set) {
    switch (set) {
      case KernelSet::kPlain: return "plain";
      case KernelSet::kSse2: return "sse2";
      case KernelSet::kAvx2: return "avx2";
      case KernelSet::kAvx512: return "avx512";
    }
    return "?";
  }
  const Kernels* kernels_ = nullptr;
  const Kernels* plain_ = nullptr;
};

TEST_P(KernelsTest, ConvolvePairMatchesPlain) {
  for (const Shape& shape : kShapes) {
    const auto frames = static_cast<std::size_t>(shape.frames);
    const std::vector<float> hL = Noise(static_cast<std::size_t>(shape.n), 1), hR = Noise(static_cast<std::size_t>(shape.n), 2);
    const Line xL(shape.n - 1, shape.frames, 3), xR(shape.n - 1, shape.frames, 4);
    // The outputs already hold a mix: the kernels add to it.
    const std::vector<float> mixL = Noise(frames, 5), mixR = Noise(frames, 6);
    std::vector<float> gotL = mixL, gotR = mixR, wantL = mixL, wantR = mixR;
    kernels_->convolvePair(hL.data(), xL.at(), hR.data(), xR.at(), shape.n, gotL.data(), gotR.data(),
                           shape.frames);
    plain_->convolvePair(hL.data(), xL.at(), hR.data(), xR.at(), shape.n, wantL.data(), wantR.data(),
                         shape.frames);
    std::vector<double> scaleL = Magnitudes(hL.data(), xL.at(), shape.n, shape.frames);
    std::vector<double> scaleR = Magnitudes(hR.data(), xR.at(), shape.n, shape.frames);
    for (std::size_t m = 0; m < frames; ++m) {
      scaleL[m] += std::fabs(mixL[m]);
      scaleR[m] += std::fabs(mixR[m]);
    }
    const std::string what = "n " + std::to_string(shape.n) + " frames " + std::to_string(shape.frames);
    ExpectClose(gotL, wantL, scaleL, shape.n, "left " + what);
    ExpectClose(gotR, wantR, scaleR, shape.n, "right " + what);
  }
}

// Both ears from one input: against the plain version, and in every
// version the same sums as the two-input pair given that input twice (the
// nearest mode's taps for taps).
TEST_P(KernelsTest, ConvolveStereoMatchesPlainAndThePair) {
  for (const Shape& shape : kShapes) {
    const auto frames = static_cast<std::size_t>(shape.frames);
    const std::vector<float> hL = Noise(static_cast<std::size_t>(shape.n), 1), hR = Noise(static_cast<std::size_t>(shape.n), 2);
    const Line x(shape.n - 1, shape.frames, 3);
    // The outputs are overwritten, whatever they held.
    std::vector<float> gotL = Noise(frames, 5), gotR = Noise(frames, 6), wantL = gotL, wantR = gotR;
    kernels_->convolveStereo(hL.data(), hR.data(), x.at(), shape.n, gotL.data(), gotR.data(), shape.frames);
    plain_->convolveStereo(hL.data(), hR.data(), x.at(), shape.n, wantL.data(), wantR.data(), shape.frames);
    const std::string what = "n " + std::to_string(shape.n) + " frames " + std::to_string(shape.frames);
    ExpectClose(gotL, wantL, Magnitudes(hL.data(), x.at(), shape.n, shape.frames), shape.n, "left " + what);
    ExpectClose(gotR, wantR, Magnitudes(hR.data(), x.at(), shape.n, shape.frames), shape.n, "right " + what);
    std::vector<float> pairL(frames), pairR(frames);
    kernels_->convolvePair(hL.data(), x.at(), hR.data(), x.at(), shape.n, pairL.data(), pairR.data(), shape.frames);
    EXPECT_EQ(gotL, pairL) << what;
    EXPECT_EQ(gotR, pairR) << what;
  }
}

TEST_P(KernelsTest, ConvolveFadeMatchesPlain) {
  for (const Shape& shape : kShapes) {
    const auto frames = static_cast<std::size_t>(shape.frames);
    const auto n = static_cast<std::size_t>(shape.n);
    const std::vector<float> aL = Noise(n, 7), bL = Noise(n, 8), aR = Noise(n, 21), bR = Noise(n, 22);
    const Line x(shape.n - 1, shape.frames, 9);
    // A fade of `frames` frames entered three frames in, over whatever the
    // outputs held.
    const int first = 4;
    const float scale = 1.0f / static_cast<float>(shape.frames + 3);
    std::vector<float> gotL = Noise(frames, 10), gotR = Noise(frames, 24), wantL = gotL, wantR = gotR;
    kernels_->convolveFade(aL.data(), bL.data(), aR.data(), bR.data(), x.at(), shape.n, gotL.data(), gotR.data(),
                           shape.frames, first, scale);
    plain_->convolveFade(aL.data(), bL.data(), aR.data(), bR.data(), x.at(), shape.n, wantL.data(), wantR.data(),
                         shape.frames, first, scale);
    std::vector<double> scaleL = Magnitudes(aL.data(), x.at(), shape.n, shape.frames);
    std::vector<double> scaleR = Magnitudes(aR.data(), x.at(), shape.n, shape.frames);
    const std::vector<double> otherL = Magnitudes(bL.data(), x.at(), shape.n, shape.frames);
    const std::vector<double> otherR = Magnitudes(bR.data(), x.at(), shape.n, shape.frames);
    for (std::size_t m = 0; m < frames; ++m) {
      scaleL[m] += otherL[m];
      scaleR[m] += otherR[m];
    }
    const std::string what = "n " + std::to_string(shape.n) + " frames " + std::to_string(shape.frames);
    ExpectClose(gotL, wantL, scaleL, shape.n, "left " + what);
    ExpectClose(gotR, wantR, scaleR, shape.n, "right " + what);
  }
}

TEST_P(KernelsTest, FractionalRunsMatchPlain) {
  struct Glide {
    float from;
    float step;
  };
  // Still at a fraction of 0 (weights 0, 1, 0, 0), still between nodes, and
  // gliding either way by up to half a sample over a run, across integers.
  const Glide glides[] = {{0.0f, 0.0f}, {3.37f, 0.0f}, {2.9f, 0.03f}, {7.1f, -0.031f}};
  for (const Glide& glide : glides) {
    for (const int count : {1, 5, 16, 33, 128}) {
      const Line x(12, count, 11);
      std::vector<float> got(static_cast<std::size_t>(count)), want(got.size());
      kernels_->fractionalRuns(x.at(), got.data(), count, glide.from, glide.step, 3, 16);
      plain_->fractionalRuns(x.at(), want.data(), count, glide.from, glide.step, 3, 16);
      // Weights within 1.5 in magnitude, samples within 0.5.
      const std::vector<double> scale(got.size(), 3.0);
      ExpectClose(got, want, scale, 16, "glide from " + std::to_string(glide.from) + " count " + std::to_string(count));
      if (glide.from == 0.0f && glide.step == 0.0f) {
        for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], x.at()[i]) << i;
      }
    }
  }
}

// Fast glides, the integer delay taken per frame: a jump of 30 samples over
// one update period either way, and one faster than a sample per frame.
TEST_P(KernelsTest, FractionalGlideMatchesPlain) {
  struct Glide {
    float from;
    float step;
  };
  const Glide glides[] = {{3.2f, 30.0f / 128.0f}, {33.7f, -30.0f / 128.0f}, {1.0f, 1.3f}};
  for (const Glide& glide : glides) {
    for (const int count : {1, 5, 16, 128}) {
      const Line x(240, count, 20);
      std::vector<float> got(static_cast<std::size_t>(count)), want(got.size());
      kernels_->fractionalGlide(x.at(), got.data(), count, glide.from, glide.step, 2);
      plain_->fractionalGlide(x.at(), want.data(), count, glide.from, glide.step, 2);
      std::vector<double> scale(got.size());
      for (int i = 0; i < count; ++i) {
        const auto d = static_cast<int>(glide.from + glide.step * static_cast<float>(2 + i));
        for (int t = -2; t <= 1; ++t) scale[static_cast<std::size_t>(i)] += 1.5 * std::fabs(x.at()[i - d + t]);
      }
      ExpectClose(got, want, scale, 16, "glide step " + std::to_string(glide.step) + " count " + std::to_string(count));
    }
  }
}

// The interpolated mode's delay through the windowed sinc: still at a whole
// delay (a unit impulse) and between rows, slow glides (taps at the ends of
// each run) either way and one across an integer, and fast glides (each
// frame's own taps) either way, faster than a sample per frame either way,
// and one whose 128 frames read more input than the fast glide reverses at
// once.
TEST_P(KernelsTest, SincRunsMatchPlain) {
  struct Glide {
    float from;
    float step;
  };
  const Glide glides[] = {{3.0f, 0.0f},        {5.37f, 0.0f},          {4.1f, 0.003f}, {6.02f, -0.0035f},
                          {3.2f, 30.0f / 128}, {40.7f, -30.0f / 128},  {3.1f, 1.3f},   {400.5f, -2.9f},
                          {3.3f, 6.0f}};
  for (const Glide& glide : glides) {
    for (const int count : {1, 5, 16, 33, 128}) {
      const float longest = std::max(glide.from, glide.from + glide.step * static_cast<float>(3 + count));
      const Line x(std::max(48, static_cast<int>(longest) + kDelayTaps), count, 25);
      std::vector<float> got(static_cast<std::size_t>(count)), want(got.size());
      kernels_->sincRuns(x.at(), got.data(), count, glide.from, glide.step, 3, 16, DelayTable().data());
      plain_->sincRuns(x.at(), want.data(), count, glide.from, glide.step, 3, 16, DelayTable().data());
      // Taps within 1.2 in magnitude, samples within 0.5.
      const std::vector<double> scale(got.size(), 5.0);
      const std::string what = "from " + std::to_string(glide.from) + " step " + std::to_string(glide.step) +
                               " count " + std::to_string(count);
      ExpectClose(got, want, scale, 2 * kDelayTaps, what);
      if (glide.step == 0.0f && glide.from == 3.0f) {
        for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], x.at()[i - 3]) << what;
      }
    }
  }
}

// Still delays added straight into the mix add exactly what sincRuns stores
// for them: the same taps, the same sums, in every version and at every
// count (whole vectors, the last frames, both), each ear its own delay.
TEST_P(KernelsTest, StillSincMixAddsWhatSincRunsStores) {
  for (const float delay : {3.0f, 3.2f, 7.77f, 20.5f}) {
    const float delays[2] = {delay, delay + 1.37f};
    for (const int count : {1, 7, 16, 17, 63, 128, 143}) {
      const Line x[2] = {Line(48, count, 26), Line(48, count, 28)};
      std::vector<float> stored[2];
      int whole[2] = {0, 0};
      float taps[2][kDelayTaps];
      const float* at[2];
      for (int e = 0; e < 2; ++e) {
        stored[e].resize(static_cast<std::size_t>(count));
        kernels_->sincRuns(x[e].at(), stored[e].data(), count, delays[e], 0.0f, 0, 16, DelayTable().data());
        kernels_->stillSinc(DelayTable().data(), delays[e], &whole[e], taps[e]);
        at[e] = x[e].at() - whole[e] + kDelayAhead;
      }
      const std::string what = "delay " + std::to_string(delay) + " count " + std::to_string(count);
      std::vector<float> mixed[2] = {std::vector<float>(stored[0].size()), std::vector<float>(stored[0].size())};
      kernels_->sincMix(at[0], at[1], mixed[0].data(), mixed[1].data(), count, taps[0], taps[1]);
      EXPECT_EQ(mixed[0], stored[0]) << what;
      EXPECT_EQ(mixed[1], stored[1]) << what;
      std::vector<float> onMix[2] = {Noise(stored[0].size(), 27), Noise(stored[0].size(), 29)};
      const std::vector<float> before[2] = {onMix[0], onMix[1]};
      kernels_->sincMix(at[0], at[1], onMix[0].data(), onMix[1].data(), count, taps[0], taps[1]);
      for (int e = 0; e < 2; ++e) {
        for (std::size_t i = 0; i < onMix[e].size(); ++i) {
          ASSERT_EQ(onMix[e][i], before[e][i] + stored[e][i]) << what << " ear " << e << " frame " << i;
        }
      }
    }
  }
}

// The renderer cuts runs where the host's blocks and the update period end:
// a run cut anywhere adds exactly what the whole run adds.
TEST_P(KernelsTest, CutRunsAddTheSame) {
  constexpr int kN = 64;
  constexpr int kFrames = 300;
  const std::vector<float> hL = Noise(kN, 12), hR = Noise(kN, 13);
  const Line xL(kN - 1, kFrames, 14), xR(kN - 1, kFrames, 15);
  std::vector<float> wholeL(kFrames, 0.25f), wholeR(kFrames, -0.25f);
  std::vector<float> fadeWhole(kFrames), fadeWholeR(kFrames), delayWhole(kFrames);
  std::vector<float> stereoWhole(kFrames), stereoWholeR(kFrames);
  kernels_->convolvePair(hL.data(), xL.at(), hR.data(), xR.at(), kN, wholeL.data(), wholeR.data(), kFrames);
  kernels_->convolveStereo(hL.data(), hR.data(), xL.at(), kN, stereoWhole.data(), stereoWholeR.data(), kFrames);
  kernels_->convolveFade(hL.data(), hR.data(), hR.data(), hL.data(), xL.at(), kN, fadeWhole.data(),
                         fadeWholeR.data(), kFrames, 1, 1.0f / kFrames);
  kernels_->fractionalRuns(xL.at(), delayWhole.data(), kFrames, 2.3f, 0.001f, 0, 16);
  // A glide of 0.15 samples per frame from a delay of 2: at most 47.3 of
  // the line's 63 samples of history.
  std::vector<float> glideWhole(kFrames), glideCut(kFrames);
  kernels_->fractionalGlide(xL.at(), glideWhole.data(), kFrames, 2.0f, 0.15f, 0);
  // The sinc: a slow glide across integers and a fast one.
  std::vector<float> sincSlowWhole(kFrames), sincFastWhole(kFrames);
  const float* table = DelayTable().data();
  kernels_->sincRuns(xL.at(), sincSlowWhole.data(), kFrames, 3.3f, 0.003f, 0, 16, table);
  kernels_->sincRuns(xL.at(), sincFastWhole.data(), kFrames, 3.0f, 0.15f, 0, 16, table);
  // Faster than a sample per frame: going down, and going up so fast that
  // a whole call's 128 frames read more input than the glide reverses at
  // once, where shorter calls' frames do not.
  const Line far(1900, kFrames, 16);
  std::vector<float> sincDownWhole(kFrames), sincFarWhole(kFrames);
  kernels_->sincRuns(far.at(), sincDownWhole.data(), kFrames, 700.2f, -1.7f, 0, 16, table);
  kernels_->sincRuns(far.at(), sincFarWhole.data(), kFrames, 3.4f, 6.0f, 0, 16, table);
  for (const int cut : {1, 7, 16, 64, 100, 128}) {
    std::vector<float> cutL(kFrames, 0.25f), cutR(kFrames, -0.25f);
    std::vector<float> fadeCut(kFrames), fadeCutR(kFrames), delayCut(kFrames);
    std::vector<float> stereoCut(kFrames), stereoCutR(kFrames);
    std::vector<float> sincSlowCut(kFrames), sincFastCut(kFrames), sincDownCut(kFrames), sincFarCut(kFrames);
    for (int m = 0; m < kFrames; m += cut) {
      const int count = std::min(cut, kFrames - m);
      kernels_->convolvePair(hL.data(), xL.at() + m, hR.data(), xR.at() + m, kN, cutL.data() + m,
                             cutR.data() + m, count);
      kernels_->convolveStereo(hL.data(), hR.data(), xL.at() + m, kN, stereoCut.data() + m, stereoCutR.data() + m,
                               count);
      kernels_->convolveFade(hL.data(), hR.data(), hR.data(), hL.data(), xL.at() + m, kN, fadeCut.data() + m,
                             fadeCutR.data() + m, count, 1 + m, 1.0f / kFrames);
      kernels_->fractionalRuns(xL.at() + m, delayCut.data() + m, count, 2.3f, 0.001f, m, 16);
      kernels_->fractionalGlide(xL.at() + m, glideCut.data() + m, count, 2.0f, 0.15f, m);
      kernels_->sincRuns(xL.at() + m, sincSlowCut.data() + m, count, 3.3f, 0.003f, m, 16, table);
      kernels_->sincRuns(xL.at() + m, sincFastCut.data() + m, count, 3.0f, 0.15f, m, 16, table);
      kernels_->sincRuns(far.at() + m, sincDownCut.data() + m, count, 700.2f, -1.7f, m, 16, table);
      kernels_->sincRuns(far.at() + m, sincFarCut.data() + m, count, 3.4f, 6.0f, m, 16, table);
    }
    EXPECT_EQ(cutL, wholeL) << "cut " << cut;
    EXPECT_EQ(cutR, wholeR) << "cut " << cut;
    EXPECT_EQ(stereoCut, stereoWhole) << "cut " << cut;
    EXPECT_EQ(stereoCutR, stereoWholeR) << "cut " << cut;
    EXPECT_EQ(fadeCut, fadeWhole) << "cut " << cut;
    EXPECT_EQ(fadeCutR, fadeWholeR) << "cut " << cut;
    EXPECT_EQ(delayCut, delayWhole) << "cut " << cut;
    EXPECT_EQ(glideCut, glideWhole) << "cut " << cut;
    EXPECT_EQ(sincSlowCut, sincSlowWhole) << "cut " << cut;
    EXPECT_EQ(sincFastCut, sincFastWhole) << "cut " << cut;
    EXPECT_EQ(sincDownCut, sincDownWhole) << "cut " << cut;
    EXPECT_EQ(sincFarCut, sincFarWhole) << "cut " << cut;
  }
}

// A fade of an odd number of taps (the last, even tap on its own) cut
// anywhere gives what the whole fade gives: every frame is the same in a
// whole block, in the vectors after the blocks and in the last frames.
TEST_P(KernelsTest, FadeOfOddTapsCutAnywhereAddsTheSame) {
  constexpr int kN = 37;
  constexpr int kFrames = 300;
  const std::vector<float> a = Noise(kN, 41), b = Noise(kN, 42), c = Noise(kN, 43), d = Noise(kN, 44);
  const Line x(kN - 1, kFrames, 45);
  std::vector<float> wholeL(kFrames), wholeR(kFrames);
  kernels_->convolveFade(a.data(), b.data(), c.data(), d.data(), x.at(), kN, wholeL.data(), wholeR.data(), kFrames,
                         3, 1.0f / (kFrames + 2));
  for (const int cut : {1, 7, 16, 24, 48, 64, 100}) {
    std::vector<float> cutL(kFrames), cutR(kFrames);
    for (int m = 0; m < kFrames; m += cut) {
      kernels_->convolveFade(a.data(), b.data(), c.data(), d.data(), x.at() + m, kN, cutL.data() + m,
                             cutR.data() + m, std::min(cut, kFrames - m), 3 + m, 1.0f / (kFrames + 2));
    }
    EXPECT_EQ(cutL, wholeL) << "cut " << cut;
    EXPECT_EQ(cutR, wholeR) << "cut " << cut;
  }
}

// A glide slow enough for longer runs (32 to 256 frames, across an integer
// delay once) against the plain version, and cut anywhere it adds what the
// whole call adds.
TEST_P(KernelsTest, SlowSincGlidesInLongRunsMatchPlainAndCutAnywhere) {
  constexpr int kFrames = 600;
  const Line x(48, kFrames, 26);
  const float* table = DelayTable().data();
  for (const float step : {0.0015f, -0.0004f, 0.0002f}) {
    const float from = 4.95f;
    std::vector<float> got(kFrames), want(kFrames);
    kernels_->sincRuns(x.at(), got.data(), kFrames, from, step, 5, 16, table);
    plain_->sincRuns(x.at(), want.data(), kFrames, from, step, 5, 16, table);
    ExpectClose(got, want, std::vector<double>(kFrames, 5.0), 2 * kDelayTaps, "step " + std::to_string(step));
    for (const int cut : {1, 13, 64, 100}) {
      std::vector<float> pieces(kFrames);
      for (int m = 0; m < kFrames; m += cut) {
        kernels_->sincRuns(x.at() + m, pieces.data() + m, std::min(cut, kFrames - m), from, step, 5 + m, 16, table);
      }
      EXPECT_EQ(pieces, got) << "step " << step << " cut " << cut;
    }
  }
}

// The blend of up to four points' taps per ear, each ear with its own
// points, and the gain glide (also cut anywhere), against the plain version.
TEST_P(KernelsTest, BlendAndMixGainMatchPlain) {
  for (const int n : {25, 64, 70, 100}) {
    std::vector<std::vector<float>> taps;
    for (unsigned p = 0; p < 8; ++p) taps.push_back(Noise(static_cast<std::size_t>(n), 30 + p));
    const float* hL[4] = {taps[0].data(), taps[1].data(), taps[2].data(), taps[3].data()};
    const float* hR[4] = {taps[4].data(), taps[5].data(), taps[6].data(), taps[7].data()};
    const float wL[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    const float wR[4] = {0.15f, 0.25f, 0.35f, 0.25f};
    for (int countL = 1; countL <= 4; ++countL) {
      for (const int countR : {1, countL, 4}) {
        std::vector<float> got[2], want[2];
        for (int e = 0; e < 2; ++e) {
          got[e].resize(static_cast<std::size_t>(n));
          want[e].resize(static_cast<std::size_t>(n));
        }
        kernels_->blendPair(hL, wL, countL, hR, wR, countR, n, got[0].data(), got[1].data());
        plain_->blendPair(hL, wL, countL, hR, wR, countR, n, want[0].data(), want[1].data());
        for (int e = 0; e < 2; ++e) {
          const float* const* h = e == 0 ? hL : hR;
          const float* w = e == 0 ? wL : wR;
          const int count = e == 0 ? countL : countR;
          std::vector<double> scale(static_cast<std::size_t>(n));
          for (int k = 0; k < n; ++k) {
            for (int p = 0; p < count; ++p) scale[static_cast<std::size_t>(k)] += std::fabs(w[p] * h[p][k]);
          }
          ExpectClose(got[e], want[e], scale, count,
                      "blend of " + std::to_string(count) + " n " + std::to_string(n) + " ear " + std::to_string(e));
        }
      }
    }
    // One point of weight 1 is its taps exactly.
    const float one = 1.0f;
    std::vector<float> single[2] = {std::vector<float>(static_cast<std::size_t>(n)),
                                    std::vector<float>(static_cast<std::size_t>(n))};
    kernels_->blendPair(hL, &one, 1, hR, &one, 1, n, single[0].data(), single[1].data());
    EXPECT_EQ(single[0], taps[0]);
    EXPECT_EQ(single[1], taps[4]);
  }
  // The gain glide added to a mix.
  constexpr int kFrames = 300;
  const std::vector<float> x = Noise(kFrames, 34), mix = Noise(kFrames, 35);
  std::vector<float> whole = mix, want = mix;
  kernels_->mixGain(x.data(), whole.data(), kFrames, 0.25f, 0.0031f, 7);
  plain_->mixGain(x.data(), want.data(), kFrames, 0.25f, 0.0031f, 7);
  ExpectClose(whole, want, std::vector<double>(kFrames, 2.0), 2, "gain glide");
  for (const int cut : {1, 5, 16, 100}) {
    std::vector<float> pieces = mix;
    for (int m = 0; m < kFrames; m += cut) {
      kernels_->mixGain(x.data() + m, pieces.data() + m, std::min(cut, kFrames - m), 0.25f, 0.0031f, 7 + m);
    }
    EXPECT_EQ(pieces, whole) << "cut " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, KernelsTest,
                         ::testing::Values(KernelSet::kPlain, KernelSet::kSse2, KernelSet::kAvx2,
                                           KernelSet::kAvx512),
                         [](const ::testing::TestParamInfo<KernelSet>& set) {
                           switch (set.param) {
                             case KernelSet::kPlain: return std::string("plain");
                             case KernelSet::kSse2: return std::string("sse2");
                             case KernelSet::kAvx2: return std::string("avx2");
                             case KernelSet::kAvx512: return std::string("avx512");
                           }
                           return std::string("unknown");
                         });

// The plain version against double-precision sums of the same products.
TEST(PlainKernelsTest, MatchDoubleSums) {
  const Kernels& plain = *KernelsFor(KernelSet::kPlain);
  constexpr int kN = 64;
  constexpr int kFrames = 70;
  const std::vector<float> hL = Noise(kN, 16), hR = Noise(kN, 17);
  const Line xL(kN - 1, kFrames, 18), xR(kN - 1, kFrames, 19);
  std::vector<float> left(kFrames), right(kFrames), fade(kFrames), fadeR(kFrames), delayed(kFrames);
  std::vector<float> stereoL(kFrames), stereoR(kFrames);
  plain.convolvePair(hL.data(), xL.at(), hR.data(), xR.at(), kN, left.data(), right.data(), kFrames);
  plain.convolveStereo(hL.data(), hR.data(), xL.at(), kN, stereoL.data(), stereoR.data(), kFrames);
  plain.convolveFade(hL.data(), hR.data(), hR.data(), hL.data(), xL.at(), kN, fade.data(), fadeR.data(), kFrames, 1,
                     1.0f / kFrames);
  const float fraction = 0.25f;
  plain.fractionalRuns(xL.at(), delayed.data(), kFrames, fraction, 0.0f, 0, 16);
  // A still delay of 5.25 taken per frame is the same interpolation five
  // samples further back.
  std::vector<float> glided(kFrames);
  plain.fractionalGlide(xL.at() + 5, glided.data(), kFrames, 5.0f + fraction, 0.0f, 0);
  // The sinc at a still 5.25 samples: the table's row for a quarter sample.
  std::vector<float> sinc(kFrames);
  plain.sincRuns(xL.at(), sinc.data(), kFrames, 5.0f + fraction, 0.0f, 0, 16, DelayTable().data());
  const float* row = DelayTable().data() + pavisto::render::kDelayPhases / 4 * kDelayTaps;
  // Lagrange weights at f = 0.25, nodes -1, 0, 1, 2.
  const double f = fraction;
  const double w[4] = {-f * (f - 1) * (f - 2) / 6, (f + 1) * (f - 1) * (f - 2) / 2,
                       -(f + 1) * f * (f - 2) / 2, (f + 1) * f * (f - 1) / 6};
  for (int m = 0; m < kFrames; ++m) {
    double l = 0.0, r = 0.0, rFromLeftInput = 0.0;
    for (int k = 0; k < kN; ++k) {
      l += static_cast<double>(hL[k]) * xL.at()[m - k];
      r += static_cast<double>(hR[k]) * xR.at()[m - k];
      rFromLeftInput += static_cast<double>(hR[k]) * xL.at()[m - k];
    }
    const double g = static_cast<double>(m + 1) / kFrames;
    const double faded = g * l + (1.0 - g) * rFromLeftInput;
    const double fadedR = g * rFromLeftInput + (1.0 - g) * l;
    const double d = w[0] * xL.at()[m + 1] + w[1] * xL.at()[m] + w[2] * xL.at()[m - 1] + w[3] * xL.at()[m - 2];
    double s = 0.0;
    for (int j = 0; j < kDelayTaps; ++j) s += static_cast<double>(row[j]) * xL.at()[m - 5 + kDelayAhead - j];
    const auto i = static_cast<std::size_t>(m);
    EXPECT_NEAR(sinc[i], s, 1e-6) << m;
    EXPECT_NEAR(left[i], l, 1e-5) << m;
    EXPECT_NEAR(right[i], r, 1e-5) << m;
    EXPECT_NEAR(stereoL[i], l, 1e-5) << m;
    EXPECT_NEAR(stereoR[i], rFromLeftInput, 1e-5) << m;
    EXPECT_NEAR(fade[i], faded, 1e-5) << m;
    EXPECT_NEAR(fadeR[i], fadedR, 1e-5) << m;
    EXPECT_NEAR(delayed[i], d, 1e-6) << m;
    EXPECT_EQ(glided[i], delayed[i]) << m;
  }
}

// The nearest mode's lookup (the grid's unit vectors made once, the
// candidates compared as they are found) picks the point the general one
// picks from Surrounding's points: on and between the rings and the grid
// azimuths, at the poles and at +-180, and at random directions.
TEST(NearestLookupTest, PicksTheSamePointAsTheGeneralLookup) {
  const pavisto::render::Vector3* stored = pavisto::render::StoredVectors();
  std::vector<std::pair<double, double>> directions;
  for (int e = -120; e <= 120; ++e) {
    for (int a = -240; a <= 240; ++a) directions.emplace_back(0.75 * a, 0.75 * e);
  }
  std::mt19937 generator(40);
  std::uniform_real_distribution<double> azimuth(-180.0, 180.0), elevation(-90.0, 90.0);
  for (int i = 0; i < 20000; ++i) directions.emplace_back(azimuth(generator), elevation(generator));
  for (const auto& [a, e] : directions) {
    const pavisto::render::GridPoint fast = pavisto::render::Nearest(a, e, stored);
    const pavisto::render::GridPoint general = pavisto::render::Nearest(a, e);
    ASSERT_EQ(fast.index, general.index) << a << " " << e;
    ASSERT_EQ(fast.mirrored, general.mirrored) << a << " " << e;
    ASSERT_EQ(fast.weight, 1.0f);
  }
}

// Surrounding as its contract reads: each ring's azimuth placed by its own
// division by the ring's step, and wrapped by remainders.
int ReferenceSurrounding(double azimuth, double elevation, pavisto::render::GridPoint out[4]) {
  const double e = std::clamp((elevation + 90.0) / 6.0, 0.0, 30.0);
  const int lower = std::min(static_cast<int>(e), pavisto::render::kRings - 2);
  const double t = e - lower;
  int count = 0;
  const auto ring = [&](int r, double ringWeight) {
    if (ringWeight <= 0.0) return;
    const int step = pavisto::render::RingStep(r);
    if (step == 0) {
      out[count++] = {pavisto::render::StoredIndex(r, 0), false, static_cast<float>(ringWeight)};
      return;
    }
    const int half = 180 / step;
    const auto point = [&](int j, double weight) {
      j = ((j + half) % (2 * half) + 2 * half) % (2 * half) - half;
      out[count++] = {pavisto::render::StoredIndex(r, j < 0 ? -j : j), j < 0 && j != -half,
                      static_cast<float>(weight)};
    };
    const double p = azimuth / step;
    const double j0 = std::floor(p);
    const double u = p - j0;
    if (1.0 - u > 0.0) point(static_cast<int>(j0), ringWeight * (1.0 - u));
    if (u > 0.0) point(static_cast<int>(j0) + 1, ringWeight * u);
  };
  ring(lower, 1.0 - t);
  ring(lower + 1, t);
  return count;
}

// The lookup places the azimuth on every ring from one quotient: the same
// points and weights, to the bit, as a division per ring, on and between
// the rings and grid azimuths, at +-180 and the poles, for azimuths within
// a few places of the subnormals, and at random directions.
TEST(SurroundingTest, MatchesADivisionPerRing) {
  std::vector<std::pair<double, double>> directions;
  for (int e = -120; e <= 120; ++e) {
    for (int a = -240; a <= 240; ++a) directions.emplace_back(0.75 * a, 0.75 * e);
  }
  // Subnormal azimuths, where a halved quotient can round twice (4 x 2^-1074
  // over 6 is one place, halved from over 3 it is 0), and the first normal
  // ones; rings of every step.
  std::vector<double> tiny;
  for (int k = 1; k <= 64; ++k) tiny.push_back(k * 0x1p-1074);
  for (const double t : {0x1p-1040, 0x1p-1022, 0x1p-1021, 0x1p-1020, 0x1p-1019, 0x1p-1017, 1e-300}) {
    for (const double k : {1.0, 3.0, 5.0, 7.0}) tiny.push_back(k * t);
  }
  for (const double t : tiny) {
    for (const double e : {-89.0, -45.0, 0.0, 3.0, 45.0, 70.0}) {
      directions.emplace_back(t, e);
      directions.emplace_back(-t, e);
    }
  }
  std::mt19937 generator(41);
  std::uniform_real_distribution<double> azimuth(-180.0, 180.0), elevation(-90.0, 90.0);
  for (int i = 0; i < 20000; ++i) directions.emplace_back(azimuth(generator), elevation(generator));
  for (const auto& [a, e] : directions) {
    pavisto::render::GridPoint got[4], want[4];
    const int count = pavisto::render::Surrounding(a, e, got);
    ASSERT_EQ(count, ReferenceSurrounding(a, e, want)) << a << " " << e;
    for (int p = 0; p < count; ++p) {
      ASSERT_EQ(got[p].index, want[p].index) << a << " " << e << " point " << p;
      ASSERT_EQ(got[p].mirrored, want[p].mirrored) << a << " " << e << " point " << p;
      ASSERT_EQ(got[p].weight, want[p].weight) << a << " " << e << " point " << p;
    }
  }
}

}  // namespace
