#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <numbers>
#include <string>

#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"
#include "dsp_test_support.h"

namespace pavisto {
namespace {

using test::Buffer;
using test::Uniform;

// Power gain of the two-tap interpolation with weight x at bin j.
double InterpolationGain(double x, std::int32_t j) {
  return 1.0 - 2.0 * x * (1.0 - x) * (1.0 - std::cos(j * std::numbers::pi / 64.0));
}

// A short minimum-phase response: one pole at 0.5.
Buffer Geometric() {
  Buffer response{};
  for (std::int32_t k = 0; k < kSpectrumLength; ++k) response[k] = RoundToFloat(std::pow(0.5, k));
  return response;
}

Buffer Compensated(Buffer response, float weight) {
  Buffer scr{};
  Buffer tmp{};
  CompensateInterpolation(response.data(), weight, scr.data(), tmp.data());
  return response;
}

// ---- SplitInterauralDelay --------------------------------------------------

struct SplitCase {
  std::string name;
  float delay;
  std::int32_t rate;
  std::int32_t n;
  std::int32_t result;
  double nearWeight;
  double farWeight;
  double addedLag;  // result + nearWeight - farWeight
  double tolerance;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitInterauralDelayCases : public ::testing::TestWithParam<SplitCase> {};

// Both ears get the same response, so they leave with the same compensation
// and differ only by their interpolation: the weights can be read back from
// the first sample. The added lag (what the far ear is delayed beyond the
// near ear at low frequencies) follows from the weights read back.
TEST_P(SplitInterauralDelayCases, SplitsIntoIntegerAndWeights) {
  const SplitCase& c = GetParam();
  Buffer nearEar = Geometric();
  Buffer farEar = Geometric();
  Buffer scr{};
  Buffer tmp{};
  const std::int32_t result =
      SplitInterauralDelay(nearEar.data(), farEar.data(), c.delay, c.n, c.rate, scr.data(), tmp.data());
  EXPECT_EQ(result, c.result);

  const Buffer nearSource = Compensated(Geometric(), RoundToFloat(c.nearWeight));
  const Buffer farSource = Compensated(Geometric(), RoundToFloat(c.farWeight));
  const double nearWeight = nearEar[0] / nearSource[0];
  const double farWeight = farEar[0] / farSource[0];
  EXPECT_NEAR(nearWeight, c.nearWeight, c.tolerance);
  EXPECT_NEAR(farWeight, c.farWeight, c.tolerance);
  // A two-tap interpolation with weight w delays by 1 - w at low frequencies.
  const double lag = result + (1.0 - farWeight) - (1.0 - nearWeight);
  EXPECT_NEAR(lag, c.addedLag, 2.0 * c.tolerance);
  for (std::int32_t k = 1; k < c.n; ++k) {
    const double nearWant = (1.0 - c.nearWeight) * nearSource[k - 1] + c.nearWeight * nearSource[k];
    const double farWant = (1.0 - c.farWeight) * farSource[k - 1] + c.farWeight * farSource[k];
    ASSERT_NEAR(nearEar[k], nearWant, c.tolerance) << "sample " << k;
    ASSERT_NEAR(farEar[k], farWant, c.tolerance) << "sample " << k;
  }
  for (std::int32_t k = c.n; k < kSpectrumLength; ++k) {
    ASSERT_EQ(nearEar[k], 0.0f) << "sample " << k;
    ASSERT_EQ(farEar[k], 0.0f) << "sample " << k;
  }
}

constexpr double kPhi28 = 0.286156;  // fraction of 28.286156
constexpr double kLow28 = kPhi28 / (2.0 * (1.0 + kPhi28));
constexpr double kLow20 = 0.3 / (2.0 * 1.3);   // fraction 0.7
constexpr double kLow14 = 0.44 / (2.0 * 1.44);  // fraction 0.44

INSTANTIATE_TEST_SUITE_P(
    Delays, SplitInterauralDelayCases,
    ::testing::Values(
        SplitCase{"zero", 0.0f, 44100, 100, 0, 0.0, 0.0, 0.0, 1e-6},
        SplitCase{"one", 1.0f, 44100, 100, 1, 0.0, 0.0, 1.0, 1e-6},
        SplitCase{"quarter", 0.25f, 44100, 100, 1, 0.1, 0.9, 0.2, 1e-6},
        SplitCase{"half", 0.5f, 44100, 100, 1, 1.0 / 6.0, 5.0 / 6.0, 1.0 / 3.0, 1e-6},
        SplitCase{"just above half", std::nextafter(0.5f, 1.0f), 44100, 100, 0, 5.0 / 6.0, 1.0 / 6.0,
                  2.0 / 3.0, 1e-6},
        SplitCase{"three quarters", 0.75f, 44100, 100, 0, 0.9, 0.1, 0.8, 1e-6},
        SplitCase{"3.3", 3.3f, 44100, 100, 4, 3.0 / 26.0, 23.0 / 26.0, 42.0 / 13.0, 1e-6},
        SplitCase{"3.3 cut to 25 taps", 3.3f, 22050, 25, 4, 3.0 / 26.0, 23.0 / 26.0, 42.0 / 13.0, 1e-6},
        SplitCase{"azimuth 90 at 44100", 28.286156f, 44100, 100, 29, kLow28, 1.0 - kLow28,
                  28.0 + kPhi28 / (1.0 + kPhi28), 1e-5},
        SplitCase{"40.2 limited at 44100", 40.2f, 44100, 64, 32, 1.0 / 12.0, 11.0 / 12.0,
                  32.0 + 1.0 / 12.0 - 11.0 / 12.0, 1e-5},
        SplitCase{"20.7 limited at 22050", 20.7f, 22050, 50, 16, 1.0 - kLow20, kLow20,
                  16.0 + 1.0 - 2.0 * kLow20, 1e-5},
        SplitCase{"14.44 unlimited at 11025", 14.44f, 11025, 32, 15, kLow14, 1.0 - kLow14,
                  14.0 + 0.44 / 1.44, 1e-5},
        SplitCase{"40.2 unlimited at 11025", 40.2f, 11025, 32, 41, 1.0 / 12.0, 11.0 / 12.0,
                  40.0 + 0.2 / 1.2, 1e-5}));

// With no fraction both ears leave exactly one sample later than their
// compensated (here unchanged) response.
TEST(SplitInterauralDelay, WholeDelayShiftsBothEarsByOneSample) {
  for (const float delay : {0.0f, 1.0f, 7.0f}) {
    Buffer nearEar = Geometric();
    Buffer farEar = Geometric();
    Buffer scr{};
    Buffer tmp{};
    SplitInterauralDelay(nearEar.data(), farEar.data(), delay, 100, 44100, scr.data(), tmp.data());
    const Buffer source = Compensated(Geometric(), 0.0f);
    EXPECT_EQ(nearEar[0], 0.0f);
    EXPECT_EQ(farEar[0], 0.0f);
    for (std::int32_t k = 1; k < 100; ++k) {
      ASSERT_EQ(nearEar[k], source[k - 1]) << k;
      ASSERT_EQ(farEar[k], source[k - 1]) << k;
    }
  }
}

// ---- CompensateInterpolation -----------------------------------------------

class CompensationGain : public ::testing::TestWithParam<float> {};

// Bins 1..63 rise by the loss of the interpolation with the folded weight;
// bins 0 and 64 stay. Measured worst deviation on these random responses:
// 2.2e-4 dB; the bound is a little above it.
TEST_P(CompensationGain, RaisesEachBinByTheInterpolationLoss) {
  const float weight = GetParam();
  const double folded = weight > 0.5f ? 1.0 - weight : weight;
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    Uniform random(seed);
    Buffer response = test::RandomBuffer(random, -1.0, 1.0);
    const Buffer before = test::MagnitudeOf(response);
    const Buffer after = test::MagnitudeOf(Compensated(response, weight));
    EXPECT_NEAR(after[0], before[0], 3e-4);
    EXPECT_NEAR(after[64], before[64], 3e-4);
    for (std::int32_t j = 1; j < 64; ++j) {
      const double raise = -10.0 * std::log10(InterpolationGain(folded, j));
      ASSERT_NEAR(after[j] - before[j], raise, 3e-4) << "bin " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Weights, CompensationGain,
                         ::testing::Values(0.0f, 0.1f, 1.0f / 6.0f, 0.5f, 0.9f, 1.0f));

TEST(CompensateInterpolation, LargestFoldedWeightRaisesBin63ByAbout3p52Decibels) {
  Buffer impulse{};
  impulse[0] = 1.0f;
  const Buffer after = test::MagnitudeOf(Compensated(impulse, RoundToFloat(1.0 / 6.0)));
  EXPECT_NEAR(after[63], 3.52, 0.005);
  EXPECT_NEAR(after[0], 0.0, 1e-4);
  EXPECT_NEAR(after[64], 0.0, 1e-4);
}

TEST(CompensateInterpolation, WeightAndItsComplementCompensateAlike) {
  Uniform random(31);
  const Buffer response = test::RandomBuffer(random, -1.0, 1.0);
  const Buffer low = Compensated(response, 0.1f);
  const Buffer high = Compensated(response, 0.9f);
  for (std::int32_t k = 0; k < kSpectrumLength; ++k) ASSERT_NEAR(low[k], high[k], 1e-6) << k;
}

// With weight 0 nothing is raised: the response only becomes minimum phase.
TEST(CompensateInterpolation, ZeroWeightOnlyRebuildsMinimumPhase) {
  Buffer reversed{};
  reversed[0] = -0.5f;
  reversed[1] = 1.0f;
  const Buffer after = Compensated(reversed, 0.0f);
  EXPECT_NEAR(after[0], 1.0, 1e-6);
  EXPECT_NEAR(after[1], -0.5, 1e-6);
  for (std::int32_t k = 2; k < kSpectrumLength; ++k) EXPECT_NEAR(after[k], 0.0, 1e-6) << k;
}

// A bin of exactly zero power takes -100 dB instead of minus infinity.
TEST(CompensateInterpolation, SilentResponseTakesTheFloor) {
  const Buffer after = test::MagnitudeOf(Compensated(Buffer{}, 0.25f));
  EXPECT_NEAR(after[0], -100.0, 1e-3);
  EXPECT_NEAR(after[64], -100.0, 1e-3);
  for (std::int32_t j = 1; j < 64; ++j) {
    EXPECT_NEAR(after[j], -100.0 - 10.0 * std::log10(InterpolationGain(0.25, j)), 1e-3) << j;
  }
}

}  // namespace
}  // namespace pavisto
