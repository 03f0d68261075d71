// The design against the frozen reference kernel (bench/reference), bit for
// bit: whole tables for settings the pinned checksums do not cover, and the
// kernel routines on random and extreme spectra that no built-in HRIR gives.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>

#include "data/hrir_data.h"
#include "design/direction_design.h"
#include "design/filter_access.h"
#include "design/settings.h"
#include "designer_state_fixture.h"
#include "dsp/kernel_steps.h"
#include "dsp/spectral_kernel.h"
#include "dsp_test_support.h"
#include "reference_design.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

using test::BareState;
using test::Buffer;
using test::Uniform;

// Equal bit for bit; a NaN matches any NaN (which operand's payload a NaN
// result carries is not part of the arithmetic).
bool SameBits(const Buffer& a, const Buffer& b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::isnan(a[k]) && std::isnan(b[k])) continue;
    if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[k])) return false;
  }
  return true;
}

// Every direction of one table designed by the library and by the
// reference, compared record by record.
TEST(ReferenceEquivalence, WholeTablesForSettingsAcrossTheirRanges) {
  struct Case {
    std::int32_t rate;
    PAVISTO_BOOL alternate;
    std::int32_t n;
    float delayScale, frequencyScale, bandShift, flattening;
  };
  const Case cases[] = {
      {44100, 0, 64, 0.5f, 0.5f, 0.5f, 0.5f},    {44100, 1, 100, 2.0f, 2.0f, 2.0f, 2.0f},
      {22050, 0, 32, 0.5f, 2.0f, 0.5f, 2.0f},    {22050, 1, 64, 1.7f, 0.63f, 1.91f, 0.55f},
      {11025, 0, 100, 2.0f, 0.5f, 2.0f, 0.5f},   {11025, 1, 32, 1.0f, 1.37f, 0.77f, 1.43f},
      {44100, 1, 25, 1.23f, 1.11f, 0.95f, 1.6f},  {44100, 0, 77, 0.8f, 1.9f, 1.4f, 1.0f},
  };
  for (const Case& c : cases) {
    auto owner = std::make_unique<BareState>();
    BareState& state = *owner;
    ASSERT_EQ(SetFilterLength(state, c.n), PAVISTO_S_OK);
    ASSERT_EQ(SetSampleRate(state, c.rate), PAVISTO_S_OK);
    ASSERT_EQ(SetAlternateSet(state, c.alternate), PAVISTO_S_OK);
    ASSERT_EQ(SetDelayScale(state, c.delayScale), PAVISTO_S_OK);
    ASSERT_EQ(SetFrequencyScale(state, c.frequencyScale), PAVISTO_S_OK);
    ASSERT_EQ(SetBandShift(state, c.bandShift), PAVISTO_S_OK);
    ASSERT_EQ(SetFlattening(state, c.flattening), PAVISTO_S_OK);
    ASSERT_EQ(DesignAll(state), PAVISTO_S_OK);

    reference::DesignSettings settings;
    settings.rate = c.rate;
    settings.filterLength = c.n;
    settings.delayScale = c.delayScale;
    settings.frequencyScale = c.frequencyScale;
    settings.bandShift = c.bandShift;
    settings.flattening = c.flattening;
    Buffer nearEar{}, farEar{}, imaginary{}, spare{};
    reference::Buffers buffers{nearEar.data(), farEar.data(), imaginary.data(), spare.data()};
    std::array<std::int16_t, 2 * (kSpectrumLength + 1)> want{};
    const std::int16_t* table = state.CurrentTable();
    std::int32_t differing = 0;
    for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
      for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
        if (IsValidDirection(azimuth, elevation) == 0) continue;
        const auto d = static_cast<std::int32_t>(RecordIndexOf(azimuth, elevation));
        const std::int32_t set = c.alternate != 0 ? 1 : 0;
        reference::DesignPair(HrirRecordOf(set, d), HrirRecordOf(set, d + 1), settings, buffers,
                              want.data(), want.data() + c.n + 1);
        const std::int16_t* got = table + static_cast<std::ptrdiff_t>(d) * (c.n + 1);
        const std::size_t bytes = static_cast<std::size_t>(2 * (c.n + 1)) * sizeof(std::int16_t);
        if (std::memcmp(got, want.data(), bytes) != 0) {
          ADD_FAILURE() << "rate " << c.rate << " set " << set << " n " << c.n << ": azimuth "
                        << azimuth << " elevation " << elevation << " differs";
          if (++differing == 3) return;
        }
      }
    }
  }
}

// Random complex spectra, with zeros of either sign, subnormals, huge values
// and non-finite ones mixed in, through both directions of the transform.
TEST(ReferenceEquivalence, TransformOnRandomAndSpecialValues) {
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::min(),
                            3.0e38f,
                            -1.0e-30f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    Uniform random(seed);
    Buffer re{}, im{};
    // Seeds 1..100: plain values; 101..200: a real signal (imaginary +0 or
    // -0); above: specials sprinkled in.
    for (std::int32_t k = 0; k < kSpectrumLength; ++k) {
      re[k] = random.NextFloat(-4.0, 4.0);
      im[k] = seed > 100 && seed <= 200 ? (seed % 2 == 0 ? 0.0f : -0.0f)
                                         : random.NextFloat(-4.0, 4.0);
      if (seed > 200 && random.Next(0.0, 1.0) < 0.05) {
        const auto pick = static_cast<std::size_t>(random.Next(0.0, 8.0));
        (random.Next(0.0, 1.0) < 0.5 ? re[k] : im[k]) = specials[seed > 300 ? pick % 6 : pick];
      }
    }
    for (const std::int32_t sign : {-1, 1}) {
      Buffer wantRe = re, wantIm = im;
      reference::Fft(wantRe.data(), wantIm.data(), kSpectrumLength, sign);
      Buffer gotRe = re, gotIm = im;
      Fft(gotRe.data(), gotIm.data(), kSpectrumLength, sign);
      EXPECT_TRUE(SameBits(gotRe, wantRe) && SameBits(gotIm, wantIm))
          << "seed " << seed << " sign " << sign;
      // Both butterfly widths, whichever Fft takes on this processor.
      for (const bool wide : {false, true}) {
        Buffer widthRe = re, widthIm = im;
        Fft128OfWidth(widthRe.data(), widthIm.data(), sign, wide);
        EXPECT_TRUE(SameBits(widthRe, wantRe) && SameBits(widthIm, wantIm))
            << "seed " << seed << " sign " << sign << " wide " << wide;
      }
    }
  }
}

// Mirrored dB spectra over the whole range a design can reach and beyond
// (the floor, levels near 0 dB where the log amplitude takes the literal
// call, very deep notches, strong peaks) through the minimum-phase rebuild
// and the delay split, with the weights of many fractional delays.
TEST(ReferenceEquivalence, MinimumPhaseAndDelaySplitOnRandomSpectra) {
  struct Span {
    double low, high;
  };
  const Span spans[] = {{-100.0, 40.0}, {-0.3, 0.3}, {-900.0, -200.0}, {-40.0, 1500.0},
                        {-1100.0, 1100.0}};
  for (const Span& span : spans) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      Uniform random(seed);
      Buffer magnitude{};
      for (std::int32_t k = 0; k <= kNyquistBin; ++k) {
        magnitude[k] = random.Next(0.0, 1.0) < 0.1 ? static_cast<float>(kFloorDb)
                                                   : random.NextFloat(span.low, span.high);
      }
      for (std::int32_t k = 1; k < kNyquistBin; ++k) magnitude[kSpectrumLength - k] = magnitude[k];

      Buffer got = magnitude, want = magnitude, tmp{}, scr{};
      MinimumPhase(got.data(), tmp.data(), scr.data());
      reference::MinimumPhase(want.data(), tmp.data(), scr.data());
      ASSERT_TRUE(SameBits(got, want)) << "span " << span.low << " seed " << seed;

      Buffer nearGot = got, farGot = got, nearWant = want, farWant = want;
      const float delay = random.NextFloat(0.0, 40.0);
      const std::int32_t rate = seed % 3 == 0 ? 11025 : seed % 3 == 1 ? 22050 : 44100;
      const std::int32_t n = 1 + static_cast<std::int32_t>(seed * 7 % kSpectrumLength);
      const std::int32_t gotDelay = SplitInterauralDelay(nearGot.data(), farGot.data(), delay, n,
                                                         rate, scr.data(), tmp.data());
      const std::int32_t wantDelay = reference::SplitInterauralDelay(
          nearWant.data(), farWant.data(), delay, n, rate, scr.data(), tmp.data());
      EXPECT_EQ(gotDelay, wantDelay);
      EXPECT_TRUE(SameBits(nearGot, nearWant) && SameBits(farGot, farWant))
          << "span " << span.low << " seed " << seed << " delay " << delay;
    }
  }
}

// Magnitudes of the design read without phases equal those of the full
// conversion, the floor included.
TEST(ReferenceEquivalence, MagnitudeWithoutPhaseOnRandomSpectra) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    Uniform random(seed);
    Buffer re{}, im{};
    for (std::int32_t k = 0; k < kSpectrumLength; ++k) {
      const bool zero = random.Next(0.0, 1.0) < 0.1;
      re[k] = zero ? 0.0f : random.NextFloat(-300.0, 300.0);
      im[k] = zero ? -0.0f : random.NextFloat(-1e-20, 1e-20);
      if (seed % 2 == 0) std::swap(re[k], im[k]);
    }
    Buffer got = re, wantRe = re, wantIm = im;
    ToMagnitude(got.data(), kSpectrumLength, im.data());
    reference::ToMagnitudePhase(wantRe.data(), wantIm.data(), kSpectrumLength);
    EXPECT_TRUE(SameBits(got, wantRe)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace pavisto
