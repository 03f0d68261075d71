// The renderer's distance, as a host sees it: nothing moves at the
// measurement distance, the interaural level change follows the sphere, the
// gain models, smooth approach, propagation delay, air, refused input and an
// allocation-free Process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "counting_new.h"
#include "distance.h"
#include "pavisto_render.h"
#include "renderer_fixture.h"

namespace {

using pavisto_test::g_countNew;
using pavisto_test::g_newCalls;

constexpr double kRate = 44100.0;
constexpr int kBlock = 128;
constexpr double kPi = std::numbers::pi;

struct Stereo {
  std::vector<float> left, right;
};

std::vector<float> Tone(double frequency, std::size_t frames) {
  std::vector<float> x(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    x[i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * frequency * static_cast<double>(i) / kRate));
  }
  return x;
}

double RmsDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(to - from) + 1e-30);
}

class RendererDistanceTest : public pavisto_test::RendererFixture {
 protected:
  PavistoRenderer* Make(int doppler = 0) {
    PavistoRenderSettings settings;
    PavistoRenderDefaults(&settings);
    settings.maxSources = 2;
    settings.maxBlock = kBlock;
    settings.doppler = doppler;
    return Create(settings);
  }
  // Renders x from source 0 in blocks of kBlock; `before` runs before each
  // block with the block's first frame.
  template <typename F>
  Stereo Render(PavistoRenderer* r, const std::vector<float>& x, F&& before) {
    Stereo out{std::vector<float>(x.size()), std::vector<float>(x.size())};
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
      before(at);
      const float* in[1] = {x.data() + at};
      const auto count = static_cast<int>(std::min<std::size_t>(kBlock, x.size() - at));
      EXPECT_EQ(PavistoRendererProcess(r, in, 1, out.left.data() + at, out.right.data() + at, count), PAVISTO_S_OK);
    }
    return out;
  }
  Stereo Still(PavistoRenderer* r, const std::vector<float>& x, float azimuth, float distance) {
    EXPECT_EQ(PavistoRendererSetSource(r, 0, azimuth, 0.0f, 1.0f), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRendererSetSourceDistance(r, 0, distance), PAVISTO_S_OK);
    PavistoRendererReset(r);
    return Render(r, x, [](std::size_t) {});
  }
};

TEST_F(RendererDistanceTest, MeasurementDistanceChangesNothing) {
  PavistoRenderer* plain = Make();
  PavistoRenderer* set = Make();
  const std::vector<float> x = Tone(700.0, 4096);
  auto move = [](PavistoRenderer* r) {
    return [r](std::size_t at) { PavistoRendererSetSource(r, 0, static_cast<float>(at) * 0.05f, 10.0f, 1.0f); };
  };
  const Stereo a = Render(plain, x, move(plain));
  // The same source, its distance set to the measurement distance (from
  // elsewhere and back), other distance models and air settings untouched.
  ASSERT_EQ(PavistoRendererSetSourceDistance(set, 0, 0.3f), PAVISTO_S_OK);
  ASSERT_EQ(PavistoRendererSetSourceDistance(set, 0, PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE), PAVISTO_S_OK);
  ASSERT_EQ(PavistoRendererSetDistanceModel(set, PAVISTO_DISTANCE_EXPONENTIAL, 0.5f, 3.0f), PAVISTO_S_OK);
  const Stereo b = Render(set, x, move(set));
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

// At azimuth 90 each ear sees the source where the centre does, so the
// renderer's interaural level change is the near-field shelves' alone: it
// follows the sphere's within 2 dB. At azimuth 0 both ears change alike at
// any distance.
TEST_F(RendererDistanceTest, InterauralLevelFollowsTheSphere) {
  PavistoRenderer* r = Make();
  ASSERT_EQ(PavistoRendererSetDistanceModel(r, PAVISTO_DISTANCE_NONE, 1.0f, 1.0f), PAVISTO_S_OK);
  constexpr std::size_t kFrames = 8192, kFrom = 2048;
  auto ild = [&](const Stereo& s) { return RmsDb(s.right, kFrom, kFrames) - RmsDb(s.left, kFrom, kFrames); };
  for (double f : {250.0, 500.0, 1000.0}) {
    const std::vector<float> x = Tone(f, kFrames);
    const double far = ild(Still(r, x, 90.0f, 1.4f));
    for (double d : {0.25, 0.5}) {
      const double got = ild(Still(r, x, 90.0f, static_cast<float>(d))) - far;
      auto sphere = [&](double c) {
        return 20.0 * std::log10(pavisto::render::SphereResponse(0.0875, d, c, f) /
                                 pavisto::render::SphereResponse(0.0875, 1.4, c, f));
      };
      const double want = sphere(1.0) - sphere(-1.0);
      std::printf("azimuth 90, %.2f m, %4.0f Hz: ILD change %.2f dB, sphere %.2f dB\n", d, f, got, want);
      EXPECT_NEAR(got, want, 2.0) << d << " m " << f << " Hz";
    }
    const double front = ild(Still(r, x, 0.0f, 1.4f));
    for (float d : {0.15f, 0.3f, 3.0f, 40.0f}) {
      EXPECT_NEAR(ild(Still(r, x, 0.0f, d)), front, 0.01) << d << " m " << f << " Hz";
    }
  }
}

TEST_F(RendererDistanceTest, FrontalSourceAtTwoMetresIsSixDecibelsBelowOneMetre) {
  PavistoRenderer* r = Make();
  const std::vector<float> x = Tone(500.0, 8192);
  const Stereo one = Still(r, x, 0.0f, 1.0f), two = Still(r, x, 0.0f, 2.0f);
  EXPECT_NEAR(RmsDb(one.left, 2048, 8192) - RmsDb(two.left, 2048, 8192), 6.02, 0.2);
  EXPECT_NEAR(RmsDb(one.right, 2048, 8192) - RmsDb(two.right, 2048, 8192), 6.02, 0.2);
}

// A tone moving from 3 m to 0.3 m in 2 s, its distance set every block:
// no ear's level, in 10 ms windows, steps by more than 0.5 dB.
TEST_F(RendererDistanceTest, ApproachingToneChangesLevelSmoothly) {
  PavistoRenderer* r = Make();
  const std::size_t frames = static_cast<std::size_t>(2.2 * kRate);
  const std::vector<float> x = Tone(1000.0, frames);
  const std::size_t start = static_cast<std::size_t>(0.1 * kRate), span = static_cast<std::size_t>(2.0 * kRate);
  for (float azimuth : {0.0f, 45.0f, 90.0f}) {
    ASSERT_EQ(PavistoRendererSetSource(r, 0, azimuth, 0.0f, 1.0f), PAVISTO_S_OK);
    PavistoRendererReset(r);
    const Stereo out = Render(r, x, [&](std::size_t at) {
      const double t = std::clamp((static_cast<double>(at) - static_cast<double>(start)) / span, 0.0, 1.0);
      PavistoRendererSetSourceDistance(r, 0, static_cast<float>(3.0 - 2.7 * t));
    });
    const std::size_t window = 441;  // 10 ms, ten periods of the tone
    double worst = 0.0;
    for (const std::vector<float>* ear : {&out.left, &out.right}) {
      for (std::size_t w = start / window; (w + 2) * window <= start + span + window; ++w) {
        const double step = RmsDb(*ear, (w + 1) * window, (w + 2) * window) - RmsDb(*ear, w * window, (w + 1) * window);
        worst = std::max(worst, std::fabs(step));
      }
    }
    std::printf("azimuth %.0f, 3 m to 0.3 m in 2 s: largest step %.3f dB per 10 ms\n", azimuth, worst);
    EXPECT_LT(worst, 0.5) << azimuth;
  }
}

TEST_F(RendererDistanceTest, DopplerDelaysByTheDistance) {
  PavistoRenderer* with = Make(1);
  PavistoRenderer* without = Make(0);
  std::vector<float> impulse(8192, 0.0f);
  impulse[0] = 1.0f;
  auto peak = [](const std::vector<float>& y) {
    return std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - y.begin();
  };
  for (float d : {1.4f, 10.0f, 34.3f}) {
    const auto a = peak(Still(with, impulse, 30.0f, d).left), b = peak(Still(without, impulse, 30.0f, d).left);
    EXPECT_NEAR(static_cast<double>(a - b), d / 343.0 * kRate, 1.0) << d;
  }
}

TEST_F(RendererDistanceTest, AirAbsorptionTakesTheHighFrequenciesOfFarSources) {
  PavistoRenderer* r = Make();
  ASSERT_EQ(PavistoRendererSetDistanceModel(r, PAVISTO_DISTANCE_NONE, 1.0f, 1.0f), PAVISTO_S_OK);
  for (double f : {1000.0, 8000.0}) {
    const std::vector<float> x = Tone(f, 8192);
    ASSERT_EQ(PavistoRendererSetAirAbsorption(r, 0, 20.0f, 50.0f), PAVISTO_S_OK);
    const double dry = RmsDb(Still(r, x, 0.0f, 50.0f).left, 2048, 8192);
    ASSERT_EQ(PavistoRendererSetAirAbsorption(r, 1, 20.0f, 50.0f), PAVISTO_S_OK);
    const double wet = RmsDb(Still(r, x, 0.0f, 50.0f).left, 2048, 8192);
    EXPECT_NEAR(dry - wet, pavisto::render::AirAbsorption(f, 20.0, 50.0) * 50.0, 1.0) << f;
  }
}

TEST_F(RendererDistanceTest, BadInputIsRefusedAndChangesNothing) {
  PavistoRenderer* r = Make();
  PavistoRenderer* reference = Make();
  for (PavistoRenderer* q : {r, reference}) {
    ASSERT_EQ(PavistoRendererSetSource(q, 0, 60.0f, 0.0f, 1.0f), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererSetSourceDistance(q, 0, 0.4f), PAVISTO_S_OK);
  }
  const float inf = INFINITY, nan = NAN;
  for (float d : {-1.0f, 0.0f, -0.0f, nan, inf, -inf, 100.5f}) {
    EXPECT_EQ(PavistoRendererSetSourceDistance(r, 0, d), PAVISTO_E_INVALIDARG) << d;
  }
  EXPECT_EQ(PavistoRendererSetSourceDistance(r, 2, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSourceDistance(r, -1, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSourceDistance(nullptr, 0, 1.0f), PAVISTO_E_POINTER);
  struct Model {
    int model;
    float reference, rolloff;
  };
  for (const Model& m : {Model{4, 1, 1}, Model{-1, 1, 1}, Model{1, 0, 1}, Model{1, nan, 1}, Model{1, 101, 1},
                         Model{1, 1, -0.5f}, Model{1, 1, nan}, Model{1, 1, 101}}) {
    EXPECT_EQ(PavistoRendererSetDistanceModel(r, m.model, m.reference, m.rolloff), PAVISTO_E_INVALIDARG)
        << m.model << " " << m.reference << " " << m.rolloff;
  }
  for (float t : {-21.0f, 51.0f, nan}) EXPECT_EQ(PavistoRendererSetAirAbsorption(r, 1, t, 50.0f), PAVISTO_E_INVALIDARG);
  for (float h : {-1.0f, 101.0f, nan}) EXPECT_EQ(PavistoRendererSetAirAbsorption(r, 1, 20.0f, h), PAVISTO_E_INVALIDARG);
  const std::vector<float> x = Tone(300.0, 2048);
  const Stereo a = Render(r, x, [](std::size_t) {}), b = Render(reference, x, [](std::size_t) {});
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);

  // Creation refuses distance settings out of range.
  struct Bad {
    float headRadius, measurementDistance, maxDistance;
  };
  for (const Bad& bad : {Bad{0.04f, 0, 0}, Bad{0.13f, 0, 0}, Bad{nan, 0, 0}, Bad{-0.1f, 0, 0}, Bad{0, 0.3f, 0},
                         Bad{0, 11.0f, 0}, Bad{0, nan, 0}, Bad{0, 2.0f, 1.5f}, Bad{0, 0, 1001.0f}, Bad{0, 0, inf}}) {
    PavistoRenderSettings s;
    PavistoRenderDefaults(&s);
    s.headRadius = bad.headRadius;
    s.measurementDistance = bad.measurementDistance;
    s.maxDistance = bad.maxDistance;
    PavistoRenderer* none = nullptr;
    EXPECT_EQ(PavistoRendererCreate(designer_, &s, &none), PAVISTO_E_INVALIDARG)
        << bad.headRadius << " " << bad.measurementDistance << " " << bad.maxDistance;
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(RendererDistanceTest, ProcessAndSettersAllocateNothing) {
  PavistoRenderer* r = Make(1);
  ASSERT_EQ(PavistoRendererSetAirAbsorption(r, 1, 20.0f, 50.0f), PAVISTO_S_OK);
  const std::vector<float> x = Tone(440.0, 4096);
  g_newCalls = 0;
  const Stereo out = Render(r, x, [&](std::size_t at) {
    g_countNew = true;  // from the first block on
    PavistoRendererSetSource(r, 0, static_cast<float>(at) * 0.1f, 0.0f, 1.0f);
    PavistoRendererSetSourceDistance(r, 0, 0.2f + static_cast<float>(at) * 0.001f);
    PavistoRendererSetDistanceModel(r, PAVISTO_DISTANCE_LINEAR, 1.0f, 1.0f);
    PavistoRendererSetAirAbsorption(r, 1, 10.0f, 80.0f);
  });
  g_countNew = false;
  EXPECT_EQ(g_newCalls, 0);
  for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
