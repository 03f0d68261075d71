/*
 * Checks the routines that reshape magnitude spectra in place: resampling, moving a breakpoint,
 * scaling the distance from DC, and capping. Spectra have 128 bins, with bins 65..127 mirroring
 * 63..1. A test typically builds a spectrum with Ramp or from seeded random values, keeps a copy,
 * runs one routine with a scratch buffer, and compares the result with the copy. Ramps show where
 * a bin's value came from, while random spectra show that values are carried over or left alone to
 * the bit. The last test runs the routines through one table to check that the mirror relation
 * survives.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"
#include "dsp_test_support.h"

namespace pavisto {
namespace {

using test::Buffer;
using test::Uniform;

// Bin i holds i for i = 0..64, mirrored: after a resampling or a warp every
// bin shows the old position it was taken from.
Buffer Ramp() {
  Buffer spectrum{};
  for (std::int32_t i = 0; i <= 64; ++i) spectrum[i] = RoundToFloat(i);
  // Bins 0 and 64 have no partner, so the loop leaves both out: 128 - 64 is 64 itself and 128 - 0
  // lies past the end. The values are small whole numbers, exact in float32, which is what lets
  // tests compare them with EXPECT_EQ.
  for (std::int32_t i = 1; i < 64; ++i) spectrum[128 - i] = spectrum[i];
  return spectrum;
}

// ---- ScaleFrequencies ------------------------------------------------------

struct ScaleCase {
  float factor;
  // The old bin is factor x bin rounded down, at most 64. Factor 0.25 sends bin 7 to 1.75, so it
  // takes bin 1; factor 2 sends bin 33 to 66, so it takes bin 64. An output bin above 64 repeats
  // its mirror: bin 97 shows what bin 31 took, old bin 62.
  std::vector<std::pair<std::int32_t, std::int32_t>> binToOldBin;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ScaleCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << "factor " << c.factor; }

class ScaleFrequenciesCases : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleFrequenciesCases, TakesOldBinAtOrBelowPosition) {
  const ScaleCase& c = GetParam();
  Buffer spectrum = Ramp();
  spectrum[0] = -7.0f;  // distinct from every other bin; never touched
  // Expected values are looked up in this copy, not computed from the ramp, because bin 0 no
  // longer holds its ramp value. At factor 0.25 bins 1 and 3 must therefore show -7, which a zero
  // left over from the scratch buffer could not imitate.
  const Buffer old = spectrum;
  Buffer scratch{};
  ScaleFrequencies(spectrum.data(), c.factor, scratch.data());
  EXPECT_EQ(spectrum[0], old[0]);
  for (const auto& [bin, oldBin] : c.binToOldBin) {
    EXPECT_EQ(spectrum[bin], old[oldBin]) << "factor " << c.factor << " bin " << bin;
  }
  // Covers the upper bins that the pairs do not list.
  EXPECT_TRUE(test::IsMirrored(spectrum));
}

// Pairs of (output bin, old bin it takes).
INSTANTIATE_TEST_SUITE_P(
    Factors, ScaleFrequenciesCases,
    ::testing::Values(
        ScaleCase{1.0f, {{1, 1}, {37, 37}, {63, 63}, {64, 64}, {127, 1}, {65, 63}}},
        ScaleCase{2.0f, {{1, 2}, {16, 32}, {31, 62}, {32, 64}, {33, 64}, {64, 64},
                         {95, 64}, {96, 64}, {97, 62}, {127, 2}}},
        ScaleCase{0.25f, {{1, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {64, 16}}},
        ScaleCase{0.125f, {{8, 1}, {15, 1}, {16, 2}, {64, 8}, {120, 1}}}));

TEST(ScaleFrequencies, EighthTakesOldDcInLowestSevenBinsAndTheirMirror) {
  Uniform random(5);
  Buffer spectrum = test::RandomMirroredMagnitude(random, -20.0, 5.0);
  const Buffer old = spectrum;
  Buffer scratch{};
  ScaleFrequencies(spectrum.data(), 0.125f, scratch.data());
  // Bin 7 is the last one to round down to DC, since 7 x 0.125 = 0.875; bin 8 reaches exactly 1.
  for (std::int32_t i = 1; i <= 7; ++i) {
    EXPECT_EQ(spectrum[i], old[0]) << i;
    EXPECT_EQ(spectrum[128 - i], old[0]) << 128 - i;
  }
  EXPECT_EQ(spectrum[64], old[8]);
}

TEST(ScaleFrequencies, FactorOneChangesNothing) {
  Uniform random(6);
  Buffer spectrum = test::RandomMirroredMagnitude(random, -40.0, 10.0);
  const Buffer old = spectrum;
  Buffer scratch{};
  ScaleFrequencies(spectrum.data(), 1.0f, scratch.data());
  // Every position is a whole number at factor 1, so equality to the bit can be demanded.
  EXPECT_EQ(spectrum, old);
}

// ---- ShiftBand / WarpSpectrum ----------------------------------------------

struct ShiftCase {
  std::int32_t rate;
  // Converted to whole bins of rate / 128 Hz, truncated toward zero. At 44100 Hz a bin is about
  // 344.5 Hz wide, so -4000 Hz is -11.6 bins, taken as -11, and the breakpoint moves from 14 to 3.
  std::int32_t shiftHz;
  std::int32_t from;  // b, the bin of 5 kHz
  std::int32_t to;    // e, where it moves
};

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.shiftHz << " Hz"; }

class ShiftBandCases : public ::testing::TestWithParam<ShiftCase> {};

// On a ramp every output bin shows its old position: bins 0..e take 0..b
// linearly, bins 64 down to e + 1 take 64 down to b.
TEST_P(ShiftBandCases, MovesBreakpointPiecewiseLinearly) {
  const ShiftCase c = GetParam();
  Uniform random(static_cast<std::uint32_t>(c.rate + c.shiftHz));
  // The near ear is a ramp so that positions can be read off; the far ear is random so that the
  // anchor checks below compare arbitrary values.
  Buffer nearEar = Ramp();
  Buffer farEar = test::RandomMirroredMagnitude(random, -30.0, 5.0);
  const Buffer oldFar = farEar;
  Buffer scratch{};
  ShiftBand(nearEar.data(), farEar.data(), scratch.data(), c.shiftHz, c.rate);

  // A breakpoint of 69 or 81 lies past Nyquist. The lower segment then covers all of bins 0..64
  // and the loop for the upper segment does not run, which also keeps 64 - c.to from being zero or
  // negative in its division.
  const std::int32_t lowerEnd = std::min(c.to, 64);
  for (std::int32_t i = 0; i <= lowerEnd; ++i) {
    EXPECT_NEAR(nearEar[i], static_cast<double>(i) * c.from / c.to, 2e-5) << "bin " << i;
  }
  for (std::int32_t i = c.to + 1; i <= 64; ++i) {
    const std::int32_t j = 64 - i;
    // Counts down from Nyquist. For 14 moving to 19, bin 20 has j = 44 and takes position 64 - 44
    // x 50 / 45 = 15.11, just above the 14 that bin 19 takes from the lower segment.
    const double position = 64.0 - static_cast<double>(j) * (64 - c.from) / (64 - c.to);
    EXPECT_NEAR(nearEar[i], position, 2e-5) << "bin " << i;
  }
  EXPECT_TRUE(test::IsMirrored(nearEar));
  EXPECT_TRUE(test::IsMirrored(farEar));

  // The anchors hold to the bit on any spectrum.
  EXPECT_EQ(farEar[0], oldFar[0]);
  // Past 64 the index would name a mirrored bin, not the breakpoint: bin 81 repeats bin 47.
  if (c.to <= 64) {
    EXPECT_EQ(farEar[c.to], oldFar[c.from]);
  }
  // Strictly below, because with the breakpoint at or past Nyquist bin 64 belongs to the lower
  // segment and no longer keeps its old value.
  if (c.to < 64) {
    EXPECT_EQ(farEar[64], oldFar[64]);
  }
}

// Band shift 0.5, 0.75, 0.9, 1.1, 1.5, 2.0 give +2000, +1000, +400, -400,
// -2000, -4000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftBandCases,
    ::testing::Values(ShiftCase{11025, 2000, 58, 81}, ShiftCase{11025, 1000, 58, 69},
                      ShiftCase{11025, 400, 58, 62}, ShiftCase{11025, -400, 58, 54},
                      ShiftCase{11025, -2000, 58, 35}, ShiftCase{11025, -4000, 58, 12},
                      ShiftCase{22050, 2000, 29, 40}, ShiftCase{22050, 1000, 29, 34},
                      ShiftCase{22050, 400, 29, 31}, ShiftCase{22050, -400, 29, 27},
                      ShiftCase{22050, -2000, 29, 18}, ShiftCase{22050, -4000, 29, 6},
                      ShiftCase{44100, 2000, 14, 19}, ShiftCase{44100, 1000, 14, 16},
                      ShiftCase{44100, 400, 14, 15}, ShiftCase{44100, -400, 14, 13},
                      ShiftCase{44100, -2000, 14, 9}, ShiftCase{44100, -4000, 14, 3},
                      // just one bin: the shift truncates toward zero
                      ShiftCase{44100, 345, 14, 15}, ShiftCase{44100, -345, 14, 13},
                      ShiftCase{22050, 173, 29, 30}, ShiftCase{11025, -87, 58, 57}));

TEST(ShiftBand, LessThanOneBinLeavesBothSpectraAsTheyAre) {
  struct Case {
    std::int32_t rate, shiftHz;
  };
  // Each shift is the largest whole number of Hz that still truncates to zero bins, apart from the
  // plain 0: 344 x 128 / 44100 = 0.998, while the 345 in the table above gives 1.001.
  for (const Case c : {Case{44100, 0}, Case{44100, 344}, Case{44100, -344}, Case{22050, 172},
                       Case{22050, -172}, Case{11025, 86}, Case{11025, -86}}) {
    Uniform random(9);
    Buffer nearEar = test::RandomMirroredMagnitude(random, -30.0, 5.0);
    Buffer farEar = test::RandomMirroredMagnitude(random, -30.0, 5.0);
    const Buffer oldNear = nearEar;
    const Buffer oldFar = farEar;
    Buffer scratch{};
    ShiftBand(nearEar.data(), farEar.data(), scratch.data(), c.shiftHz, c.rate);
    EXPECT_EQ(nearEar, oldNear) << c.rate << " " << c.shiftHz;
    EXPECT_EQ(farEar, oldFar) << c.rate << " " << c.shiftHz;
  }
}

// At 11025 Hz with a = 23 the breakpoint lands at 81, beyond the Nyquist bin:
// bin 64 takes old position 64 x 58 / 81 and nothing outside 128 bins moves.
TEST(WarpSpectrum, BreakpointBeyondNyquistStaysInsideTheBuffers) {
  // Lies far outside the ramp's 0..64, so a guard value drawn into the interpolation would also
  // push bin 64 out of the range checked below.
  constexpr float kGuard = 12345.0f;
  std::array<float, 160> spectrum{};
  std::array<float, 160> scratch{};
  spectrum.fill(kGuard);
  scratch.fill(kGuard);
  const Buffer ramp = Ramp();
  std::copy(ramp.begin(), ramp.end(), spectrum.begin());
  // The shift is given in bins here, not in Hz as for ShiftBand: 2000 x 128 / 11025 truncates to
  // 23, and 58 + 23 = 81.
  WarpSpectrum(spectrum.data(), scratch.data(), 23, 11025);
  EXPECT_NEAR(spectrum[64], 64.0 * 58.0 / 81.0, 2e-5);
  EXPECT_GT(spectrum[64], 45.0f);
  EXPECT_LT(spectrum[64], 46.0f);
  for (std::size_t i = 128; i < spectrum.size(); ++i) {
    EXPECT_EQ(spectrum[i], kGuard) << i;
    EXPECT_EQ(scratch[i], kGuard) << i;
  }
  Buffer head{};
  std::copy(spectrum.begin(), spectrum.begin() + 128, head.begin());
  EXPECT_TRUE(test::IsMirrored(head));
}

TEST(WarpSpectrum, BreakpointAtOrBelowDcLeavesSpectrumAsItIs) {
  // The 5 kHz bin at 44100 Hz is 14, so these shifts put the breakpoint at 0, -1 and -26. At 0 the
  // lower slope, old breakpoint over new one, would divide by zero.
  for (const std::int32_t shift : {-14, -15, -40}) {
    Uniform random(4);
    Buffer spectrum = test::RandomMirroredMagnitude(random, -30.0, 5.0);
    const Buffer old = spectrum;
    Buffer scratch{};
    WarpSpectrum(spectrum.data(), scratch.data(), shift, 44100);
    EXPECT_EQ(spectrum, old) << shift;
  }
}

// ---- ScaleDepth and ApplyCeiling -------------------------------------------

TEST(ScaleDepth, ZeroFlattensToDcAndOneChangesNothing) {
  Uniform random(12);
  const Buffer nearEar0 = test::RandomMirroredMagnitude(random, -30.0, 5.0);
  const Buffer farEar0 = test::RandomMirroredMagnitude(random, -30.0, 5.0);

  Buffer nearEar = nearEar0;
  Buffer farEar = farEar0;
  ScaleDepth(nearEar.data(), farEar.data(), 1.0f);
  EXPECT_EQ(nearEar, nearEar0);
  EXPECT_EQ(farEar, farEar0);

  // Runs on the output of the previous call, which the checks above have shown to equal the
  // originals, so the originals' DC values are still the right reference.
  ScaleDepth(nearEar.data(), farEar.data(), 0.0f);
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    EXPECT_EQ(nearEar[i], nearEar0[0]) << i;
    EXPECT_EQ(farEar[i], farEar0[0]) << i;
  }
}

TEST(ScaleDepth, OneAndAHalfWidensDistanceFromDcByHalf) {
  Uniform random(13);
  const Buffer nearEar0 = test::RandomMirroredMagnitude(random, -30.0, 5.0);
  const Buffer farEar0 = test::RandomMirroredMagnitude(random, -30.0, 5.0);
  Buffer nearEar = nearEar0;
  Buffer farEar = farEar0;
  ScaleDepth(nearEar.data(), farEar.data(), 1.5f);
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    // A bin 6 dB above DC must end up 9 dB above it. At i = 0 the right side is zero, so this also
    // checks that DC itself stays put.
    EXPECT_NEAR(nearEar[i] - nearEar0[0], 1.5 * (nearEar0[i] - nearEar0[0]), 1e-5) << i;
    EXPECT_NEAR(farEar[i] - farEar0[0], 1.5 * (farEar0[i] - farEar0[0]), 1e-5) << i;
  }
}

struct CeilingCase {
  std::int32_t rate;
  // At 44100 Hz, 15 kHz falls in bin 43, or 14814.8 Hz, giving 6 x (1 - 0.671875) = 1.96875. At
  // the lower rates the bin is held at 64, that is 11025 Hz and 5512.5 Hz, giving 3 and 4.5.
  float ceiling;
};

void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class ApplyCeilingCases : public ::testing::TestWithParam<CeilingCase> {};

TEST_P(ApplyCeilingCases, CapsEveryBinOfBothSpectraIncludingDc) {
  const CeilingCase c = GetParam();
  Buffer nearEar{};
  Buffer farEar{};
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    // 5.0 lies above the highest ceiling tested, 4.5, and 1.5 below the lowest, about 1.97, so one
    // pattern serves each rate. The ears use opposite parity; DC is capped in the near ear and
    // must pass unchanged in the far ear.
    nearEar[i] = i % 2 == 0 ? 5.0f : -3.0f;
    farEar[i] = i % 2 == 0 ? 1.5f : 5.0f;
  }
  ApplyCeiling(nearEar.data(), farEar.data(), c.rate);
  for (std::int32_t i = 0; i < kSpectrumLength; ++i) {
    EXPECT_EQ(nearEar[i], i % 2 == 0 ? c.ceiling : -3.0f) << i;
    EXPECT_EQ(farEar[i], i % 2 == 0 ? 1.5f : c.ceiling) << i;
  }
}

// 6 dB x (1 - f_c / 22050 Hz) with f_c the bin of 15 kHz, at most Nyquist.
// At 44100 Hz the exact value 63/32 comes out as the float just above it,
// because 1 / (64 x 44100) is taken as a float32.
INSTANTIATE_TEST_SUITE_P(Rates, ApplyCeilingCases,
                         ::testing::Values(CeilingCase{11025, 4.5f}, CeilingCase{22050, 3.0f},
                                           CeilingCase{44100, std::nextafter(63.0f / 32.0f, 2.0f)}));

// ---- The mirror relation ---------------------------------------------------

struct MirrorCase {
  std::string name;
  // One signature lets routines with different parameters share the table. A lambda leaves unnamed
  // the pointers its routine does not take; the ScaleFrequencies entries thus leave the far
  // spectrum as it was built.
  std::function<void(float*, float*, float*)> shape;  // near, far, scratch
};

TEST(SpectralShaping, EveryRoutineKeepsBothSpectraMirrored) {
  const std::vector<MirrorCase> cases = {
      {"ScaleFrequencies 0.125", [](float* n, float*, float* s) { ScaleFrequencies(n, 0.125f, s); }},
      {"ScaleFrequencies 0.55", [](float* n, float*, float* s) { ScaleFrequencies(n, 0.55f, s); }},
      {"ScaleFrequencies 1.3", [](float* n, float*, float* s) { ScaleFrequencies(n, 1.3f, s); }},
      {"ScaleFrequencies 2", [](float* n, float*, float* s) { ScaleFrequencies(n, 2.0f, s); }},
      {"ShiftBand 11025 +2000", [](float* n, float* f, float* s) { ShiftBand(n, f, s, 2000, 11025); }},
      {"ShiftBand 11025 -4000", [](float* n, float* f, float* s) { ShiftBand(n, f, s, -4000, 11025); }},
      {"ShiftBand 22050 +1000", [](float* n, float* f, float* s) { ShiftBand(n, f, s, 1000, 22050); }},
      {"ShiftBand 44100 -2000", [](float* n, float* f, float* s) { ShiftBand(n, f, s, -2000, 44100); }},
      {"ScaleDepth 0.5", [](float* n, float* f, float*) { ScaleDepth(n, f, 0.5f); }},
      {"ScaleDepth 1.5", [](float* n, float* f, float*) { ScaleDepth(n, f, 1.5f); }},
      {"ApplyCeiling 44100", [](float* n, float* f, float*) { ApplyCeiling(n, f, 44100); }},
      {"ApplyCeiling 11025", [](float* n, float* f, float*) { ApplyCeiling(n, f, 11025); }},
  };
  for (const MirrorCase& c : cases) {
    // Seeded anew for each case, so every routine gets the same two spectra and a result does not
    // depend on the order of the table.
    Uniform random(21);
    Buffer nearEar = test::RandomMirroredMagnitude(random, -30.0, 10.0);
    Buffer farEar = test::RandomMirroredMagnitude(random, -30.0, 10.0);
    Buffer scratch{};
    c.shape(nearEar.data(), farEar.data(), scratch.data());
    EXPECT_TRUE(test::IsMirrored(nearEar)) << c.name;
    EXPECT_TRUE(test::IsMirrored(farEar)) << c.name;
  }
}

}  // namespace
}  // namespace pavisto
