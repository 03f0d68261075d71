// The importer's own stages: its plain arithmetic against the standard
// library and a reference DFT, the ear check on small fixtures, the low-band
// hold of a pair and the set-1 relation it enforces before writing a block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <complex>
#include <cstddef>
#include <vector>

#include "sofa/block.h"
#include "sofa/itd.h"
#include "sofa/plain_math.h"
#include "sofa/report.h"
#include "sofa/sofa_input.h"
#include "sofa/spectra.h"

namespace importer {
namespace {

TEST(ImporterMath, ElementaryFunctionsMatchTheStandardLibrary) {
  struct Case {
    const char* name;
    double (*plain)(double);
    double (*standard)(double);
    std::vector<double> arguments;
  };
  const Case cases[] = {
      {"exp", Exp, [](double x) { return std::exp(x); }, {-700.0, -20.5, -1.0, -1e-9, 0.0, 1e-9, 0.5, 1.0, 10.0, 300.0}},
      {"log", Log, [](double x) { return std::log(x); }, {1e-300, 1e-20, 0.1, 0.5, 0.999999, 1.0, 1.000001, 2.0, 10.0, 1e300}},
      {"sin", Sin, [](double x) { return std::sin(x); }, {-1000.0, -3.14159, -0.7, 0.0, 1e-8, 0.785, 1.5707963, 3.0, 6.3, 1e5}},
      {"cos", Cos, [](double x) { return std::cos(x); }, {-1000.0, -3.14159, -0.7, 0.0, 1e-8, 0.785, 1.5707963, 3.0, 6.3, 1e5}},
  };
  for (const Case& c : cases) {
    for (double x : c.arguments) {
      const double expected = c.standard(x);
      // A few units in the last place, relative to the result or (near a zero
      // of sin and cos) to 1.
      const double tolerance = 8.0 * 2.220446049250313e-16 * std::max(1.0, std::fabs(expected)) *
                               (std::fabs(x) > 100.0 ? std::fabs(x) / 100.0 : 1.0);
      EXPECT_NEAR(c.plain(x), expected, std::fabs(expected) * 1e-14 + tolerance) << c.name << "(" << x << ")";
    }
  }
  EXPECT_EQ(RoundHalfAway(2.5), 3.0);
  EXPECT_EQ(RoundHalfAway(-2.5), -3.0);
  EXPECT_EQ(RoundHalfAway(-0.49999999999999994), -0.0);
  EXPECT_EQ(RoundHalfAway(0.49999999999999994), 0.0);
  EXPECT_EQ(RoundHalfAway(-16383.5), -16384.0);
  EXPECT_NEAR(PowerToDb(DbToAmplitude(-13.5) * DbToAmplitude(-13.5)), -13.5, 1e-12);
}

TEST(ImporterMath, FftMatchesAReferenceDftBothWays) {
  for (std::size_t n : {2u, 8u, 128u, 512u}) {
    std::vector<double> re(n), im(n);
    for (std::size_t j = 0; j < n; ++j) {  // deterministic, not symmetric
      re[j] = std::sin(0.37 * static_cast<double>(j * j % 17)) + (j == 3 ? 1.0 : 0.0);
      im[j] = std::cos(1.3 * static_cast<double>(j % 5)) - 0.2;
    }
    std::vector<std::complex<long double>> reference(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < n; ++j) {
        const long double phase = -2.0L * 3.14159265358979323846264338327950288L * static_cast<long double>(j * k % n) /
                                  static_cast<long double>(n);
        reference[k] += std::complex<long double>(re[j], im[j]) * std::polar(1.0L, phase);
      }
    }
    std::vector<double> fr = re, fi = im;
    const Fft fft(n);
    fft.Transform(fr.data(), fi.data(), -1);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(fr[k], static_cast<double>(reference[k].real()), 1e-12 * static_cast<double>(n)) << n << " bin " << k;
      EXPECT_NEAR(fi[k], static_cast<double>(reference[k].imag()), 1e-12 * static_cast<double>(n)) << n << " bin " << k;
    }
    fft.Transform(fr.data(), fi.data(), 1);  // the inverse divides by n
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(fr[j], re[j], 1e-13) << n << " sample " << j;
      EXPECT_NEAR(fi[j], im[j], 1e-13) << n << " sample " << j;
    }
  }
}

// Four measurements at elevation 0, SOFA azimuths 0, 90 (the listener's
// left), 180 and 270: each channel a single pulse of a given size and time.
struct Pulse {
  double size;
  std::size_t at;
};
struct EarFixture {
  const char* name;
  Pulse left0, left1;  // source at +90: channel 0, channel 1
  bool sidesMeasured;
  bool decided;
  std::size_t leftChannel;
};

std::vector<double> PulseAt(const Pulse& p) {
  std::vector<double> ir(64, 0.0);
  ir[p.at] = p.size;
  return ir;
}

TEST(ImporterEars, LeftEarIsTheOneLouderAndEarlierAtTheListenersLeft) {
  const EarFixture fixtures[] = {
      {"channel 0 louder and earlier", {1.0, 5}, {0.2, 30}, true, true, 0},
      {"receivers in the other order", {0.2, 30}, {1.0, 5}, true, true, 1},
      {"minimum phase: level alone decides", {0.2, 0}, {1.0, 0}, true, true, 1},
      {"same level: cannot tell", {1.0, 5}, {0.9, 30}, true, false, 0},
      {"louder but later: contradiction", {1.0, 30}, {0.2, 5}, true, false, 0},
      {"no measurement at either side", {1.0, 5}, {0.2, 30}, false, false, 0},
  };
  for (const EarFixture& f : fixtures) {
    std::vector<double> azimuth, elevation;
    std::vector<std::vector<double>> channel0, channel1;
    const Pulse front{0.5, 10};
    for (double a : {0.0, 90.0, 180.0, 270.0}) {
      const bool side = a == 90.0 || a == 270.0;
      if (side && !f.sidesMeasured) continue;
      azimuth.push_back(a);
      elevation.push_back(0.0);
      // At 270 the roles of the channels swap.
      channel0.push_back(PulseAt(!side ? front : a == 90.0 ? f.left0 : f.left1));
      channel1.push_back(PulseAt(!side ? front : a == 90.0 ? f.left1 : f.left0));
    }
    EarCheck ears;
    EXPECT_EQ(CheckEars(azimuth, elevation, channel0, channel1, ears), f.decided) << f.name;
    if (f.decided) {
      EXPECT_EQ(ears.leftChannel, f.leftChannel) << f.name;
      EXPECT_GT(ears.levelDifferenceDb, 3.0) << f.name;
      EXPECT_GE(ears.arrivalDifference, 0.0) << f.name;
    }
  }
}

// Azimuths from a file wrap into 0..360 at once, whatever their size: the
// values repeated steps of 360 give where those end, and no loop that a
// huge value can keep running.
TEST(ImporterAzimuth, WrapsAnyFiniteValueAtOnce) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {{0.0, 0.0},       {359.5, 359.5},  {360.0, 0.0},   {725.25, 5.25},
                        {-90.0, 270.0},   {-360.0, 0.0},   {-450.0, 270.0}, {-1e-20, 0.0},
                        {3.6e12 + 90.0, 90.0}};
  for (const Case& c : cases) EXPECT_EQ(WrapAzimuth(c.in), c.out) << c.in;
  for (const double huge : {1e30, -1e30, 1e300, std::numeric_limits<double>::max()}) {
    const double a = WrapAzimuth(huge);
    EXPECT_TRUE(a >= 0.0 && a < 360.0) << huge << " -> " << a;
  }
  EXPECT_TRUE(std::isnan(WrapAzimuth(std::numeric_limits<double>::infinity())));
}

// Too few mirrored pairs for the basis give no fit (no coefficients), never
// a solve of an empty or singular system.
TEST(ImporterItd, TooFewMirroredPairsGiveNoFit) {
  SofaFile file;
  for (const double a : {90.0, 270.0}) {
    file.azimuth.push_back(a);
    file.elevation.push_back(0.0);
    std::vector<double> ir(256, 0.0);
    ir[a < 180.0 ? 30 : 10] = 1.0;
    file.left.push_back(ir);
  }
  double at90 = 0.0;
  const ItdFit fit = FitItd(file, at90);
  EXPECT_EQ(fit.points, 1u);
  EXPECT_TRUE(fit.coefficients.empty());
  const ItdFit none = FitItd(SofaFile{}, at90);
  EXPECT_EQ(none.points, 0u);
  EXPECT_TRUE(none.coefficients.empty());
}

TEST(ImporterLowBand, PairKeepsItsMeanAndTheMeasuredDifferenceBelow344Hz) {
  Spectrum farEar{}, nearEar{};
  for (std::size_t k = 0; k < kBins; ++k) {
    farEar[k] = -20.0 + 0.01 * static_cast<double>(k);
    nearEar[k] = -8.0;
  }
  farEar[1] = -30.0;  // the loudspeaker's missing bass, the same in both ears
  nearEar[1] = -28.0;
  farEar[0] = -80.0;  // DC: noise
  nearEar[0] = -60.0;
  HoldLowBandPair(farEar, nearEar);
  const double mean = 0.5 * (farEar[kLowHoldBin] + nearEar[kLowHoldBin]);
  for (std::size_t k = 0; k < kLowHoldBin; ++k) {
    EXPECT_NEAR(0.5 * (farEar[k] + nearEar[k]), mean, 1e-12) << "bin " << k;
  }
  EXPECT_NEAR(nearEar[1] - farEar[1], 2.0, 1e-12);
  EXPECT_NEAR(nearEar[0] - farEar[0], 2.0, 1e-12);  // DC takes the 86 Hz difference
  EXPECT_NEAR(nearEar[2] - farEar[2], 12.0 - 0.02, 1e-12);
}

TEST(ImporterSet1, RelationRefusesBinsOutsideIt) {
  struct Case {
    std::size_t bin;  // of 128 points at 44.1 kHz
    double mean, spread;
    bool holds;
  };
  const Case cases[] = {
      {10, 5.0, 0.5, true},    {10, 5.0, 0.9, false},   // below 8 kHz: one common curve
      {24, -6.4, 0.2, true},   {24, -5.5, 0.2, false},  // 8.3 kHz: mean at most -6
      {40, -18.5, 5.0, false}, {40, -12.0, 8.0, false},  // 13.8 kHz: mean at least -18, spread at most 7.5
      {40, -12.0, 2.0, false}, {40, -12.0, 3.5, true},   // and at least 3 from 9 kHz
      {64, -25.0, 30.0, true},                             // Nyquist: set by the cut, exempt
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set1BinHolds(c.bin, c.mean, c.spread), c.holds) << "bin " << c.bin << " mean " << c.mean << " spread " << c.spread;
  }
}

}  // namespace
}  // namespace importer
