// The panner's power-of-two rate conversion, on its own: the cascade's
// response from the taps it runs (passband ripple, rejection of everything
// that would alias or image), its latency against sines taken down and up
// again, silence above the inner Nyquist, and blocks of any size giving the
// same samples as one long call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "resampler.h"

namespace {

using pavisto::lv2::Resampler;
using pavisto::lv2::ResampleFactorFor;

struct Rate {
  double host;
  int32_t factor;
};
const Rate kRates[] = {{88200, 2}, {96000, 2}, {176400, 4}, {192000, 4}, {352800, 8}, {384000, 8}, {705600, 16}, {768000, 16}};

std::unique_ptr<Resampler> Make(double host, int32_t maxInner = 1024) {
  return std::unique_ptr<Resampler>(Resampler::Create(host, ResampleFactorFor(host), maxInner));
}

// The cascade's gain at f (Hz): the product of every stage's response at
// its own rate, which is what decimating (or interpolating) through the
// stages amounts to.
double CascadeGain(const Resampler& r, double host, double f) {
  std::complex<double> total = 1.0;
  for (int32_t s = 0; s < r.Stages(); ++s) {
    int32_t n = 0;
    const float* taps = r.Taps(s, &n);
    const double w = 2.0 * std::numbers::pi * f / (host / (1 << s));
    std::complex<double> h = 0.0;
    for (int32_t i = 0; i < n; ++i) h += static_cast<double>(taps[i]) * std::polar(1.0, -w * i);
    total *= h;
  }
  return std::abs(total);
}

TEST(Resampler, FactorIsTheLargestPowerOfTwoKeeping44100HzInside) {
  struct Case {
    double host;
    int32_t factor;
  };
  const Case cases[] = {{8000, 1},    {44100, 1},     {48000, 1},     {64000, 1},     {88199, 1},  {88200, 2},
                        {96000, 2},   {176399, 2},    {176400, 4},    {192000, 4},    {384000, 8}, {768000, 16},
                        {1411199, 16}, {1411200, 0},  {0, 0},         {-48000, 0},    {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(ResampleFactorFor(c.host), c.factor) << c.host;
  EXPECT_EQ(Resampler::Create(96000, 1, 64), nullptr);
  EXPECT_EQ(Resampler::Create(96000, 3, 64), nullptr);
  EXPECT_EQ(Resampler::Create(96000, 2, 0), nullptr);
}

// From the float taps as run: flat to 20 kHz within 0.1 dB (in fact far
// less), and everything from the inner Nyquist to the host Nyquist, which
// decimation would fold into the inner band and interpolation would leave
// as images, at least 100 dB down.
TEST(Resampler, CascadeIsFlatTo20kHzAndRejectsAboveTheInnerNyquist) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.host);
    const auto r = Make(rate.host);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Factor(), rate.factor);
    const double innerNyquist = 0.5 * rate.host / rate.factor;
    double ripple = 0.0;
    for (double f = 0.0; f <= 20000.0; f += 10.0) {
      ripple = std::max(ripple, std::fabs(20.0 * std::log10(CascadeGain(*r, rate.host, f))));
    }
    double worst = 0.0;
    for (double f = innerNyquist; f <= 0.5 * rate.host; f += 20.0) worst = std::max(worst, CascadeGain(*r, rate.host, f));
    const double rejection = -20.0 * std::log10(worst);
    std::printf("%.1f kHz by %d: stage taps", rate.host / 1000.0, rate.factor);
    for (int32_t s = 0; s < r->Stages(); ++s) {
      int32_t n = 0;
      r->Taps(s, &n);
      std::printf(" %d", n);
    }
    std::printf(", latency %d host frames (%.3f ms), ripple to 20 kHz %.6f dB, rejection from %.0f Hz %.1f dB\n",
                r->Latency(), 1000.0 * r->Latency() / rate.host, ripple, innerNyquist, rejection);
    EXPECT_LT(ripple, 0.001);
    EXPECT_GE(rejection, 100.0);
  }
}

std::vector<float> Sine(double f, double host, std::size_t frames) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / host));
  }
  return x;
}

// Down and up again in blocks of `block` host frames.
void RoundTrip(Resampler& r, const std::vector<float>& x, std::size_t block, std::vector<float>* left,
               std::vector<float>* right) {
  std::vector<float> inner(1024);
  left->assign(x.size() + static_cast<std::size_t>(r.Factor()), 0.0f);
  right->assign(left->size(), 0.0f);
  std::size_t out = 0;
  for (std::size_t at = 0; at < x.size(); at += block) {
    const auto count = static_cast<int32_t>(std::min(block, x.size() - at));
    const int32_t made = r.Decimate(x.data() + at, count, inner.data());
    ASSERT_LE(made, (count + r.Factor() - 1) / r.Factor());
    r.Interpolate(inner.data(), inner.data(), made, left->data() + out, right->data() + out);
    out += static_cast<std::size_t>(made * r.Factor());
  }
  left->resize(out);
  right->resize(out);
}

// Sines in the passband come back as they went in, later by Latency()
// exactly; the two ears are identical; sines between the inner Nyquist and
// the host Nyquist are gone.
TEST(Resampler, SinesComeBackLaterByTheLatencyAndAboveTheInnerNyquistNot) {
  for (const Rate& rate : kRates) {
    const auto r = Make(rate.host);
    ASSERT_NE(r, nullptr);
    const double innerNyquist = 0.5 * rate.host / rate.factor;
    const int32_t latency = r->Latency();
    for (const double f : {100.0, 1000.0, 9000.0, 15000.0, 19900.0, innerNyquist + 500.0,
                           0.5 * (innerNyquist + 0.5 * rate.host), 0.5 * rate.host - 300.0}) {
      SCOPED_TRACE(::testing::Message() << rate.host << " Hz, sine at " << f << " Hz");
      r->Reset();
      const auto frames = static_cast<std::size_t>(0.05 * rate.host);
      const std::vector<float> x = Sine(f, rate.host, frames);
      std::vector<float> left, right;
      RoundTrip(*r, x, 1000, &left, &right);
      ASSERT_EQ(left.size(), frames);
      EXPECT_EQ(left, right);
      const auto settled = static_cast<std::size_t>(2 * latency);
      double worst = 0.0;
      for (std::size_t i = settled; i < frames; ++i) {
        const double expected = f < innerNyquist ? x[i - static_cast<std::size_t>(latency)] : 0.0;
        worst = std::max(worst, std::fabs(left[i] - expected));
      }
      // Relative to the sine's amplitude of 0.5: passband within 0.01 dB
      // and the float arithmetic; stopband 100 dB down.
      EXPECT_LT(worst, f < innerNyquist ? 5e-4 : 0.5e-5);
    }
  }
}

// Blocks of any size, down and up, give the very samples of one long call;
// Reset gives back a fresh converter.
TEST(Resampler, BlocksOfAnySizeGiveTheSameSamples) {
  for (const double host : {96000.0, 192000.0}) {
    SCOPED_TRACE(host);
    std::vector<float> x(20000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * i)) * 0.3);
    const auto whole = Make(host, 20000);
    ASSERT_NE(whole, nullptr);
    std::vector<float> inner(20000);
    const int32_t made = whole->Decimate(x.data(), static_cast<int32_t>(x.size()), inner.data());
    inner.resize(static_cast<std::size_t>(made));
    std::vector<float> left(static_cast<std::size_t>(made * whole->Factor())), right(left.size());
    std::vector<float> innerRight(inner.rbegin(), inner.rend());
    whole->Interpolate(inner.data(), innerRight.data(), made, left.data(), right.data());

    const auto pieces = Make(host, 600);
    ASSERT_NE(pieces, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> got;
      for (std::size_t at = 0, i = 0; at < x.size(); ++i) {
        const std::size_t sizes[] = {1, 7, 64, 333, 2, 1000, 3};
        const auto count = static_cast<int32_t>(std::min(sizes[i % 7], x.size() - at));
        std::vector<float> part(600);
        const int32_t n = pieces->Decimate(x.data() + at, count, part.data());
        got.insert(got.end(), part.begin(), part.begin() + n);
        at += static_cast<std::size_t>(count);
      }
      ASSERT_EQ(got, inner);
      std::vector<float> l, r;
      for (std::size_t at = 0, i = 0; at < got.size(); ++i) {
        const auto count = static_cast<int32_t>(std::min<std::size_t>(1 + (i * 37) % 300, got.size() - at));
        std::vector<float> pl(static_cast<std::size_t>(count * pieces->Factor())), pr(pl.size());
        pieces->Interpolate(inner.data() + at, innerRight.data() + at, count, pl.data(), pr.data());
        l.insert(l.end(), pl.begin(), pl.end());
        r.insert(r.end(), pr.begin(), pr.end());
        at += static_cast<std::size_t>(count);
      }
      EXPECT_EQ(l, left);
      EXPECT_EQ(r, right);
      pieces->Reset();
    }
  }
}

}  // namespace
