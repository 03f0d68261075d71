// The room against the physics it models, for a click in a 6 x 4 x 3 m room
// of absorption 0.2 with a source 2 m ahead of a listener at (3, 2, 1.2):
// the reverberation time between Eyring's and Sabine's, the late part's
// decay per octave 125 Hz .. 8 kHz at Eyring's time (there and with an
// absorption rising over the bands), the floor
// reflection at its image-source delay and from below, decorrelated late
// ears, a fully absorbing room rendering exactly the anechoic source, a
// moving listener without clicks, refused input and an allocation-free
// Process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <vector>

#include "counting_new.h"
#include "pavisto_render.h"
#include "renderer_fixture.h"

namespace {

using pavisto_test::g_countNew;
using pavisto_test::g_failAt;
using pavisto_test::g_newCalls;
using pavisto_test::g_nothrowCalls;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr double kPi = std::numbers::pi;
constexpr double kSpeed = 343.0;

struct Stereo {
  std::vector<float> left, right;
};

// An octave band-pass around `centre`: two second-order band-passes of Q
// sqrt(2) in series.
std::vector<double> Octave(const std::vector<float>& x, double centre) {
  const double w = 2.0 * kPi * centre / kRate;
  const double alpha = std::sin(w) / (2.0 * std::numbers::sqrt2);
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
  std::vector<double> y(x.begin(), x.end());
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  return y;
}

// The Butterworth sections of order 4 (Q of each pair of poles), high-pass
// or low-pass at `corner`, run over y forwards and then backwards (zero
// phase, the magnitude squared: 48 dB an octave past the corner).
void Butterworth4(std::vector<double>& y, double corner, bool high) {
  const double w = 2.0 * kPi * corner / kRate;
  for (const double q : {0.5411961001461970, 1.3065629648763766}) {
    const double alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    const double b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    for (int direction = 0; direction < 2; ++direction) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      auto step = [&](double& v) {
        const double out = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = out;
        v = out;
      };
      if (direction == 0) {
        for (double& v : y) step(v);
      } else {
        for (auto it = y.rbegin(); it != y.rend(); ++it) step(*it);
      }
    }
  }
}

// A sharp octave band around `centre`: order-4 Butterworth high-pass and
// low-pass at its edges, zero phase (a neighbouring band's slower decay
// leaks into it by less than 25 dB).
std::vector<double> SharpOctave(const std::vector<float>& x, double centre) {
  std::vector<double> y(x.begin(), x.end());
  Butterworth4(y, centre / std::numbers::sqrt2, true);
  Butterworth4(y, centre * std::numbers::sqrt2, false);
  return y;
}

// Reverberation time from the Schroeder decay of both ears' band energy:
// a least-squares line through the -5..-25 dB part, extrapolated to 60 dB.
double SchroederTime(const std::vector<double>& l, const std::vector<double>& r) {
  std::vector<double> edc(l.size());
  double sum = 0.0;
  for (std::size_t i = l.size(); i-- > 0;) {
    sum += l[i] * l[i] + r[i] * r[i];
    edc[i] = sum;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (std::size_t i = 0; i < edc.size(); ++i) {
    const double db = 10.0 * std::log10(edc[i] / edc[0]);
    if (db > -5.0 || db < -25.0) continue;
    const double t = static_cast<double>(i) / kRate;
    sx += t;
    sy += db;
    sxx += t * t;
    sxy += t * db;
    ++count;
  }
  const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
  return -60.0 / slope;
}

// The largest normalised cross-correlation of a and b over lags
// `from`..`to` (b shifted later by the lag), and that lag.
double CrossPeak(const std::vector<double>& a, const std::vector<double>& b, int from, int to, int& lag) {
  double ea = 0, eb = 0;
  for (double v : a) ea += v * v;
  for (double v : b) eb += v * v;
  double best = -2.0;
  for (int k = from; k <= to; ++k) {
    double c = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const long j = static_cast<long>(i) - k;
      if (j >= 0 && j < static_cast<long>(b.size())) c += a[i] * b[static_cast<std::size_t>(j)];
    }
    c /= std::sqrt(ea * eb) + 1e-300;
    if (c > best) {
      best = c;
      lag = k;
    }
  }
  return best;
}

std::vector<double> Both(const Stereo& s, std::size_t from, std::size_t to) {
  std::vector<double> v;
  // The ears apart by more than any lag compared, so that no shift mixes them.
  for (std::size_t i = from; i < to; ++i) v.push_back(s.left[i]);
  v.insert(v.end(), 200, 0.0);
  for (std::size_t i = from; i < to; ++i) v.push_back(s.right[i]);
  return v;
}

class RoomTest : public pavisto_test::RendererFixture {
 protected:
  void TearDown() override {
    for (PavistoRoom* r : rooms_) PavistoRoomDestroy(r);
    RendererFixture::TearDown();
  }
  // The reference room: 6 x 4 x 3 m, absorption 0.2, the listener at
  // (3, 2, 1.2), the source 2 m ahead.
  PavistoRoom* Make() {
    PavistoRoomSettings settings;
    PavistoRoomDefaults(&settings);
    settings.render.maxSources = 1;
    settings.render.maxBlock = kBlock;
    PavistoRoom* r = nullptr;
    EXPECT_EQ(PavistoRoomCreate(designer_, &settings, &r), PAVISTO_S_OK);
    if (r == nullptr) return nullptr;
    rooms_.push_back(r);
    const float absorption = 0.2f;
    EXPECT_EQ(PavistoRoomSetShape(r, 6.0f, 4.0f, 3.0f), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRoomSetAbsorption(r, &absorption, 1), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRoomSetListener(r, 3.0f, 2.0f, 1.2f, 0.0f, 0.0f, 0.0f), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRoomSetSourceRelative(r, 0, 0.0f, 0.0f, 2.0f, 1.0f), PAVISTO_S_OK);
    PavistoRoomReset(r);
    return r;
  }
  // The anechoic renderer the room's direct sound comes from: propagation
  // delay and air absorption on.
  PavistoRenderer* Anechoic(float azimuth, float elevation, float distance) {
    PavistoRenderSettings settings;
    PavistoRenderDefaults(&settings);
    settings.maxSources = 1;
    settings.maxBlock = kBlock;
    settings.doppler = 1;
    PavistoRenderer* r = Create(settings);
    if (r == nullptr) return nullptr;
    EXPECT_EQ(PavistoRendererSetAirAbsorption(r, 1, 20.0f, 50.0f), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRendererSetSource(r, 0, azimuth, elevation, 1.0f), PAVISTO_S_OK);
    EXPECT_EQ(PavistoRendererSetSourceDistance(r, 0, distance), PAVISTO_S_OK);
    PavistoRendererReset(r);
    return r;
  }
  template <typename Process>
  static Stereo Click(std::size_t frames, Process&& process) {
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t at = 0; at < frames; at += kBlock) {
      const float* in[1] = {x.data() + at};
      const auto count = static_cast<int>(std::min<std::size_t>(kBlock, frames - at));
      process(in, out.left.data() + at, out.right.data() + at, count, at);
    }
    return out;
  }
  static Stereo Click(PavistoRoom* r, std::size_t frames) {
    return Click(frames, [r](const float* const* in, float* l, float* rt, int n, std::size_t) {
      EXPECT_EQ(PavistoRoomProcess(r, in, 1, l, rt, n), PAVISTO_S_OK);
    });
  }
  static Stereo Click(PavistoRenderer* r, std::size_t frames) {
    return Click(frames, [r](const float* const* in, float* l, float* rt, int n, std::size_t) {
      EXPECT_EQ(PavistoRendererProcess(r, in, 1, l, rt, n), PAVISTO_S_OK);
    });
  }

  std::vector<PavistoRoom*> rooms_;
};

// Eyring 0.475 s, Sabine 0.529 s (both with the air at 20 C and 50 %): the Schroeder decay of the
// 1 kHz octave falls between them within 10 %.
TEST_F(RoomTest, ReverberationTimeBetweenEyringAndSabine) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  const double eyring = PavistoRoomGetReverbTime(r, 3, 0);
  const double sabine = PavistoRoomGetReverbTime(r, 3, 1);
  EXPECT_NEAR(sabine, 0.529, 0.003);
  EXPECT_NEAR(eyring, 0.475, 0.003);
  const Stereo s = Click(r, static_cast<std::size_t>(0.8 * kRate));
  const double t = SchroederTime(Octave(s.left, 1000.0), Octave(s.right, 1000.0));
  std::printf("T 1 kHz: Schroeder %.3f s, Eyring %.3f s, Sabine %.3f s\n", t, eyring, sabine);
  EXPECT_GT(t, 0.9 * eyring);
  EXPECT_LT(t, 1.1 * sabine);
}

// The late part alone decays per octave 125 Hz .. 8 kHz at the room's
// reverberation time: Eyring's, with the air's absorption at 20 C and 50 %
// (ISO 9613-1: 0.44 .. 105 dB/km), worked out here from the room. For the
// room of one absorption 0.2 (the high bands set by the air), and for one
// whose absorption rises 0.1 .. 0.6 over the bands (times 1.0 .. 0.1 s; the
// 8 kHz band has the 4 kHz absorption). Within 8 % at one absorption (the
// network reads 5 % long at 500 Hz even so), 10 % at the rising one but
// 20 % at its 500 Hz: there the time halves over the octave to either
// side, and the octave's Schroeder fit reads the energy of the band's
// slower lower half, longer than the centre's time (a decay going
// smoothly between the centres' times reads 6 % long there, with the
// network's 5 % besides).
TEST_F(RoomTest, LateDecaysPerOctaveAtEyringsTime) {
  constexpr int kOctaves = 7;
  constexpr double kCentre[kOctaves] = {125, 250, 500, 1000, 2000, 4000, 8000};
  constexpr double kAir[kOctaves] = {0.44, 1.31, 2.73, 4.66, 9.86, 29.7, 105.0};  // dB/km
  struct Case {
    const char* name;
    float absorption[6];
    double tolerance[kOctaves];
  };
  const Case cases[] = {
      {"absorption 0.2", {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {0.08, 0.08, 0.08, 0.08, 0.08, 0.08, 0.08}},
      {"absorption 0.1 .. 0.6",
       {0.1f, 0.15f, 0.25f, 0.4f, 0.5f, 0.6f},
       {0.10, 0.10, 0.20, 0.10, 0.10, 0.10, 0.10}},
  };
  const double volume = 6.0 * 4.0 * 3.0, surface = 2.0 * (6.0 * 4.0 + 6.0 * 3.0 + 4.0 * 3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PavistoRoom* r = Make();
    ASSERT_NE(r, nullptr);
    float absorption[6 * 6];
    for (int w = 0; w < 6; ++w) {
      for (int b = 0; b < 6; ++b) absorption[w * 6 + b] = c.absorption[b];
    }
    ASSERT_EQ(PavistoRoomSetAbsorption(r, absorption, 36), PAVISTO_S_OK);
    ASSERT_EQ(PavistoRoomSetLevels(r, 0.0f, 0.0f, 1.0f), PAVISTO_S_OK);
    PavistoRoomReset(r);
    const Stereo s = Click(r, static_cast<std::size_t>(1.5 * kRate));
    for (int b = 0; b < kOctaves; ++b) {
      const double a = c.absorption[std::min(b, 5)];
      const double m = kAir[b] / 1000.0 / (10.0 * std::log10(std::numbers::e));
      const double eyring = 24.0 * std::numbers::ln10 / kSpeed * volume /
                            (-surface * std::log1p(-a) + 4.0 * m * volume);
      const double t = SchroederTime(SharpOctave(s.left, kCentre[b]), SharpOctave(s.right, kCentre[b]));
      std::printf("%s, %5.0f Hz: T %.3f s, Eyring %.3f s (%+.1f %%)\n", c.name, kCentre[b], t, eyring,
                  100.0 * (t / eyring - 1.0));
      EXPECT_NEAR(t, eyring, c.tolerance[b] * eyring) << kCentre[b] << " Hz";
    }
  }
}

// The floor's image (5, 2, -1.2) is 3.124 m away against the direct 2 m:
// 144.6 samples later, 50.2 degrees below. The reflection alone (the room
// less its direct sound) matches the anechoic source from below at that
// lag within 3 samples, and matches it better than the same source from
// above.
TEST_F(RoomTest, FloorReflectionAtItsDelayFromBelow) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  constexpr std::size_t kFrames = 1024;
  const Stereo full = Click(r, kFrames);
  ASSERT_EQ(PavistoRoomSetLevels(r, 1.0f, 0.0f, 0.0f), PAVISTO_S_OK);
  PavistoRoomReset(r);
  const Stereo direct = Click(r, kFrames);
  Stereo reflection = full;
  for (std::size_t i = 0; i < kFrames; ++i) {
    reflection.left[i] -= direct.left[i];
    reflection.right[i] -= direct.right[i];
  }
  const double expected = (std::hypot(2.0, 2.4) - 2.0) / kSpeed * kRate;
  const double elevation = -std::atan2(2.4, 2.0) * 180.0 / kPi;
  // The direct sound's arrival: 2 m of path, then the next reflection (the
  // front wall) 257 samples after it.
  const std::size_t start = static_cast<std::size_t>(2.0 / kSpeed * kRate);
  const std::vector<double> window = Both(reflection, start + 100, start + 250);
  const Stereo below = Click(Anechoic(0.0f, static_cast<float>(elevation), 2.0f), kFrames);
  const Stereo above = Click(Anechoic(0.0f, static_cast<float>(-elevation), 2.0f), kFrames);
  // Lags are of the reference window's start against the reflection's.
  int lagBelow = 0, lagAbove = 0;
  const std::vector<double> refBelow = Both(below, start - 20, start + 130);
  const std::vector<double> refAbove = Both(above, start - 20, start + 130);
  const double cBelow = CrossPeak(window, refBelow, 100 - 120 - 40, 100 - 120 + 60, lagBelow);
  const double cAbove = CrossPeak(window, refAbove, 100 - 120 - 40, 100 - 120 + 60, lagAbove);
  const double measured = 120.0 + lagBelow;
  std::printf("floor reflection: %.1f samples after the direct sound (image %.1f); match below %.3f above %.3f\n",
              measured, expected, cBelow, cAbove);
  EXPECT_NEAR(measured, expected, 3.0);
  EXPECT_GT(cBelow, 0.8);
  EXPECT_GT(cBelow, cAbove + 0.05);
}

// The late part's two ears, 1 kHz octave, 80..500 ms: their normalised
// cross-correlation within +-1 ms stays below 0.5; the head's diffuse-field
// coherence the room works with is near 1 at 100 Hz and low at 1 kHz.
TEST_F(RoomTest, LateEarsDecorrelated) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  EXPECT_GT(PavistoRoomGetCoherence(r, 100.0f), 0.8f);
  EXPECT_LT(std::fabs(PavistoRoomGetCoherence(r, 1000.0f)), 0.5f);
  const Stereo s = Click(r, static_cast<std::size_t>(0.5 * kRate));
  const std::vector<double> l = Octave(s.left, 1000.0), rt = Octave(s.right, 1000.0);
  const auto from = static_cast<std::size_t>(0.08 * kRate);
  const std::vector<double> a(l.begin() + static_cast<long>(from), l.end());
  const std::vector<double> b(rt.begin() + static_cast<long>(from), rt.end());
  int lag = 0;
  const double plus = CrossPeak(a, b, -44, 44, lag);
  std::vector<double> negated(b);
  for (double& v : negated) v = -v;
  const double minus = CrossPeak(a, negated, -44, 44, lag);
  const double coherence = std::max(plus, minus);
  std::printf("late interaural coherence at 1 kHz: %.3f (diffuse field of the set %.3f)\n", coherence,
              PavistoRoomGetCoherence(r, 1000.0f));
  EXPECT_LT(coherence, 0.5);
}

// A fully absorbing room leaves the anechoic source, sample for sample.
TEST_F(RoomTest, FullAbsorptionIsAnechoic) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  const float one = 1.0f;
  ASSERT_EQ(PavistoRoomSetAbsorption(r, &one, 1), PAVISTO_S_OK);
  PavistoRoomReset(r);
  const Stereo room = Click(r, 4096);
  const Stereo free = Click(Anechoic(0.0f, 0.0f, 2.0f), 4096);
  EXPECT_EQ(room.left, free.left);
  EXPECT_EQ(room.right, free.right);
}

// The early part and the late part join: in 5 ms windows of the broadband
// energy around the late part's onset, no window falls more than 10 dB
// below the decay line through its neighbours, nor rises 10 dB above it.
TEST_F(RoomTest, LateJoinsEarlyWithoutGapOrDouble) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  const Stereo s = Click(r, static_cast<std::size_t>(0.12 * kRate));
  const std::size_t window = static_cast<std::size_t>(0.005 * kRate);
  std::vector<double> db;
  // From 10 ms (the first few reflections are sparse) to 110 ms.
  for (std::size_t at = static_cast<std::size_t>(0.010 * kRate); at + window < s.left.size(); at += window) {
    double e = 0.0;
    for (std::size_t i = at; i < at + window; ++i) e += s.left[i] * s.left[i] + s.right[i] * s.right[i];
    db.push_back(10.0 * std::log10(e + 1e-30));
  }
  const double t = PavistoRoomGetReverbTime(r, 3, 0);
  const double perWindow = -60.0 * 0.005 / t;
  for (std::size_t i = 1; i + 1 < db.size(); ++i) {
    const double line = 0.5 * (db[i - 1] + db[i + 1]);
    EXPECT_GT(db[i], line - 10.0) << "window " << i;
    EXPECT_LT(db[i], line + 10.0 - perWindow) << "window " << i;
  }
}

// A listener walking through the room and turning, a tone playing: the
// output's second difference never exceeds what the still listener's
// reaches by half again (a click would).
TEST_F(RoomTest, MovingListenerIsSmooth) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  constexpr std::size_t kFrames = 16384;
  std::vector<float> tone(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    tone[i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 300.0 * static_cast<double>(i) / kRate));
  }
  auto render = [&](bool moving) {
    PavistoRoomSetListener(r, 3.0f, 2.0f, 1.2f, 0.0f, 0.0f, 0.0f);
    PavistoRoomReset(r);
    Stereo out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
      if (moving) {
        const auto f = static_cast<float>(at) / kFrames;
        EXPECT_EQ(PavistoRoomSetListener(r, 3.0f - 1.5f * f, 2.0f + 0.8f * f, 1.2f, 60.0f * f, 0.0f, 0.0f),
                  PAVISTO_S_OK);
      }
      const float* in[1] = {tone.data() + at};
      EXPECT_EQ(PavistoRoomProcess(r, in, 1, out.left.data() + at, out.right.data() + at, kBlock), PAVISTO_S_OK);
    }
    double worst = 0.0;
    for (const auto* ear : {&out.left, &out.right}) {
      for (std::size_t i = 4096; i + 1 < kFrames; ++i) {
        worst = std::max(worst, std::fabs((*ear)[i + 1] - 2.0 * (*ear)[i] + (*ear)[i - 1]));
      }
    }
    return worst;
  };
  const double still = render(false);
  const double moving = render(true);
  PavistoRoomSetLevels(r, 0.0f, 0.0f, 1.0f);
  const double lateStill = render(false);
  const double lateMoving = render(true);
  std::printf("late part alone: still %.5f, moving %.5f\n", lateStill, lateMoving);
  EXPECT_LT(lateMoving, 1.5 * lateStill);
  std::printf("second difference: still %.5f, moving %.5f\n", still, moving);
  EXPECT_LT(moving, 1.5 * still);
}

TEST_F(RoomTest, RefusesBadInput) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Shape {
    float l, w, h;
  };
  for (const Shape& s : {Shape{0.0f, 4.0f, 3.0f}, Shape{-6.0f, 4.0f, 3.0f}, Shape{6.0f, nan, 3.0f},
                         Shape{6.0f, 4.0f, inf}, Shape{25.0f, 4.0f, 3.0f},
                         // the listener at x = 3 would be outside
                         Shape{2.5f, 4.0f, 3.0f}}) {
    EXPECT_EQ(PavistoRoomSetShape(r, s.l, s.w, s.h), PAVISTO_E_INVALIDARG) << s.l << " " << s.w << " " << s.h;
  }
  for (const float a : {-0.1f, 1.01f, nan}) {
    EXPECT_EQ(PavistoRoomSetAbsorption(r, &a, 1), PAVISTO_E_INVALIDARG) << a;
  }
  const float six[6] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 2.0f};
  EXPECT_EQ(PavistoRoomSetAbsorption(r, six, 6), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetAbsorption(r, six, 5), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetAbsorption(r, nullptr, 1), PAVISTO_E_INVALIDARG);
  struct Point {
    float x, y, z;
  };
  // Outside, on a wall, on the floor, not finite.
  for (const Point& p : {Point{7.0f, 2.0f, 1.2f}, Point{0.0f, 2.0f, 1.2f}, Point{3.0f, 2.0f, 0.0f},
                         Point{3.0f, -1.0f, 1.2f}, Point{nan, 2.0f, 1.2f}}) {
    EXPECT_EQ(PavistoRoomSetListener(r, p.x, p.y, p.z, 0.0f, 0.0f, 0.0f), PAVISTO_E_INVALIDARG) << p.x << p.y << p.z;
    EXPECT_EQ(PavistoRoomSetSource(r, 0, p.x, p.y, p.z, 1.0f), PAVISTO_E_INVALIDARG) << p.x << p.y << p.z;
  }
  // On the listener; placed outside from the listener; a source out of range.
  EXPECT_EQ(PavistoRoomSetSource(r, 0, 3.0f, 2.0f, 1.2f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetSourceRelative(r, 0, 0.0f, 0.0f, 3.5f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetSourceRelative(r, 0, 0.0f, -90.0f, 1.5f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetSourceRelative(r, 1, 0.0f, 0.0f, 1.0f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetReflectionOrder(r, 3), PAVISTO_E_INVALIDARG);  // above this room's maximum, 2
  EXPECT_EQ(PavistoRoomSetReflectionOrder(r, -1), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetReverbTime(r, -1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetReverbTime(r, 0.01f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoRoomSetLevels(r, 1.0f, -1.0f, 1.0f), PAVISTO_E_INVALIDARG);
  // Nothing of that changed the room: the source is still 2 m ahead.
  EXPECT_NEAR(PavistoRoomGetReverbTime(r, 3, 1), 0.529, 0.003);

  PavistoRoomSettings settings;
  PavistoRoomDefaults(&settings);
  PavistoRoom* bad = nullptr;
  settings.maxOrder = PAVISTO_ROOM_MAX_ORDER + 1;
  EXPECT_EQ(PavistoRoomCreate(designer_, &settings, &bad), PAVISTO_E_INVALIDARG);
  PavistoRoomDefaults(&settings);
  settings.maxDimension = 0.0f;
  EXPECT_EQ(PavistoRoomCreate(designer_, &settings, &bad), PAVISTO_E_INVALIDARG);
  PavistoRoomDefaults(&settings);
  settings.render.maxSources = 100;  // 100 x 25 renderer sources
  EXPECT_EQ(PavistoRoomCreate(designer_, &settings, &bad), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(bad, nullptr);
}

// A room made unprepared refuses to render until prepared a few steps at a
// time, then renders what a prepared one renders, sample for sample.
TEST_F(RoomTest, UnpreparedRoomRendersOncePrepared) {
  PavistoRoomSettings settings;
  PavistoRoomDefaults(&settings);
  settings.render.maxSources = 1;
  settings.render.maxBlock = kBlock;
  PavistoRoom* prepared = nullptr;
  PavistoRoom* stepped = nullptr;
  ASSERT_EQ(PavistoRoomCreate(designer_, &settings, &prepared), PAVISTO_S_OK);
  rooms_.push_back(prepared);
  ASSERT_EQ(PavistoRoomCreateUnprepared(designer_, &settings, &stepped), PAVISTO_S_OK);
  rooms_.push_back(stepped);
  std::vector<float> l(kBlock), rt(kBlock);
  const float* none[1] = {nullptr};
  EXPECT_EQ(PavistoRoomProcess(stepped, none, 1, l.data(), rt.data(), kBlock), PAVISTO_E_UNEXPECTED);
  EXPECT_EQ(PavistoRoomPrepare(stepped, 0), PAVISTO_E_INVALIDARG);
  int calls = 0;
  for (int32_t left = 1; left > 0; ++calls) {
    left = PavistoRoomPrepare(stepped, 64);
    ASSERT_GE(left, 0);
  }
  EXPECT_GT(calls, 20);
  EXPECT_EQ(PavistoRoomPrepare(stepped, 64), 0);
  EXPECT_EQ(PavistoRoomGetCoherence(stepped, 1000.0f), PavistoRoomGetCoherence(prepared, 1000.0f));
  const Stereo a = Click(prepared, 8192), b = Click(stepped, 8192);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

// A failed allocation anywhere in creation is reported, and leaves nothing
// allocated (the sanitizer build sees any leak).
TEST_F(RoomTest, CreationReportsAnyFailedAllocation) {
  PavistoRoomSettings settings;
  PavistoRoomDefaults(&settings);
  settings.render.maxSources = 1;
  int failures = 0;
  for (int at = 0; at < 64; ++at) {
    PavistoRoom* r = nullptr;
    g_nothrowCalls = 0;
    g_failAt = at;
    const PAVISTO_HRESULT status = PavistoRoomCreate(designer_, &settings, &r);
    g_failAt = -1;
    if (status == PAVISTO_S_OK) {
      PavistoRoomDestroy(r);
      break;
    }
    EXPECT_EQ(status, PAVISTO_E_OUTOFMEMORY) << "at " << at;
    EXPECT_EQ(r, nullptr);
    ++failures;
  }
  EXPECT_GT(failures, 1);
  EXPECT_LT(failures, 64);
}

// Setters and Process on the audio thread allocate nothing.
TEST_F(RoomTest, ProcessAllocatesNothing) {
  PavistoRoom* r = Make();
  ASSERT_NE(r, nullptr);
  std::vector<float> x(kBlock, 0.1f), l(kBlock), rt(kBlock);
  const float* in[1] = {x.data()};
  const float banded[36] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  g_newCalls = 0;
  g_countNew = true;
  PavistoRoomSetAbsorption(r, banded, 36);
  PavistoRoomSetListener(r, 2.0f, 1.0f, 1.5f, 30.0f, 0.0f, 0.0f);
  PavistoRoomSetShape(r, 7.0f, 5.0f, 3.5f);
  PavistoRoomSetReverbTime(r, 1.2f);
  for (int i = 0; i < 8; ++i) PavistoRoomProcess(r, in, 1, l.data(), rt.data(), kBlock);
  g_countNew = false;
  EXPECT_EQ(g_newCalls, 0);
  for (float v : l) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
