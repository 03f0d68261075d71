// The streaming renderer's measured properties: exactness on the grid,
// smoothness of movement, linearity, head orientation, block independence
// and an allocation-free Process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "pavisto_render.h"
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif
#include "test_signals.h"

extern "C" int RenderFromC(float* left, float* right, int frames);

namespace {

using pavisto_test::MaxStep;
using pavisto_test::SlowTone;

int g_newCalls = 0;
bool g_countNew = false;

}  // namespace

// Every allocation of this binary passes through these, so a test can see
// any allocation made while it counts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
  if (g_countNew) ++g_newCalls;
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (g_countNew) ++g_newCalls;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kRate = 44100;

std::vector<float> Noise(std::size_t frames, unsigned seed, float amplitude = 0.25f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> out(frames);
  for (float& v : out) v = uniform(generator);
  return out;
}

struct Stereo {
  std::vector<float> left, right;
};

// Called before each block with the index of its first frame.
using Schedule = std::function<void(PavistoRenderer*, std::size_t)>;

// Renders the sources (all of the same length) in blocks of `block` frames,
// then `tail` frames more of silence.
Stereo Render(PavistoRenderer* r, const std::vector<std::vector<float>>& sources, int block,
              const Schedule& schedule = {}, std::size_t tail = 0) {
  const std::size_t frames = sources.empty() ? tail : sources[0].size() + tail;
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  std::vector<const float*> inputs(sources.size());
  // Each block's input, zero-padded where a source ends inside the block.
  std::vector<std::vector<float>> blocks(sources.size(), std::vector<float>(static_cast<std::size_t>(block)));
  for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(block)) {
    const auto count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - at));
    if (schedule) schedule(r, at);
    for (std::size_t s = 0; s < sources.size(); ++s) {
      inputs[s] = nullptr;
      if (at >= sources[s].size()) continue;
      const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(count), sources[s].size() - at);
      std::fill(blocks[s].begin(), blocks[s].end(), 0.0f);
      std::copy_n(sources[s].begin() + static_cast<long>(at), available, blocks[s].begin());
      inputs[s] = blocks[s].data();
    }
    EXPECT_EQ(PavistoRendererProcess(r, inputs.data(), static_cast<int>(inputs.size()), out.left.data() + at,
                                     out.right.data() + at, count),
              PAVISTO_S_OK);
  }
  return out;
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    designer_ = CreatePavisto();
    ASSERT_NE(designer_, nullptr);
    ASSERT_EQ(designer_->SetFilterLength(64), PAVISTO_S_OK);
  }
  void TearDown() override {
    for (PavistoRenderer* r : renderers_) PavistoRendererDestroy(r);
    designer_->Release();
  }

  PavistoRenderer* Make(int mode = PAVISTO_RENDER_INTERPOLATED, int sources = 2, int maxBlock = 1024,
                        int length = 64) {
    PavistoRenderSettings settings;
    PavistoRenderDefaults(&settings);
    settings.mode = mode;
    settings.maxSources = sources;
    settings.maxBlock = maxBlock;
    settings.filterLength = length;
    PavistoRenderer* r = nullptr;
    EXPECT_EQ(PavistoRendererCreate(designer_, &settings, &r), PAVISTO_S_OK);
    if (r != nullptr) renderers_.push_back(r);
    return r;
  }

  // Direct convolution of x with the designed pair of a grid direction, each
  // ear delayed by its own delay plus the renderer's latency; double sums.
  Stereo Direct(int azimuth, int elevation, const std::vector<float>& x, std::size_t frames) {
    int16_t delays[2] = {0, 0};
    const int16_t* taps[2] = {nullptr, nullptr};
    EXPECT_EQ(designer_->GetFilter(azimuth, elevation, &delays[0], &taps[0], &delays[1], &taps[1]),
              PAVISTO_S_OK);
    const int n = designer_->GetFilterLength();
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (int ear = 0; ear < 2; ++ear) {
      std::vector<float>& y = ear == 0 ? out.left : out.right;
      for (std::size_t m = 0; m < frames; ++m) {
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
          const long i = static_cast<long>(m) - delays[ear] - PAVISTO_RENDER_LATENCY - k;
          if (i >= 0 && i < static_cast<long>(x.size())) {
            sum += static_cast<double>(taps[ear][k]) / 16384.0 * x[static_cast<std::size_t>(i)];
          }
        }
        y[m] = static_cast<float>(sum);
      }
    }
    return out;
  }

  IHrtfDesigner* designer_ = nullptr;
  std::vector<PavistoRenderer*> renderers_;
};

// A source held on a grid direction renders the direct convolution with
// that direction's designed pair and delays, in both modes and in any block
// size: on both sides, at the poles, behind, and given as an equivalent
// off-range angle.
TEST_F(RendererTest, StaticGridDirectionIsDirectConvolution) {
  struct Case {
    float azimuth, elevation;
    int gridAzimuth, gridElevation;
  };
  const Case cases[] = {{0, 0, 0, 0},       {30, 0, 30, 0},      {-30, 0, -30, 0},   {90, 0, 90, 0},
                        {-135, 24, -135, 24}, {180, -36, 180, -36}, {-180, 12, 180, 12}, {72, 66, 72, 66},
                        {0, 90, 0, 90},     {0, -90, 0, -90},    {390, 6, 30, 6},    {-330, -6, 30, -6},
                        {0, 96, 180, 84}};
  const std::vector<float> x = Noise(3000, 7);
  for (int mode : {PAVISTO_RENDER_INTERPOLATED, PAVISTO_RENDER_NEAREST}) {
    for (const Case& c : cases) {
      const Stereo want = Direct(c.gridAzimuth, c.gridElevation, x, x.size() + 200);
      for (int block : {1, 64, 1000}) {
        PavistoRenderer* r = Make(mode, 1);
        ASSERT_EQ(PavistoRendererSetSource(r, 0, c.azimuth, c.elevation, 1.0f), PAVISTO_S_OK);
        const Stereo got = Render(r, {x}, block, {}, 200);
        for (std::size_t m = 0; m < want.left.size(); ++m) {
          ASSERT_NEAR(got.left[m], want.left[m], 2e-6f)
              << "mode " << mode << " azimuth " << c.azimuth << " elevation " << c.elevation << " block "
              << block << " frame " << m;
          ASSERT_NEAR(got.right[m], want.right[m], 2e-6f)
              << "mode " << mode << " azimuth " << c.azimuth << " elevation " << c.elevation << " block "
              << block << " frame " << m;
        }
      }
    }
  }
}

// A source circling once: no output step is larger than a small part of the
// input's own largest step, with interpolation and with the nearest
// direction crossfaded. Filters switched without a fade (a fade of one
// frame) show the step this measurement is there to catch.
TEST_F(RendererTest, CirclingSourceHasNoClicks) {
  const std::vector<float> tone = SlowTone(2.0, kRate);
  const double inputStep = MaxStep(tone);
  auto ratio = [&](int mode, int fade) {
    PavistoRenderSettings settings;
    PavistoRenderDefaults(&settings);
    settings.mode = mode;
    settings.maxSources = 1;
    settings.fadeFrames = fade;
    PavistoRenderer* r = nullptr;
    EXPECT_EQ(PavistoRendererCreate(designer_, &settings, &r), PAVISTO_S_OK);
    renderers_.push_back(r);
    const Schedule circle = [&](PavistoRenderer* renderer, std::size_t at) {
      const double azimuth = 360.0 * static_cast<double>(at) / static_cast<double>(tone.size());
      PavistoRendererSetSource(renderer, 0, static_cast<float>(azimuth), 0.0f, 1.0f);
    };
    const Stereo out = Render(r, {tone}, 64, circle);
    return std::max(MaxStep(out.left), MaxStep(out.right)) / inputStep;
  };
  const double interpolated = ratio(PAVISTO_RENDER_INTERPOLATED, 0);
  const double nearest = ratio(PAVISTO_RENDER_NEAREST, 0);
  const double switched = ratio(PAVISTO_RENDER_NEAREST, 1);
  std::printf("full circle: max step / input's max step = %.3f interpolated, %.3f nearest crossfaded, "
              "%.3f nearest switched\n",
              interpolated, nearest, switched);
  EXPECT_LE(interpolated, 0.37);
  EXPECT_LE(nearest, 0.37);
  EXPECT_GT(switched, interpolated);
}

// The effective interaural delay of a slow sweep from ahead to the right
// changes by less than one sample from one block to the next, and it does
// change: it ends near the designed delay. The renderer is probed with one
// impulse per block; the delay is the lag of the peak of the cross-
// correlation of the two ears' responses, refined to a fraction of a sample.
TEST_F(RendererTest, InterauralDelayOfSlowSweepChangesSmoothly) {
  const std::size_t block = 1024;
  std::vector<float> x(static_cast<std::size_t>(4 * kRate));
  for (std::size_t m = 100; m < x.size(); m += block) x[m] = 1.0f;
  // The interaural time difference is a cue of the low frequencies, where
  // the correlation has one clear peak: low-pass both ears alike (four
  // one-pole sections at about 1.5 kHz) before measuring.
  auto lowPass = [](Stereo& out) {
    for (std::vector<float>* ear : {&out.left, &out.right}) {
      const double a = std::exp(-2.0 * std::numbers::pi * 1500.0 / kRate);
      for (int pass = 0; pass < 4; ++pass) {
        double y = 0.0;
        for (float& v : *ear) {
          y = (1.0 - a) * v + a * y;
          v = static_cast<float>(y);
        }
      }
    }
  };
  auto lagOf = [&](const Stereo& out, std::size_t start) {
    const int limit = 48;
    std::vector<double> c(2 * limit + 1);
    for (int lag = -limit; lag <= limit; ++lag) {
      double sum = 0.0;
      for (std::size_t m = start + limit; m < start + block - limit; ++m) {
        sum += static_cast<double>(out.right[m]) * out.left[static_cast<std::size_t>(static_cast<long>(m) + lag)];
      }
      c[static_cast<std::size_t>(lag + limit)] = sum;
    }
    const auto peak = static_cast<std::size_t>(std::max_element(c.begin() + 1, c.end() - 1) - c.begin());
    const double a = c[peak - 1], b = c[peak], d = c[peak + 1];
    return static_cast<double>(peak) - limit + 0.5 * (a - d) / (a - 2 * b + d);
  };

  PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 1);
  const Schedule sweep = [&](PavistoRenderer* renderer, std::size_t at) {
    const double azimuth = 90.0 * static_cast<double>(at) / static_cast<double>(x.size());
    PavistoRendererSetSource(renderer, 0, static_cast<float>(azimuth), 0.0f, 1.0f);
  };
  Stereo out = Render(r, {x}, static_cast<int>(block), sweep);
  lowPass(out);
  double largestChange = 0.0;
  double previous = lagOf(out, block);
  for (std::size_t start = 2 * block; start + block <= x.size(); start += block) {
    const double lag = lagOf(out, start);
    largestChange = std::max(largestChange, std::fabs(lag - previous));
    if (std::getenv("PAVISTO_RENDER_TRACE")) std::printf("%zu %.3f\n", start, lag);
    previous = lag;
  }

  // Where the sweep ends: the same estimate of a source held at 90 degrees,
  // which is the designed pair and delays of that direction.
  PavistoRenderer* still = Make(PAVISTO_RENDER_INTERPOLATED, 1);
  const Schedule at90 = [&](PavistoRenderer* renderer, std::size_t) {
    PavistoRendererSetSource(renderer, 0, 90.0f, 0.0f, 1.0f);
  };
  Stereo held = Render(still, {x}, static_cast<int>(block), at90);
  lowPass(held);
  const double expected = lagOf(held, x.size() - 2 * block);
  int16_t farDelay = 0, nearDelay = 0;
  const int16_t *farTaps = nullptr, *nearTaps = nullptr;
  ASSERT_EQ(designer_->GetFilter(90, 0, &farDelay, &farTaps, &nearDelay, &nearTaps), PAVISTO_S_OK);
  std::printf("slow sweep 0..90 degrees: largest change of the interaural delay between blocks of %zu = "
              "%.3f samples, last %.2f; held at 90: %.2f (integer delay %d)\n",
              block, largestChange, previous, expected, farDelay);
  EXPECT_LT(largestChange, 1.0);
  // The last block's direction is within 0.03 degrees of 90.
  EXPECT_NEAR(previous, expected, 0.25);
  // The low-frequency lag is the integer delay plus what the far ear's
  // minimum-phase filter adds at low frequencies: never less than the delay.
  EXPECT_GE(expected, farDelay);
}

// Between grid directions the blended pair keeps a sensible level: over
// midpoints all around the sphere (in azimuth and in elevation), no ear is
// ever louder than its louder neighbour, and none falls more than 3.5 dB
// below its quieter one. The largest losses (up to about 2.9 dB) are where
// the designed integer delay of two neighbours differs by a sample and the
// fraction built into their taps wraps around, so that their high
// frequencies partly cancel; weights that do not sum to 1, or ears
// exchanged, show as far larger errors.
TEST_F(RendererTest, BlendBetweenGridDirectionsKeepsTheLevel) {
  std::vector<float> impulse(256, 0.0f);
  impulse[0] = 1.0f;
  auto energies = [&](float azimuth, float elevation) {
    PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 1, 256);
    PavistoRendererSetSource(r, 0, azimuth, elevation, 1.0f);
    const Stereo out = Render(r, {impulse}, 256);
    double e[2] = {0.0, 0.0};
    for (std::size_t m = 0; m < out.left.size(); ++m) {
      e[0] += static_cast<double>(out.left[m]) * out.left[m];
      e[1] += static_cast<double>(out.right[m]) * out.right[m];
    }
    PavistoRendererDestroy(r);
    renderers_.pop_back();
    return std::array<double, 2>{10.0 * std::log10(e[0]), 10.0 * std::log10(e[1])};
  };
  double worst = 0.0;
  for (int elevation = -78; elevation <= 72; elevation += 30) {
    const int step = std::abs(elevation) <= 30 ? 3 : std::abs(elevation) <= 60 ? 6 : 12;
    for (int azimuth = -180 + step; azimuth < 180; azimuth += 7 * step) {
      const auto a = energies(static_cast<float>(azimuth), static_cast<float>(elevation));
      const auto b = energies(static_cast<float>(azimuth + step), static_cast<float>(elevation));
      const auto mid = energies(static_cast<float>(azimuth) + 0.5f * static_cast<float>(step),
                                static_cast<float>(elevation));
      const auto up = energies(static_cast<float>(azimuth), static_cast<float>(elevation + 6));
      const auto between = energies(static_cast<float>(azimuth), static_cast<float>(elevation + 3));
      for (int ear = 0; ear < 2; ++ear) {
        const std::size_t e = static_cast<std::size_t>(ear);
        const double lossAzimuth = std::min(a[e], b[e]) - mid[e];
        const double lossElevation = std::min(a[e], up[e]) - between[e];
        worst = std::max({worst, lossAzimuth, lossElevation});
        EXPECT_LT(lossAzimuth, 3.5) << azimuth << " " << elevation << " ear " << ear;
        EXPECT_LT(lossElevation, 3.5) << azimuth << " " << elevation << " ear " << ear;
        EXPECT_LT(mid[e] - std::max(a[e], b[e]), 0.01) << azimuth << " " << elevation << " ear " << ear;
        EXPECT_LT(between[e] - std::max(a[e], up[e]), 0.01) << azimuth << " " << elevation << " ear " << ear;
      }
    }
  }
  std::printf("blend between grid directions: largest level below the quieter neighbour %.2f dB\n", worst);
}

// Sources mix linearly: two moving sources with their own gains render the
// sum of what each renders alone, and a gain scales a source's output.
TEST_F(RendererTest, SourcesMixLinearly) {
  const std::vector<float> a = Noise(20000, 1);
  const std::vector<float> b = Noise(20000, 2);
  const std::vector<float> none(a.size(), 0.0f);
  auto scene = [](float gainA, float gainB) {
    return Schedule([=](PavistoRenderer* r, std::size_t at) {
      const auto t = static_cast<float>(at) / 20000.0f;
      PavistoRendererSetSource(r, 0, -60.0f + 100.0f * t, 10.0f * t, gainA);
      PavistoRendererSetSource(r, 1, 150.0f + 80.0f * t, -20.0f + 50.0f * t, gainB);
    });
  };
  for (int mode : {PAVISTO_RENDER_INTERPOLATED, PAVISTO_RENDER_NEAREST}) {
    const Stereo both = Render(Make(mode), {a, b}, 256, scene(0.7f, 1.3f), 300);
    const Stereo onlyA = Render(Make(mode), {a, none}, 256, scene(0.7f, 1.3f), 300);
    const Stereo onlyB = Render(Make(mode), {none, b}, 256, scene(0.7f, 1.3f), 300);
    const Stereo doubleB = Render(Make(mode), {none, b}, 256, scene(0.7f, 2.6f), 300);
    for (std::size_t m = 0; m < both.left.size(); ++m) {
      ASSERT_NEAR(both.left[m], onlyA.left[m] + onlyB.left[m], 1e-6f) << mode << " " << m;
      ASSERT_NEAR(both.right[m], onlyA.right[m] + onlyB.right[m], 1e-6f) << mode << " " << m;
      ASSERT_NEAR(doubleB.left[m], 2.0f * onlyB.left[m], 1e-6f) << mode << " " << m;
      ASSERT_NEAR(doubleB.right[m], 2.0f * onlyB.right[m], 1e-6f) << mode << " " << m;
    }
  }
}

// Turning the head is turning the world the other way: each orientation of
// the listener renders as the source direction it puts the source at.
TEST_F(RendererTest, ListenerOrientationMovesTheSource) {
  struct Case {
    float yaw, pitch, roll;
    float azimuth, elevation;          // the source in the world
    float heardAzimuth, heardElevation;  // where the listener hears it
  };
  const Case cases[] = {
      {30, 0, 0, 0, 0, -30, 0},    {30, 0, 0, 40, 12, 10, 12},  {-45, 0, 0, 170, -18, -145, -18},
      {0, 20, 0, 0, 0, 0, -20},    {0, 0, 20, 90, 0, 90, 20},   {0, 0, 20, -90, 0, -90, -20},
      {90, 0, 30, 90, 0, 0, 0},    {0, 0, 0, 0, 100, 180, 80},
  };
  const std::vector<float> x = Noise(6000, 5);
  for (const Case& c : cases) {
    PavistoRenderer* turned = Make(PAVISTO_RENDER_INTERPOLATED, 1);
    PavistoRenderer* plain = Make(PAVISTO_RENDER_INTERPOLATED, 1);
    ASSERT_EQ(PavistoRendererSetListener(turned, c.yaw, c.pitch, c.roll), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererSetSource(turned, 0, c.azimuth, c.elevation, 1.0f), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererSetSource(plain, 0, c.heardAzimuth, c.heardElevation, 1.0f), PAVISTO_S_OK);
    const Stereo a = Render(turned, {x}, 512);
    const Stereo b = Render(plain, {x}, 512);
    for (std::size_t m = 0; m < x.size(); ++m) {
      ASSERT_NEAR(a.left[m], b.left[m], 1e-5f) << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll;
      ASSERT_NEAR(a.right[m], b.right[m], 1e-5f) << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll;
    }
  }
}

// How the host cuts the stream into blocks changes nothing when it sets the
// same directions at the same update boundaries; a source whose input ends
// (null) rings out exactly as one fed silence.
TEST_F(RendererTest, BlockSizeAndSilenceChangeNothing) {
  const std::vector<float> x = Noise(9000, 3);
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  const auto period = static_cast<std::size_t>(settings.updateFrames == 0 ? 128 : settings.updateFrames);
  const Schedule moving = [&](PavistoRenderer* r, std::size_t at) {
    // Set the direction of the update period that starts in (or at) this block.
    const std::size_t boundary = (at + period - 1) / period * period;
    PavistoRendererSetSource(r, 0, static_cast<float>(boundary) * 0.02f - 80.0f, 5.0f, 0.9f);
  };
  const Stereo reference = Render(Make(PAVISTO_RENDER_INTERPOLATED, 1, 2048), {x}, 128, moving, 400);
  for (int block : {1, 64, 128, 2048}) {
    const Stereo got = Render(Make(PAVISTO_RENDER_INTERPOLATED, 1, 2048), {x}, block,
                              [&](PavistoRenderer* r, std::size_t at) {
                                if (at % period == 0 || block > static_cast<int>(period)) {
                                  moving(r, at);
                                }
                              },
                              400);
    if (block > static_cast<int>(period)) continue;  // directions only once per block: not comparable
    ASSERT_EQ(got.left, reference.left) << block;
    ASSERT_EQ(got.right, reference.right) << block;
  }
  std::vector<float> padded = x;
  padded.resize(x.size() + 400, 0.0f);
  const Stereo fed = Render(Make(PAVISTO_RENDER_INTERPOLATED, 1, 2048), {padded}, 128, moving);
  EXPECT_EQ(fed.left, reference.left);
  EXPECT_EQ(fed.right, reference.right);
}

// A source set once keeps its filters until something moves it: a change
// of the listener or of the mode alone, with no new SetSource, must reach
// it, and it then renders what a renderer set up that way from the start
// renders.
TEST_F(RendererTest, ListenerOrModeAloneMovesASourceSetOnce) {
  struct Case {
    const char* name;
    int mode;  // the mode the second renderer starts in
    float yaw;  // the listener the second renderer starts with
  };
  const Case cases[] = {{"mode", PAVISTO_RENDER_NEAREST, 0.0f}, {"listener", PAVISTO_RENDER_INTERPOLATED, 40.0f}};
  const std::vector<float> x = Noise(16384, 21);
  constexpr int kBlock = 256;
  constexpr std::size_t kChange = 4096;  // frames before the change
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PavistoRenderer* changed = Make(PAVISTO_RENDER_INTERPOLATED, 1, kBlock);
    PavistoRenderer* direct = Make(c.mode, 1, kBlock);
    // Between grid points, so that the two modes choose different filters.
    ASSERT_EQ(PavistoRendererSetSource(changed, 0, 31.5f, 10.0f, 1.0f), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererSetSource(direct, 0, 31.5f, 10.0f, 1.0f), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererSetListener(direct, c.yaw, 0.0f, 0.0f), PAVISTO_S_OK);
    Stereo a{std::vector<float>(x.size()), std::vector<float>(x.size())};
    Stereo b = a;
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
      if (at == kChange) {
        if (c.mode != PAVISTO_RENDER_INTERPOLATED) PavistoRendererSetMode(changed, c.mode);
        if (c.yaw != 0.0f) PavistoRendererSetListener(changed, c.yaw, 0.0f, 0.0f);
      }
      const float* in = x.data() + at;
      ASSERT_EQ(PavistoRendererProcess(changed, &in, 1, a.left.data() + at, a.right.data() + at, kBlock),
                PAVISTO_S_OK);
      ASSERT_EQ(PavistoRendererProcess(direct, &in, 1, b.left.data() + at, b.right.data() + at, kBlock),
                PAVISTO_S_OK);
    }
    // Before the change the two differ; once the change has faded in and
    // the filters' memory holds only what came after it, they agree.
    double before = 0.0, after = 0.0;
    for (std::size_t m = 1024; m < kChange; ++m) before = std::max(before, static_cast<double>(std::fabs(a.left[m] - b.left[m])));
    for (std::size_t m = kChange + 2048; m < x.size(); ++m) {
      after = std::max(after, static_cast<double>(std::fabs(a.left[m] - b.left[m])));
      after = std::max(after, static_cast<double>(std::fabs(a.right[m] - b.right[m])));
    }
    EXPECT_GT(before, 1e-3);
    EXPECT_LT(after, 1e-6);
  }
}

// Process, the setters and Reset allocate nothing, also while sources move,
// fade and fall silent.
TEST_F(RendererTest, ProcessAllocatesNothing) {
  PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 4, 512);
  const std::vector<float> x = Noise(512, 9);
  std::vector<float> left(512), right(512);
  const float* inputs[4] = {x.data(), nullptr, x.data(), x.data()};
  g_newCalls = 0;
  g_countNew = true;
  for (int block = 0; block < 200; ++block) {
    for (int s = 0; s < 4; ++s) {
      PavistoRendererSetSource(r, s, static_cast<float>(block * 3 + s * 40), static_cast<float>(block % 50),
                               0.5f);
    }
    PavistoRendererSetListener(r, static_cast<float>(block), 0.0f, 0.0f);
    if (block == 100) PavistoRendererSetMode(r, PAVISTO_RENDER_NEAREST);
    if (block == 150) PavistoRendererReset(r);
    PavistoRendererProcess(r, inputs, block % 3 == 0 ? 2 : 4, left.data(), right.data(), 1 + block * 37 % 512);
  }
  g_countNew = false;
  EXPECT_EQ(g_newCalls, 0);
}

// Creation designs the table it needs and leaves the designer's set and rate
// as they were; rejected settings create nothing.
TEST_F(RendererTest, CreationChecksItsSettingsAndRestoresTheDesigner) {
  ASSERT_EQ(designer_->SetAlternateSet(1), PAVISTO_S_OK);
  ASSERT_EQ(designer_->SetSampleRate(11025), PAVISTO_S_OK);
  PavistoRenderSettings good;
  PavistoRenderDefaults(&good);
  good.rate = 22050;
  PavistoRenderer* r = nullptr;
  ASSERT_EQ(PavistoRendererCreate(designer_, &good, &r), PAVISTO_S_OK);
  renderers_.push_back(r);
  EXPECT_EQ(designer_->GetAlternateSet(), 1);
  EXPECT_EQ(designer_->GetSampleRate(), 11025);
  PavistoRenderSettings resolved;
  PavistoRendererGetSettings(r, &resolved);
  EXPECT_EQ(resolved.updateFrames, 64);
  EXPECT_EQ(resolved.fadeFrames, 8);

  struct Bad {
    const char* what;
    void (*apply)(PavistoRenderSettings&);
  };
  const Bad bad[] = {
      {"rate", [](PavistoRenderSettings& s) { s.rate = 48000; }},
      {"length 24", [](PavistoRenderSettings& s) { s.filterLength = 24; }},
      {"length 101", [](PavistoRenderSettings& s) { s.filterLength = 101; }},
      {"no sources", [](PavistoRenderSettings& s) { s.maxSources = 0; }},
      {"too many sources", [](PavistoRenderSettings& s) { s.maxSources = PAVISTO_RENDER_MAX_SOURCES + 1; }},
      {"no block", [](PavistoRenderSettings& s) { s.maxBlock = 0; }},
      {"mode", [](PavistoRenderSettings& s) { s.mode = 2; }},
      {"negative update", [](PavistoRenderSettings& s) { s.updateFrames = -1; }},
      {"fade beyond update", [](PavistoRenderSettings& s) { s.updateFrames = 32; s.fadeFrames = 33; }},
  };
  for (const Bad& b : bad) {
    PavistoRenderSettings s = good;
    b.apply(s);
    PavistoRenderer* none = reinterpret_cast<PavistoRenderer*>(&s);
    EXPECT_EQ(PavistoRendererCreate(designer_, &s, &none), PAVISTO_E_INVALIDARG) << b.what;
    EXPECT_EQ(none, nullptr) << b.what;
  }
  PavistoRenderer* none = nullptr;
  EXPECT_EQ(PavistoRendererCreate(nullptr, &good, &none), PAVISTO_E_POINTER);
  EXPECT_EQ(PavistoRendererCreate(designer_, nullptr, &none), PAVISTO_E_POINTER);
  EXPECT_EQ(PavistoRendererCreate(designer_, &good, nullptr), PAVISTO_E_POINTER);
}

int32_t PAVISTO_CALL StopAtOnce(void*, int32_t) { return 5; }

// A host's progress callback that stops the design stops the creation too,
// with the callback's value.
TEST_F(RendererTest, StoppedDesignCreatesNothing) {
  designer_->SetProgressCallback(nullptr, &StopAtOnce);
  PavistoRenderSettings settings;
  PavistoRenderDefaults(&settings);
  PavistoRenderer* r = nullptr;
  EXPECT_EQ(PavistoRendererCreate(designer_, &settings, &r), 5);
  EXPECT_EQ(r, nullptr);
}

// Out-of-range arguments of the real-time calls are refused and change
// nothing: the renderer goes on as if they had not been made.
TEST_F(RendererTest, RealTimeCallsRefuseBadArguments) {
  PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 2, 256);
  PavistoRenderer* twin = Make(PAVISTO_RENDER_INTERPOLATED, 2, 256);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  EXPECT_EQ(PavistoRendererSetSource(r, 0, 40.0f, 0.0f, 1.0f), PAVISTO_S_OK);
  EXPECT_EQ(PavistoRendererSetSource(twin, 0, 40.0f, 0.0f, 1.0f), PAVISTO_S_OK);
  EXPECT_EQ(PavistoRendererSetSource(r, 2, 0.0f, 0.0f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSource(r, -1, 0.0f, 0.0f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSource(r, 0, nan, 0.0f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSource(r, 0, 0.0f, inf, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetSource(r, 0, 0.0f, 0.0f, nan), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetListener(r, nan, 0.0f, 0.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetListener(r, 0.0f, 0.0f, -inf), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererSetMode(r, 7), PAVISTO_E_INVALIDARG);
  const std::vector<float> x = Noise(256, 4);
  std::vector<float> left(257, 9.0f), right(257, 9.0f);
  const float* inputs[2] = {x.data(), nullptr};
  EXPECT_EQ(PavistoRendererProcess(r, inputs, 2, left.data(), right.data(), 257), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererProcess(r, inputs, 3, left.data(), right.data(), 16), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererProcess(r, inputs, 2, nullptr, right.data(), 16), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRendererProcess(r, nullptr, 1, left.data(), right.data(), 16), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(left[0], 9.0f);
  EXPECT_EQ(PavistoRendererProcess(r, inputs, 2, nullptr, nullptr, 0), PAVISTO_S_OK);
  const Stereo a = Render(r, {x, x}, 100);
  const Stereo b = Render(twin, {x, x}, 100);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

// Gains beyond the stated range are refused; between the two extremes the
// glide and the output stay finite.
TEST_F(RendererTest, GainsStayInTheirRangeAndGlideFinitely) {
  PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 1, 256);
  const struct {
    float gain;
    PAVISTO_HRESULT result;
  } cases[] = {
      {PAVISTO_RENDER_MAX_GAIN, PAVISTO_S_OK},
      {-PAVISTO_RENDER_MAX_GAIN, PAVISTO_S_OK},
      {std::nextafter(PAVISTO_RENDER_MAX_GAIN, INFINITY), PAVISTO_E_INVALIDARG},
      {-std::numeric_limits<float>::max(), PAVISTO_E_INVALIDARG},
      {std::numeric_limits<float>::max(), PAVISTO_E_INVALIDARG},
  };
  for (const auto& c : cases) EXPECT_EQ(PavistoRendererSetSource(r, 0, 30.0f, 0.0f, c.gain), c.result) << c.gain;
  const std::vector<float> x(1024, 1.0f);
  std::vector<float> left(256), right(256);
  const float* inputs[1] = {x.data()};
  for (int block = 0; block < 4; ++block) {
    const float gain = block % 2 == 0 ? PAVISTO_RENDER_MAX_GAIN : -PAVISTO_RENDER_MAX_GAIN;
    ASSERT_EQ(PavistoRendererSetSource(r, 0, 30.0f, 0.0f, gain), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRendererProcess(r, inputs, 1, left.data(), right.data(), 256), PAVISTO_S_OK);
    for (int m = 0; m < 256; ++m) ASSERT_TRUE(std::isfinite(left[m]) && std::isfinite(right[m])) << block << " " << m;
  }
}

#if defined(__SSE2__) || defined(_M_X64)
// Subnormal input is silence inside Process (flush-to-zero and
// denormals-are-zero), and the caller's own mode comes back either way.
TEST_F(RendererTest, ProcessFlushesSubnormalsAndRestoresTheCallersMode) {
  PavistoRenderer* r = Make(PAVISTO_RENDER_INTERPOLATED, 1, 256);
  ASSERT_EQ(PavistoRendererSetSource(r, 0, 30.0f, 0.0f, 1.0f), PAVISTO_S_OK);
  const std::vector<float> x(256, std::numeric_limits<float>::denorm_min() * 1000.0f);
  std::vector<float> left(256), right(256);
  const float* inputs[1] = {x.data()};
  const unsigned before = _mm_getcsr();
  for (const unsigned callers : {before & ~0x8040u, before | 0x8040u}) {
    _mm_setcsr(callers);
    ASSERT_EQ(PavistoRendererProcess(r, inputs, 1, left.data(), right.data(), 256), PAVISTO_S_OK);
    EXPECT_EQ(_mm_getcsr() & ~0x3fu, callers & ~0x3fu);  // the exception flags aside
    _mm_setcsr(before);
    for (int m = 0; m < 256; ++m) ASSERT_TRUE(left[m] == 0.0f && right[m] == 0.0f) << m;
  }
}
#endif

// The header serves a C host.
TEST(RendererFromC, RendersAnImpulse) {
  std::vector<float> left(128), right(128);
  ASSERT_EQ(RenderFromC(left.data(), right.data(), 128), 0);
  double energyLeft = 0.0, energyRight = 0.0;
  for (std::size_t m = 0; m < left.size(); ++m) {
    energyLeft += static_cast<double>(left[m]) * left[m];
    energyRight += static_cast<double>(right[m]) * right[m];
  }
  // A source at 30 degrees to the right is louder in the right ear.
  EXPECT_GT(energyRight, energyLeft);
  EXPECT_GT(energyLeft, 0.0);
}

}  // namespace
