// The headphone correction's C interface (include/pavisto_headphone_eq.h):
// what it refuses, that a cut into blocks changes nothing, its largest
// gain, and a Process that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "counting_new.h"
#include "pavisto_headphone_eq.h"

extern "C" int HeadphoneEqFromC(float* left, float* right, int frames);

namespace {

using pavisto_test::g_countNew;
using pavisto_test::g_newCalls;

const PavistoEqFilter kFilters[] = {
    {PAVISTO_EQ_PEAK, 60.0f, 5.0f, 0.8f},       {PAVISTO_EQ_LOW_SHELF, 150.0f, -3.0f, 0.7f},
    {PAVISTO_EQ_HIGH_SHELF, 6000.0f, 4.0f, 0.7071f}, {PAVISTO_EQ_LOW_PASS, 15000.0f, 0.0f, 0.7071f},
    {PAVISTO_EQ_HIGH_PASS, 20.0f, 0.0f, 0.5f},
};

struct Made {
  PavistoHeadphoneEq* eq = nullptr;
  PAVISTO_HRESULT result = PAVISTO_E_UNEXPECTED;
  ~Made() { PavistoHeadphoneEqDestroy(eq); }
};

// Sections on both ears, an FIR of 37 taps on the right.
PavistoHeadphoneEqSettings Full(const std::vector<float>& fir, int maxBlock) {
  PavistoHeadphoneEqSettings s;
  PavistoHeadphoneEqDefaults(&s);
  s.maxBlock = maxBlock;
  s.preamp[0] = -4.0f;
  s.preamp[1] = -1.5f;
  for (int e = 0; e < 2; ++e) {
    s.filterCount[e] = e == 0 ? 5 : 3;
    s.filters[e] = kFilters;
  }
  s.firLength[1] = static_cast<int32_t>(fir.size());
  s.fir[1] = fir.data();
  return s;
}

std::vector<float> Noise(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(random);
  return out;
}

TEST(HeadphoneEq, RefusesWhatIsOutOfRangeAndLeavesNothing) {
  const std::vector<float> fir = Noise(37, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(PavistoHeadphoneEqSettings&, PavistoEqFilter&, std::vector<float>&)> change;
    PAVISTO_HRESULT expected;
  };
  const Case cases[] = {
      {"nothing", [](auto&, auto&, auto&) {}, PAVISTO_S_OK},
      {"rate too low", [](auto& s, auto&, auto&) { s.rate = 7999; }, PAVISTO_E_INVALIDARG},
      {"rate too high", [](auto& s, auto&, auto&) { s.rate = 384001; }, PAVISTO_E_INVALIDARG},
      {"block 0", [](auto& s, auto&, auto&) { s.maxBlock = 0; }, PAVISTO_E_INVALIDARG},
      {"block too large", [](auto& s, auto&, auto&) { s.maxBlock = PAVISTO_EQ_MAX_BLOCK + 1; }, PAVISTO_E_INVALIDARG},
      {"preamp NaN", [&](auto& s, auto&, auto&) { s.preamp[1] = nan; }, PAVISTO_E_INVALIDARG},
      {"preamp too high", [](auto& s, auto&, auto&) { s.preamp[0] = 60.5f; }, PAVISTO_E_INVALIDARG},
      {"too many filters", [](auto& s, auto&, auto&) { s.filterCount[0] = PAVISTO_EQ_MAX_FILTERS + 1; },
       PAVISTO_E_INVALIDARG},
      {"negative count", [](auto& s, auto&, auto&) { s.filterCount[1] = -1; }, PAVISTO_E_INVALIDARG},
      {"filters null", [](auto& s, auto&, auto&) { s.filters[0] = nullptr; }, PAVISTO_E_POINTER},
      {"FIR null", [](auto& s, auto&, auto&) { s.fir[1] = nullptr; }, PAVISTO_E_POINTER},
      {"FIR too long", [](auto& s, auto&, auto&) { s.firLength[1] = PAVISTO_EQ_MAX_FIR + 1; }, PAVISTO_E_INVALIDARG},
      {"FIR NaN", [&](auto&, auto&, auto& taps) { taps[5] = nan; }, PAVISTO_E_INVALIDARG},
      {"at half the rate", [](auto&, auto& f, auto&) { f.frequency = 22050.0f; }, PAVISTO_E_INVALIDARG},
      {"frequency 0", [](auto&, auto& f, auto&) { f.frequency = 0.0f; }, PAVISTO_E_INVALIDARG},
      {"Q 0", [](auto&, auto& f, auto&) { f.q = 0.0f; }, PAVISTO_E_INVALIDARG},
      {"Q negative", [](auto&, auto& f, auto&) { f.q = -1.0f; }, PAVISTO_E_INVALIDARG},
      {"Q too high", [](auto&, auto& f, auto&) { f.q = 100.5f; }, PAVISTO_E_INVALIDARG},
      {"gain infinite", [&](auto&, auto& f, auto&) { f.gain = inf; }, PAVISTO_E_INVALIDARG},
      {"unknown type", [](auto&, auto& f, auto&) { f.type = 5; }, PAVISTO_E_INVALIDARG},
      {"low-pass with a gain", [](auto&, auto& f, auto&) { f.type = PAVISTO_EQ_LOW_PASS; }, PAVISTO_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> taps = fir;
    PavistoEqFilter filters[5];
    std::copy(std::begin(kFilters), std::end(kFilters), filters);
    PavistoHeadphoneEqSettings s = Full(taps, 64);
    s.filters[0] = filters;
    s.fir[1] = taps.data();
    c.change(s, filters[0], taps);
    Made made;
    made.eq = reinterpret_cast<PavistoHeadphoneEq*>(&made);  // must come back null on failure
    made.result = PavistoHeadphoneEqCreate(&s, &made.eq);
    EXPECT_EQ(made.result, c.expected);
    EXPECT_EQ(made.eq == nullptr, c.expected != PAVISTO_S_OK);
  }
  PavistoHeadphoneEq* eq = nullptr;
  EXPECT_EQ(PavistoHeadphoneEqCreate(nullptr, &eq), PAVISTO_E_POINTER);
  EXPECT_EQ(PavistoHeadphoneEqProcess(nullptr, nullptr, nullptr, 0), PAVISTO_E_POINTER);
}

TEST(HeadphoneEq, BlocksOfAnySizeGiveTheSameOutputAndProcessAllocatesNothing) {
  const std::vector<float> fir = Noise(37, 2);
  const std::vector<float> input[2] = {Noise(1500, 3), Noise(1500, 4)};
  std::vector<float> reference[2];
  for (int block : {1500, 1, 7, 64, 333}) {
    SCOPED_TRACE(block);
    PavistoHeadphoneEqSettings s = Full(fir, block);
    Made made;
    ASSERT_EQ(PavistoHeadphoneEqCreate(&s, &made.eq), PAVISTO_S_OK);
    for (int pass = 0; pass < 2; ++pass) {  // the second after Reset
      std::vector<float> out[2] = {input[0], input[1]};
      g_newCalls = 0;
      g_countNew = true;
      for (int done = 0; done < 1500; done += block) {
        const int frames = std::min(block, 1500 - done);
        ASSERT_EQ(PavistoHeadphoneEqProcess(made.eq, out[0].data() + done, out[1].data() + done, frames),
                  PAVISTO_S_OK);
      }
      g_countNew = false;
      EXPECT_EQ(g_newCalls, 0);
      if (reference[0].empty()) {
        reference[0] = out[0];
        reference[1] = out[1];
      }
      EXPECT_EQ(out[0], reference[0]);
      EXPECT_EQ(out[1], reference[1]);
      PavistoHeadphoneEqReset(made.eq);
    }
    float left = 0.0f, right = 0.0f;
    EXPECT_EQ(PavistoHeadphoneEqProcess(made.eq, &left, &right, block + 1), PAVISTO_E_INVALIDARG);
    EXPECT_EQ(PavistoHeadphoneEqProcess(made.eq, nullptr, &right, 1), PAVISTO_E_POINTER);
  }
  EXPECT_NE(reference[0], input[0]);
}

// A long FIR (its first taps direct, the rest in partitions through
// transforms) gives the direct convolution, computed here in double
// precision, with no delay, for any cut into blocks; no allocation.
TEST(HeadphoneEq, LongFirIsTheDirectConvolution) {
  for (const int taps : {256, 257, 1000, 4096}) {
    const std::vector<float> fir = Noise(static_cast<std::size_t>(taps), 5);
    const std::vector<float> input = Noise(6000, 6);
    std::vector<double> expected(input.size(), 0.0);
    double peak = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      for (std::size_t k = 0; k < fir.size() && k <= i; ++k) expected[i] += static_cast<double>(fir[k]) * input[i - k];
      peak = std::max(peak, std::fabs(expected[i]));
    }
    for (const int block : {1, 100, 1024}) {
      SCOPED_TRACE(::testing::Message() << taps << " taps, blocks of " << block);
      PavistoHeadphoneEqSettings s;
      PavistoHeadphoneEqDefaults(&s);
      s.maxBlock = block;
      s.firLength[0] = s.firLength[1] = taps;
      s.fir[0] = s.fir[1] = fir.data();
      Made made;
      ASSERT_EQ(PavistoHeadphoneEqCreate(&s, &made.eq), PAVISTO_S_OK);
      std::vector<float> left = input, right = input;
      g_newCalls = 0;
      g_countNew = true;
      for (int done = 0; done < static_cast<int>(input.size()); done += block) {
        const int frames = std::min(block, static_cast<int>(input.size()) - done);
        PavistoHeadphoneEqProcess(made.eq, left.data() + done, right.data() + done, frames);
      }
      g_countNew = false;
      EXPECT_EQ(g_newCalls, 0);
      double worst = 0.0;
      for (std::size_t i = 0; i < input.size(); ++i) {
        worst = std::max({worst, std::fabs(left[i] - expected[i]), std::fabs(right[i] - expected[i])});
      }
      EXPECT_LT(worst / peak, 2e-6);
    }
  }
}

TEST(HeadphoneEq, PeakGainIsTheLargestGainOfEitherEar) {
  struct Case {
    const char* what;
    PavistoEqFilter filter;
    float preamp;
    float expected;
  };
  const Case cases[] = {
      {"peak", {PAVISTO_EQ_PEAK, 1000.0f, 6.0f, 1.0f}, -2.0f, 4.0f},
      {"cut", {PAVISTO_EQ_PEAK, 1000.0f, -6.0f, 1.0f}, -2.0f, -2.0f},
      {"Butterworth low-pass", {PAVISTO_EQ_LOW_PASS, 5000.0f, 0.0f, 0.70710678f}, 0.0f, 0.0f},
      {"resonant high-pass", {PAVISTO_EQ_HIGH_PASS, 100.0f, 0.0f, 2.0f}, 0.0f, 6.3f},
      {"low shelf", {PAVISTO_EQ_LOW_SHELF, 200.0f, 3.0f, 0.70710678f}, -3.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PavistoHeadphoneEqSettings s;
    PavistoHeadphoneEqDefaults(&s);
    s.filterCount[1] = 1;
    s.filters[1] = &c.filter;
    s.preamp[1] = c.preamp;
    Made made;
    ASSERT_EQ(PavistoHeadphoneEqCreate(&s, &made.eq), PAVISTO_S_OK);
    // The left ear is flat at 0 dB: a cut on the right leaves 0 as the peak.
    EXPECT_NEAR(PavistoHeadphoneEqPeakGain(made.eq), std::max(c.expected, 0.0f), 0.05f);
  }
}

// Through the header as C: a tone at the peak's centre comes out at the
// preamp plus the peak (0 dB) once the section has settled; the right ear,
// without a correction, is untouched.
TEST(HeadphoneEq, CHostRunsTheCorrection) {
  constexpr int kFrames = 4410;
  std::vector<float> left(kFrames), right(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    left[i] = right[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * 1000 * i / 44100.0));
  }
  const std::vector<float> input = left;
  ASSERT_EQ(HeadphoneEqFromC(left.data(), right.data(), kFrames), PAVISTO_S_OK);
  EXPECT_EQ(right, input);
  double in = 0, out = 0;
  for (int i = kFrames / 2; i < kFrames; ++i) {
    in += input[i] * input[i];
    out += left[i] * left[i];
  }
  EXPECT_NEAR(10 * std::log10(out / in), 0.0, 0.01);
}

}  // namespace
