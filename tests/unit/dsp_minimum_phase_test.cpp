#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <numbers>

#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"
#include "dsp_test_support.h"

namespace pavisto {
namespace {

using test::Buffer;
using test::Uniform;

TEST(ToMagnitudePhase, ZeroBinTakesFloorAndOthersPowerAndAngle) {
  Buffer re{};
  Buffer im{};
  re[1] = 3.0f;
  im[1] = 4.0f;
  re[2] = -2.0f;  // a negative real bin: phase pi
  re[64] = -1.0f;  // Nyquist of a real signal, phase pi, negated in place
  // Bins above 64 are not read: poison them.
  for (std::int32_t i = 65; i < kSpectrumLength; ++i) re[i] = im[i] = 1e30f;
  ToMagnitudePhase(re.data(), im.data(), kSpectrumLength);

  EXPECT_EQ(re[0], -100.0f);
  EXPECT_EQ(im[0], 0.0f);
  EXPECT_EQ(re[1], RoundToFloat(10.0 * std::log10(25.0)));
  EXPECT_EQ(im[1], RoundToFloat(std::atan2(4.0, 3.0)));
  EXPECT_EQ(re[127], re[1]);
  EXPECT_EQ(im[127], -im[1]);
  EXPECT_EQ(re[2], RoundToFloat(10.0 * std::log10(4.0)));
  EXPECT_EQ(im[2], kPi);
  EXPECT_EQ(re[3], -100.0f);  // untouched zero bins below 64 take the floor too
  EXPECT_EQ(re[125], -100.0f);
  EXPECT_EQ(re[64], 0.0f);
  EXPECT_EQ(im[64], -kPi);
}

TEST(MagnitudePhase, RoundTripGivesBackSpectrumOfRealSignal) {
  Uniform random(11);
  for (int round = 0; round < 10; ++round) {
    Buffer re = test::RandomBuffer(random, -1.0, 1.0);
    Buffer im{};
    Fft(re.data(), im.data(), kSpectrumLength, -1);
    const Buffer re0 = re;
    const Buffer im0 = im;
    ToMagnitudePhase(re.data(), im.data(), kSpectrumLength);
    EXPECT_TRUE(test::IsMirrored(re));
    FromMagnitudePhase(re.data(), im.data(), kSpectrumLength);
    for (std::int32_t k = 0; k < kSpectrumLength; ++k) {
      // Bins are of order 10: a few float32 steps of that size.
      ASSERT_NEAR(re[k], re0[k], 1e-5) << k;
      ASSERT_NEAR(im[k], im0[k], 1e-5) << k;
      if (k >= 1 && k < 64) {
        ASSERT_EQ(re[128 - k], re[k]);
        ASSERT_EQ(im[128 - k], -im[k]);
      }
    }
  }
}

TEST(QuadratureRotate, CosineBecomesNegatedSine) {
  Buffer x{};
  Buffer y{};
  for (std::int32_t t = 0; t < kSpectrumLength; ++t) {
    x[t] = RoundToFloat(std::cos(2.0 * std::numbers::pi * 3.0 * t / 128.0));
  }
  QuadratureRotate(x.data(), y.data(), kSpectrumLength);
  for (std::int32_t t = 0; t < kSpectrumLength; ++t) {
    // Measured worst: 1.01e-6, the float32 twiddle step of the two transforms.
    EXPECT_NEAR(x[t], -std::sin(2.0 * std::numbers::pi * 3.0 * t / 128.0), 1.5e-6) << t;
    EXPECT_NEAR(y[t], 0.0, 1e-6) << t;
  }
}

TEST(QuadratureRotate, ConstantMovesToImaginaryPart) {
  Buffer x{};
  Buffer y{};
  x.fill(0.75f);
  QuadratureRotate(x.data(), y.data(), kSpectrumLength);
  for (std::int32_t t = 0; t < kSpectrumLength; ++t) {
    EXPECT_NEAR(x[t], 0.0, 1e-7) << t;
    EXPECT_NEAR(y[t], 0.75, 1e-7) << t;
  }
}

struct FlatCase {
  float decibels;
  double peak;  // 10^(D/20)
};

void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.decibels << " dB"; }

class MinimumPhaseOfFlat : public ::testing::TestWithParam<FlatCase> {};

TEST_P(MinimumPhaseOfFlat, IsScaledImpulse) {
  const FlatCase c = GetParam();
  Buffer buf{};
  Buffer tmp{};
  Buffer scr{};
  buf.fill(c.decibels);
  MinimumPhase(buf.data(), tmp.data(), scr.data());
  EXPECT_NEAR(buf[0], c.peak, 1e-6 * c.peak);
  for (std::int32_t k = 1; k < kSpectrumLength; ++k) EXPECT_NEAR(buf[k], 0.0, 1e-6 * c.peak) << k;
  EXPECT_EQ(scr, buf);
}

INSTANTIATE_TEST_SUITE_P(Levels, MinimumPhaseOfFlat,
                         ::testing::Values(FlatCase{0.0f, 1.0}, FlatCase{6.0f, 1.9952623149688795},
                                           FlatCase{-20.0f, 0.1}, FlatCase{-100.0f, 1e-5}));

TEST(MinimumPhase, FlatZeroDecibelsIsExactUnitImpulse) {
  Buffer buf{};
  Buffer tmp{};
  Buffer scr{};
  MinimumPhase(buf.data(), tmp.data(), scr.data());
  for (std::int32_t k = 0; k < kSpectrumLength; ++k) EXPECT_EQ(buf[k], k == 0 ? 1.0f : 0.0f) << k;
}

// (1, -0.5) has its zero inside the unit circle, its time reverse (-0.5, 1)
// outside; both share one magnitude, whose minimum-phase response is (1, -0.5).
TEST(MinimumPhase, PairAndItsTimeReverseGiveMinimumPhaseMember) {
  for (const auto& pair : {std::array<float, 2>{1.0f, -0.5f}, std::array<float, 2>{-0.5f, 1.0f}}) {
    Buffer response{};
    response[0] = pair[0];
    response[1] = pair[1];
    Buffer buf = test::MagnitudeOf(response);
    Buffer tmp{};
    Buffer scr{};
    MinimumPhase(buf.data(), tmp.data(), scr.data());
    EXPECT_NEAR(buf[0], 1.0, 1e-6);
    EXPECT_NEAR(buf[1], -0.5, 1e-6);
    for (std::int32_t k = 2; k < kSpectrumLength; ++k) EXPECT_NEAR(buf[k], 0.0, 1e-6) << k;
  }
}

// The rebuilt response has the magnitude it was given. Measured worst
// deviation over these spectra (-30..+10 dB, 20 seeds): 1.6e-4 dB; the bound
// is a little above it.
TEST(MinimumPhase, KeepsTheMagnitudeItWasGiven) {
  double worst = 0.0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    Uniform random(seed);
    const Buffer magnitude = test::RandomMirroredMagnitude(random, -30.0, 10.0);
    Buffer buf = magnitude;
    Buffer tmp{};
    Buffer scr{};
    MinimumPhase(buf.data(), tmp.data(), scr.data());
    const Buffer rebuilt = test::MagnitudeOf(buf);
    for (std::int32_t k = 0; k < kSpectrumLength; ++k) {
      worst = std::max(worst, std::fabs(static_cast<double>(rebuilt[k]) - magnitude[k]));
    }
  }
  EXPECT_LT(worst, 2e-4);
}

}  // namespace
}  // namespace pavisto
