#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <numbers>
#include <vector>

#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"
#include "dsp_test_support.h"

namespace pavisto {
namespace {

using test::Uniform;

// Reference transform in long double, sign and scaling as Fft.
void NaiveDft(const std::vector<float>& re, const std::vector<float>& im, int sign,
              std::vector<long double>& outRe, std::vector<long double>& outIm) {
  const std::size_t n = re.size();
  outRe.assign(n, 0.0L);
  outIm.assign(n, 0.0L);
  const long double pi = std::numbers::pi_v<long double>;
  for (std::size_t k = 0; k < n; ++k) {
    long double sumRe = 0.0L;
    long double sumIm = 0.0L;
    for (std::size_t t = 0; t < n; ++t) {
      // Reduce k t mod n first so the angle stays exact.
      const long double angle =
          sign * 2.0L * pi * static_cast<long double>((k * t) % n) / static_cast<long double>(n);
      const long double c = std::cos(angle);
      const long double s = std::sin(angle);
      sumRe += re[t] * c - im[t] * s;
      sumIm += re[t] * s + im[t] * c;
    }
    const long double scale = sign > 0 ? static_cast<long double>(n) : 1.0L;
    outRe[k] = sumRe / scale;
    outIm[k] = sumIm / scale;
  }
}

// Largest deviation of Fft from the reference, for random values in [-1, 1).
double WorstDftError(std::int32_t n, int sign, std::uint32_t seed) {
  Uniform random(seed);
  std::vector<float> re(static_cast<std::size_t>(n));
  std::vector<float> im(static_cast<std::size_t>(n));
  for (auto& v : re) v = random.NextFloat(-1.0, 1.0);
  for (auto& v : im) v = random.NextFloat(-1.0, 1.0);
  std::vector<long double> wantRe;
  std::vector<long double> wantIm;
  NaiveDft(re, im, sign, wantRe, wantIm);
  Fft(re.data(), im.data(), n, sign);
  double worst = 0.0;
  for (std::size_t k = 0; k < re.size(); ++k) {
    worst = std::max(worst, static_cast<double>(std::fabs(re[k] - wantRe[k])));
    worst = std::max(worst, static_cast<double>(std::fabs(im[k] - wantIm[k])));
  }
  return worst;
}

// Bounds sit a little above the worst absolute error measured over the 20
// seeds (outputs of the forward transform reach about 2 sqrt(n)). Measured:
// n 2: 0 (exact sums), n 8: 3.0e-7, n 32: 3.5e-6, n 128 forward: 1.6e-5,
// n 128 inverse: 1.3e-7. The floor comes from the twiddle step, rounded to
// float32 once per stage and then raised to up to n/2 - 1 powers by the
// recurrence: with a double step the 128-point forward error drops to 1.9e-6.
struct DftCase {
  std::int32_t n;
  int sign;
  double bound;
};

void PrintTo(const DftCase& c, std::ostream* os) { *os << "n " << c.n << " sign " << c.sign; }

class FftAgainstDft : public ::testing::TestWithParam<DftCase> {};

TEST_P(FftAgainstDft, MatchesNaiveTransformOfRandomData) {
  const DftCase c = GetParam();
  double worst = 0.0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) worst = std::max(worst, WorstDftError(c.n, c.sign, seed));
  EXPECT_LT(worst, c.bound) << "n " << c.n << " sign " << c.sign;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftAgainstDft,
                         ::testing::Values(DftCase{2, -1, 1e-7}, DftCase{2, 1, 1e-7},
                                           DftCase{8, -1, 4e-7}, DftCase{32, -1, 4.5e-6},
                                           DftCase{128, -1, 2e-5}, DftCase{128, 1, 1.6e-7}));

// Measured worst deviation over these 20 rounds: 1.8e-6, from the same
// twiddle-step rounding; the bound is a little above it.
TEST(Fft, ForwardThenInverseGivesBackTheInput) {
  Uniform random(7);
  double worst = 0.0;
  for (int round = 0; round < 20; ++round) {
    const test::Buffer re0 = test::RandomBuffer(random, -1.0, 1.0);
    const test::Buffer im0 = test::RandomBuffer(random, -1.0, 1.0);
    test::Buffer re = re0;
    test::Buffer im = im0;
    Fft(re.data(), im.data(), kSpectrumLength, -1);
    Fft(re.data(), im.data(), kSpectrumLength, 1);
    for (std::size_t k = 0; k < re.size(); ++k) {
      worst = std::max(worst, static_cast<double>(std::fabs(re[k] - re0[k])));
      worst = std::max(worst, static_cast<double>(std::fabs(im[k] - im0[k])));
    }
  }
  EXPECT_LT(worst, 2.2e-6);
}

TEST(Fft, ImpulseAtZeroGivesFlatSpectrum) {
  test::Buffer re{};
  test::Buffer im{};
  re[0] = 1.0f;
  Fft(re.data(), im.data(), kSpectrumLength, -1);
  for (std::size_t k = 0; k < re.size(); ++k) {
    EXPECT_EQ(re[k], 1.0f) << k;
    EXPECT_EQ(im[k], 0.0f) << k;
  }
}

TEST(Fft, ImpulseAtOneGivesUnitPhasor) {
  test::Buffer re{};
  test::Buffer im{};
  re[1] = 1.0f;
  Fft(re.data(), im.data(), kSpectrumLength, -1);
  for (std::size_t k = 0; k < re.size(); ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / 128.0;
    EXPECT_NEAR(re[k], std::cos(angle), 2e-6) << k;
    EXPECT_NEAR(im[k], -std::sin(angle), 2e-6) << k;
  }
}

TEST(Fft, InverseOfFlatSpectrumIsUnitImpulse) {
  test::Buffer re{};
  test::Buffer im{};
  re.fill(1.0f);
  Fft(re.data(), im.data(), kSpectrumLength, 1);
  for (std::size_t k = 0; k < re.size(); ++k) {
    EXPECT_EQ(re[k], k == 0 ? 1.0f : 0.0f) << k;
    EXPECT_EQ(im[k], 0.0f) << k;
  }
}

TEST(Fft, TwoPointsIsOneButterfly) {
  float re[2] = {3.0f, 5.0f};
  float im[2] = {1.0f, -2.0f};
  Fft(re, im, 2, -1);
  EXPECT_EQ(re[0], 8.0f);
  EXPECT_EQ(re[1], -2.0f);
  EXPECT_EQ(im[0], -1.0f);
  EXPECT_EQ(im[1], 3.0f);
  Fft(re, im, 2, 1);  // inverse halves: back to the input
  EXPECT_EQ(re[0], 3.0f);
  EXPECT_EQ(re[1], 5.0f);
  EXPECT_EQ(im[0], 1.0f);
  EXPECT_EQ(im[1], -2.0f);
}

TEST(Fft, LengthOutsideThePowersOfTwoLeavesArraysUntouched) {
  for (const std::int32_t n : {-128, -2, 0, 1, 3, 6, 100, 127, 129, 65536}) {
    for (const std::int32_t sign : {-1, 1}) {
      Uniform random(3);
      const test::Buffer re0 = test::RandomBuffer(random, -1.0, 1.0);
      const test::Buffer im0 = test::RandomBuffer(random, -1.0, 1.0);
      test::Buffer re = re0;
      test::Buffer im = im0;
      Fft(re.data(), im.data(), n, sign);
      EXPECT_EQ(re, re0) << "n " << n;
      EXPECT_EQ(im, im0) << "n " << n;
    }
  }
}

TEST(IntegerPower, MultipliesBaseExponentTimes) {
  struct Case {
    std::int32_t base, exponent, result;
  };
  for (const Case c : {Case{2, 0, 1}, Case{2, -3, 1}, Case{2, 1, 2}, Case{2, 7, 128},
                       Case{2, 15, 32768}, Case{3, 4, 81}, Case{-2, 3, -8}, Case{0, 0, 1}}) {
    EXPECT_EQ(IntegerPower(c.base, c.exponent), c.result) << c.base << "^" << c.exponent;
  }
}

}  // namespace
}  // namespace pavisto
