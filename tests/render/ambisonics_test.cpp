// The Ambisonic decoder, encoder and bus: rotation matrices against rotated
// harmonics, measured binaural quality against direct rendering, head
// rotation, formats, block independence, bad arguments and an
// allocation-free audio path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "ambisonic_math.h"
#include "counting_new.h"
#include "pavisto_ambisonics.h"
#include "pavisto_render.h"
#include "test_signals.h"

namespace {

using pavisto_test::g_countNew;
using pavisto_test::g_failAt;
using pavisto_test::g_newCalls;
using pavisto_test::g_nothrowCalls;

constexpr int kRate = 44100;
constexpr int kFrames = 1024;  // impulse responses, long enough for both paths
constexpr double kPi = std::numbers::pi;

using Pair = std::array<std::vector<float>, 2>;

struct DecoderDeleter {
  void operator()(PavistoAmbisonicDecoder* d) const { PavistoAmbisonicDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<PavistoAmbisonicDecoder, DecoderDeleter>;

struct Designer {
  IHrtfDesigner* p = CreatePavisto();
  Designer() {
    p->SetFilterLength(64);
    p->SetSampleRate(kRate);
  }
  ~Designer() { p->Release(); }
};

Decoder Design(IHrtfDesigner* designer, int order, int method, int covariance = 1, int maxBlock = kFrames) {
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = order;
  s.method = method;
  s.covariance = covariance;
  s.maxBlock = maxBlock;
  PavistoAmbisonicDecoder* d = nullptr;
  EXPECT_EQ(PavistoAmbisonicDecoderCreate(designer, &s, &d), PAVISTO_S_OK);
  return Decoder(d);
}

// Decodes a field given per channel, in blocks of `block` frames.
Pair Decode(PavistoAmbisonicDecoder* d, const std::vector<std::vector<float>>& field, int block = kFrames) {
  const int frames = static_cast<int>(field[0].size());
  Pair out{std::vector<float>(field[0].size()), std::vector<float>(field[0].size())};
  std::vector<const float*> in(field.size());
  for (int at = 0; at < frames; at += block) {
    const int count = std::min(block, frames - at);
    for (std::size_t c = 0; c < field.size(); ++c) in[c] = field[c].data() + at;
    EXPECT_EQ(PavistoAmbisonicDecoderProcess(d, in.data(), out[0].data() + at, out[1].data() + at, count),
              PAVISTO_S_OK);
  }
  return out;
}

// A plane wave of `signal` from the direction, as an AmbiX field.
std::vector<std::vector<float>> Wave(int order, float azimuth, float elevation, const std::vector<float>& signal) {
  std::vector<float> y(static_cast<std::size_t>((order + 1) * (order + 1)));
  EXPECT_EQ(PavistoAmbisonicCoefficients(order, azimuth, elevation, y.data()), PAVISTO_S_OK);
  std::vector<std::vector<float>> field(y.size(), std::vector<float>(signal.size()));
  for (std::size_t c = 0; c < y.size(); ++c) {
    for (std::size_t t = 0; t < signal.size(); ++t) field[c][t] = y[c] * signal[t];
  }
  return field;
}

std::vector<float> Impulse() {
  std::vector<float> x(kFrames, 0.0f);
  x[0] = 1.0f;
  return x;
}

// The direct renderer's response at a direction.
Pair Direct(IHrtfDesigner* designer, float azimuth, float elevation) {
  PavistoRenderSettings s;
  PavistoRenderDefaults(&s);
  s.maxSources = 1;
  s.maxBlock = kFrames;
  PavistoRenderer* r = nullptr;
  EXPECT_EQ(PavistoRendererCreate(designer, &s, &r), PAVISTO_S_OK);
  PavistoRendererSetSource(r, 0, azimuth, elevation, 1.0f);
  const std::vector<float> x = Impulse();
  const float* in[1] = {x.data()};
  Pair out{std::vector<float>(kFrames), std::vector<float>(kFrames)};
  EXPECT_EQ(PavistoRendererProcess(r, in, 1, out[0].data(), out[1].data(), kFrames), PAVISTO_S_OK);
  PavistoRendererDestroy(r);
  return out;
}

// Spectra on a 2 x kFrames grid: energy per 1/3-octave band 1.6..16 kHz,
// and the low-frequency cross-spectrum's lag.
constexpr int kPoints = 2 * kFrames;
constexpr std::array<double, 11> kBands = {1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000};

std::vector<std::complex<double>> Spectrum(const std::vector<float>& x) {
  static const std::vector<std::complex<double>> twiddle = [] {
    std::vector<std::complex<double>> w(kPoints);
    for (int t = 0; t < kPoints; ++t) w[static_cast<std::size_t>(t)] = std::polar(1.0, -2.0 * kPi * t / kPoints);
    return w;
  }();
  const int bins = static_cast<int>(std::ceil(kBands.back() * std::pow(2.0, 1.0 / 6.0) * kPoints / kRate)) + 1;
  std::vector<std::complex<double>> s(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    std::complex<double> v = 0.0;
    for (int t = 0; t < kFrames; ++t) v += static_cast<double>(x[static_cast<std::size_t>(t)]) * twiddle[static_cast<std::size_t>((k * t) % kPoints)];
    s[static_cast<std::size_t>(k)] = v;
  }
  return s;
}

std::vector<double> BandLevels(const std::vector<std::complex<double>>& s) {
  std::vector<double> levels;
  for (double fc : kBands) {
    const double lo = fc * std::pow(2.0, -1.0 / 6.0), hi = fc * std::pow(2.0, 1.0 / 6.0);
    double e = 1e-30;
    for (std::size_t k = 0; k < s.size(); ++k) {
      const double f = static_cast<double>(k) * kRate / kPoints;
      if (f >= lo && f < hi) e += std::norm(s[k]);
    }
    levels.push_back(10.0 * std::log10(e));
  }
  return levels;
}

// Interaural lag of the parts below 1.5 kHz: how many samples the left ear
// lags behind the right (positive for a source on the right).
int LowLag(const std::vector<std::complex<double>>& l, const std::vector<std::complex<double>>& r) {
  int best = 0;
  double top = -1e300;
  for (int lag = -40; lag <= 40; ++lag) {
    double c = 0.0;
    for (std::size_t k = 1; k < l.size() && static_cast<double>(k) * kRate / kPoints < 1500.0; ++k) {
      c += (std::conj(l[k]) * r[k] * std::polar(1.0, 2.0 * kPi * static_cast<double>(k) * -lag / kPoints)).real();
    }
    if (c > top) {
      top = c;
      best = lag;
    }
  }
  return best;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Quality {
  double ild;    // median |ILD error| over directions and bands, dB
  double lsd;    // mean over directions of the RMS band-level error, dB
  double level;  // median |broadband level offset|, dB
  double lag;    // median |low-frequency interaural lag error|, microseconds
};

// Directions off the grid (none on a 3-degree azimuth or 6-degree ring).
std::vector<std::array<float, 2>> TestDirections() {
  std::vector<std::array<float, 2>> out;
  std::mt19937 generator(27);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  while (out.size() < 24) {
    const float z = 0.9f * unit(generator);  // elevations about -64..64
    const float azimuth = 180.0f * unit(generator);
    const float elevation = static_cast<float>(std::asin(z) * 180.0 / kPi);
    if (std::fmod(std::fabs(azimuth), 3.0f) < 0.5f || std::fmod(std::fabs(elevation), 6.0f) < 0.5f) continue;
    out.push_back({azimuth, elevation});
  }
  return out;
}

struct Reference {
  std::array<float, 2> direction;
  std::vector<std::complex<double>> spectra[2];
  double energy;
  int lag;
};

Quality Measure(PavistoAmbisonicDecoder* decoder, int order, const std::vector<Reference>& references) {
  std::vector<double> ild, lsd, level, lag;
  for (const Reference& ref : references) {
    PavistoAmbisonicDecoderReset(decoder);
    const Pair out = Decode(decoder, Wave(order, ref.direction[0], ref.direction[1], Impulse()));
    const std::vector<std::complex<double>> spectra[2] = {Spectrum(out[0]), Spectrum(out[1])};
    const std::vector<double> dl = BandLevels(spectra[0]), dr = BandLevels(spectra[1]);
    const std::vector<double> rl = BandLevels(ref.spectra[0]), rr = BandLevels(ref.spectra[1]);
    double squares = 0.0;
    for (std::size_t b = 0; b < kBands.size(); ++b) {
      ild.push_back(std::fabs((dl[b] - dr[b]) - (rl[b] - rr[b])));
      squares += (dl[b] - rl[b]) * (dl[b] - rl[b]) + (dr[b] - rr[b]) * (dr[b] - rr[b]);
    }
    lsd.push_back(std::sqrt(squares / (2.0 * kBands.size())));
    double energy = 0.0;
    for (const auto& ear : out) {
      for (float v : ear) energy += static_cast<double>(v) * v;
    }
    level.push_back(std::fabs(10.0 * std::log10(energy / ref.energy)));
    lag.push_back(std::fabs(LowLag(spectra[0], spectra[1]) - ref.lag) * 1e6 / kRate);
  }
  double meanLsd = 0.0;
  for (double v : lsd) meanLsd += v / static_cast<double>(lsd.size());
  return {Median(ild), meanLsd, Median(level), Median(lag)};
}

// One designer and the decoders the tests share, each designed when first
// asked for and kept for the rest of the process (order 7 costs the most;
// ctest runs each case in a process of its own).
class AmbisonicsTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (auto& [key, d] : decoders_) PavistoAmbisonicDecoderDestroy(d);
    decoders_.clear();
    delete designer_;
    designer_ = nullptr;
  }
  static IHrtfDesigner* Head() {
    if (designer_ == nullptr) designer_ = new Designer();
    return designer_->p;
  }
  static PavistoAmbisonicDecoder* Get(int order, int method, int covariance) {
    Head();
    PavistoAmbisonicDecoder*& d = decoders_[{order, method, covariance}];
    if (d == nullptr) {
      const auto start = std::chrono::steady_clock::now();
      d = Design(designer_->p, order, method, covariance).release();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("designed order %d %s%s in %.3f s\n", order, method == PAVISTO_AMBISONIC_LS ? "ls" : "magls",
                  covariance != 0 ? " + covariance" : "", seconds);
    }
    return d;
  }
  static PavistoAmbisonicDecoder* Magls(int order) { return Get(order, PAVISTO_AMBISONIC_MAGLS, 1); }
  static PavistoAmbisonicDecoder* Plain(int order) { return Get(order, PAVISTO_AMBISONIC_MAGLS, 0); }
  static PavistoAmbisonicDecoder* Ls(int order) { return Get(order, PAVISTO_AMBISONIC_LS, 0); }
  static Designer* designer_;
  static std::map<std::array<int, 3>, PavistoAmbisonicDecoder*> decoders_;
};
Designer* AmbisonicsTest::designer_ = nullptr;
std::map<std::array<int, 3>, PavistoAmbisonicDecoder*> AmbisonicsTest::decoders_;

}  // namespace

// The rotation blocks turn the harmonics of any direction into those of the
// rotated direction, at every degree up to 7 (this pins the recursion's
// signs and the channel order of the first degree).
TEST(AmbisonicRotation, BlocksRotateTheHarmonics) {
  using namespace pavisto::render;
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  for (int trial = 0; trial < 20; ++trial) {
    double r[3][3];
    FieldRotation(angle(generator), angle(generator) / 2, angle(generator), r);
    double blocks[kMaxRotationSize];
    HarmonicRotation(kMaxAmbisonicOrder, r, blocks);
    const double v[3] = {0.36, -0.48, 0.8};
    const double w[3] = {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
                         r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
                         r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
    double yv[kMaxAmbisonicChannels], yw[kMaxAmbisonicChannels];
    RealHarmonics(kMaxAmbisonicOrder, v[0], v[1], v[2], yv);
    RealHarmonics(kMaxAmbisonicOrder, w[0], w[1], w[2], yw);
    for (int n = 0; n <= kMaxAmbisonicOrder; ++n) {
      for (int i = 0; i < 2 * n + 1; ++i) {
        double s = 0.0;
        for (int j = 0; j < 2 * n + 1; ++j) s += blocks[RotationOffset(n) + i * (2 * n + 1) + j] * yv[n * n + j];
        EXPECT_NEAR(s, yw[n * n + i], 1e-9) << "degree " << n << " row " << i;
      }
    }
  }
}

// The harmonics match their closed forms, in the library's direction
// convention: a wave from the right (+90) has Y (ACN 1) = -1.
TEST(AmbisonicRotation, CoefficientsFollowTheConventions) {
  float y[64];
  ASSERT_EQ(PavistoAmbisonicCoefficients(1, 90.0f, 0.0f, y), PAVISTO_S_OK);
  EXPECT_NEAR(y[0], 1.0f, 1e-6f);
  EXPECT_NEAR(y[1], -1.0f, 1e-6f);  // Y: left positive
  EXPECT_NEAR(y[2], 0.0f, 1e-6f);
  EXPECT_NEAR(y[3], 0.0f, 1e-6f);
  ASSERT_EQ(PavistoAmbisonicCoefficients(2, 30.0f, 40.0f, y), PAVISTO_S_OK);
  const double az = -30.0 * kPi / 180.0, el = 40.0 * kPi / 180.0;
  EXPECT_NEAR(y[4], std::sqrt(3.0) / 2.0 * std::cos(el) * std::cos(el) * std::sin(2 * az), 1e-6);  // V
  EXPECT_NEAR(y[6], 0.5 * (3.0 * std::sin(el) * std::sin(el) - 1.0), 1e-6);                      // R
  EXPECT_NEAR(y[8], std::sqrt(3.0) / 2.0 * std::cos(el) * std::cos(el) * std::cos(2 * az), 1e-6);  // U
  EXPECT_EQ(PavistoAmbisonicCoefficients(8, 0.0f, 0.0f, y), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicCoefficients(1, NAN, 0.0f, y), PAVISTO_E_INVALIDARG);
}

// Plane waves from off-grid directions, encoded at orders 1..7 and decoded,
// against the direct renderer at the same direction. MagLS with the
// covariance constraint must do at least as well as a plain MagLS decoder
// does (median |ILD error| 2.4 dB at order 3, 1.9 dB at 5; LSD 3.5 dB at
// order 3), least squares clearly worse.
TEST_F(AmbisonicsTest, DecodedWavesMatchDirectRendering) {
  std::vector<Reference> references;
  for (const auto& direction : TestDirections()) {
    const Pair direct = Direct(Head(), direction[0], direction[1]);
    Reference ref{direction, {Spectrum(direct[0]), Spectrum(direct[1])}, 0.0, 0};
    for (const auto& ear : direct) {
      for (float v : ear) ref.energy += static_cast<double>(v) * v;
    }
    ref.lag = LowLag(ref.spectra[0], ref.spectra[1]);
    references.push_back(std::move(ref));
  }
  std::map<int, Quality> magls, plain, ls;
  std::printf("order  decoder              |ILD err| dB  LSD dB  |level| dB  |LF lag err| us\n");
  const auto row = [&](const char* name, PavistoAmbisonicDecoder* (*decoder)(int), std::vector<int> orders,
                       std::map<int, Quality>& results) {
    for (int order : orders) {
      const Quality q = Measure(decoder(order), order, references);
      results[order] = q;
      std::printf("%5d  %-20s %12.2f %7.2f %11.2f %16.1f\n", order, name, q.ild, q.lsd, q.level, q.lag);
    }
  };
  row("magls + covariance", Magls, {1, 3, 5, 7}, magls);
  row("magls", Plain, {1, 3, 5, 7}, plain);
  row("ls", Ls, {3, 5}, ls);
  EXPECT_LE(magls[3].ild, 2.4);
  EXPECT_LE(magls[5].ild, 1.9);
  EXPECT_LE(magls[3].lsd, 3.5);
  for (int order : {3, 5, 7}) {
    EXPECT_LE(magls[order].ild, magls[order - 2].ild + 0.1) << order;
    EXPECT_LE(magls[order].lsd, magls[order - 2].lsd + 0.1) << order;
    EXPECT_LE(magls[order].lag, 25.0) << order;  // about one sample
    EXPECT_LE(magls[order].level, 1.0) << order;
    EXPECT_LE(plain[order].ild, 2.4) << order;
  }
  for (int order : {3, 5}) {
    EXPECT_GT(ls[order].ild, magls[order].ild + 1.5) << order;
    EXPECT_GT(ls[order].lsd, 2.0 * magls[order].lsd) << order;
  }
}

// A wave from the right is heard on the right, at every order.
TEST_F(AmbisonicsTest, WaveFromTheRightIsLouderOnTheRight) {
  for (int order : {1, 3, 5, 7}) {
    PavistoAmbisonicDecoder* d = Magls(order);
    PavistoAmbisonicDecoderReset(d);
    const Pair out = Decode(d, Wave(order, 90.0f, 0.0f, Impulse()));
    double e[2] = {0.0, 0.0};
    for (int ear = 0; ear < 2; ++ear) {
      for (float v : out[static_cast<std::size_t>(ear)]) e[ear] += static_cast<double>(v) * v;
    }
    EXPECT_GT(10.0 * std::log10(e[1] / e[0]), 6.0) << "order " << order;
  }
}

// Turning the head: a wave from A heard with the head at (yaw, pitch, roll)
// equals the wave from where the head sees A, within 0.5 dB in every band.
TEST_F(AmbisonicsTest, HeadRotationMovesTheScene) {
  struct Case {
    float yaw, pitch, roll;
    float azimuth, elevation;  // the wave
    float seenAzimuth, seenElevation;
  };
  const Case cases[] = {
      {30.0f, 0.0f, 0.0f, 50.0f, 10.0f, 20.0f, 10.0f},    // yaw +30: A heard at A - 30
      {-90.0f, 0.0f, 0.0f, 0.0f, 0.0f, 90.0f, 0.0f},      // head to the left: ahead is on the right
      {0.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, -20.0f},      // nose up: ahead is below
      {0.0f, 0.0f, 30.0f, 90.0f, 0.0f, 90.0f, 30.0f},     // right ear down: the right is above it
  };
  PavistoAmbisonicDecoder* d = Magls(3);
  for (const Case& c : cases) {
    PavistoAmbisonicDecoderReset(d);
    ASSERT_EQ(PavistoAmbisonicDecoderSetOrientation(d, c.yaw, c.pitch, c.roll), PAVISTO_S_OK);
    PavistoAmbisonicDecoderReset(d);  // no glide: the orientation at once
    const Pair turned = Decode(d, Wave(3, c.azimuth, c.elevation, Impulse()));
    ASSERT_EQ(PavistoAmbisonicDecoderSetOrientation(d, 0.0f, 0.0f, 0.0f), PAVISTO_S_OK);
    PavistoAmbisonicDecoderReset(d);
    const Pair seen = Decode(d, Wave(3, c.seenAzimuth, c.seenElevation, Impulse()));
    for (int ear = 0; ear < 2; ++ear) {
      const auto a = BandLevels(Spectrum(turned[static_cast<std::size_t>(ear)]));
      const auto b = BandLevels(Spectrum(seen[static_cast<std::size_t>(ear)]));
      for (std::size_t k = 0; k < kBands.size(); ++k) {
        EXPECT_NEAR(a[k], b[k], 0.5) << "yaw " << c.yaw << " pitch " << c.pitch << " roll " << c.roll << " ear "
                                     << ear << " band " << kBands[k];
      }
    }
  }
}

// Turning the head between blocks glides: no step larger than the signal's
// own, where a switched matrix would jump.
TEST_F(AmbisonicsTest, RotationChangesWithoutSteps) {
  PavistoAmbisonicDecoder* d = Magls(3);
  PavistoAmbisonicDecoderReset(d);
  const std::vector<float> tone = pavisto_test::SlowTone(0.5, kRate);
  const auto field = Wave(3, 0.0f, 0.0f, tone);
  const int frames = static_cast<int>(tone.size());
  std::vector<float> left(tone.size()), right(tone.size());
  std::vector<const float*> in(field.size());
  double steady = 0.0;
  for (int at = 0, block = 0; at < frames; at += 512, ++block) {
    const int count = std::min(512, frames - at);
    if (block > 0 && block % 4 == 0) {
      ASSERT_EQ(PavistoAmbisonicDecoderSetOrientation(d, static_cast<float>(block % 8 == 0 ? 120 : -60), 0.0f, 0.0f),
                PAVISTO_S_OK);
    }
    for (std::size_t c = 0; c < field.size(); ++c) in[c] = field[c].data() + at;
    ASSERT_EQ(PavistoAmbisonicDecoderProcess(d, in.data(), left.data() + at, right.data() + at, count),
              PAVISTO_S_OK);
    if (block == 3) steady = std::max(pavisto_test::MaxStep(left), pavisto_test::MaxStep(right));
  }
  EXPECT_LT(std::max(pavisto_test::MaxStep(left), pavisto_test::MaxStep(right)), 3.0 * steady);
  ASSERT_EQ(PavistoAmbisonicDecoderSetOrientation(d, 0.0f, 0.0f, 0.0f), PAVISTO_S_OK);
  PavistoAmbisonicDecoderReset(d);
}

// A host's own responses, in the library's direction convention: a simple
// head whose ear on the side of the source is louder and earlier. A wave
// from there decodes louder and earlier on that ear, and its mirror image
// the other way round.
TEST(AmbisonicHrirBlock, OwnResponsesKeepTheirSides) {
  std::vector<float> directions, responses;
  constexpr int kTaps = 64;
  for (int el = -80; el <= 80; el += 10) {
    for (int az = -180; az < 180; az += 10) directions.insert(directions.end(), {static_cast<float>(az), static_cast<float>(el)});
  }
  directions.insert(directions.end(), {0.0f, 90.0f, 0.0f, -90.0f});
  const int count = static_cast<int>(directions.size() / 2);
  for (int i = 0; i < count; ++i) {
    const double az = directions[2 * static_cast<std::size_t>(i)] * kPi / 180.0;
    const double el = directions[2 * static_cast<std::size_t>(i) + 1] * kPi / 180.0;
    const double side = std::sin(az) * std::cos(el);  // +1 at the right
    for (int ear = 0; ear < 2; ++ear) {
      const double toward = ear == 1 ? side : -side;  // +1: this ear faces the source
      std::vector<float> h(kTaps, 0.0f);
      h[static_cast<std::size_t>(std::lround(20.0 - 12.0 * toward))] = static_cast<float>(1.0 + 0.6 * toward);
      responses.insert(responses.end(), h.begin(), h.end());
    }
  }
  const PavistoHrirBlock block{kRate, count, kTaps, directions.data(), responses.data()};
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = 3;
  PavistoAmbisonicDecoder* d = nullptr;
  ASSERT_EQ(PavistoAmbisonicDecoderCreateFromHrirs(&block, &s, &d), PAVISTO_S_OK);
  for (float azimuth : {60.0f, -60.0f}) {
    PavistoAmbisonicDecoderReset(d);
    const Pair out = Decode(d, Wave(3, azimuth, 0.0f, Impulse()));
    const auto l = Spectrum(out[0]), r = Spectrum(out[1]);
    double el = 0.0, er = 0.0;
    for (float v : out[0]) el += static_cast<double>(v) * v;
    for (float v : out[1]) er += static_cast<double>(v) * v;
    const double louder = 10.0 * std::log10(er / el);  // right over left
    const int lag = LowLag(l, r);                        // left behind right
    SCOPED_TRACE(azimuth);
    if (azimuth > 0) {
      EXPECT_GT(louder, 3.0);
      EXPECT_GT(lag, 5);
    } else {
      EXPECT_LT(louder, -3.0);
      EXPECT_LT(lag, -5);
    }
  }
  PavistoAmbisonicDecoderDestroy(d);
}

// Every allocation that fails is reported as E_OUTOFMEMORY with nothing
// made (and nothing leaked, which the sanitizer build checks), for the
// decoder from a small block of responses, from filters, and the encoder.
TEST(AmbisonicAllocation, FailuresAreReported) {
  // A coarse sphere: 7 rings of 12 directions and the poles, responses of
  // 8 taps that differ with direction.
  std::vector<float> directions, responses;
  for (int ring = -3; ring <= 3; ++ring) {
    for (int k = 0; k < 12; ++k) {
      directions.insert(directions.end(), {30.0f * static_cast<float>(k) - 180.0f, 25.0f * static_cast<float>(ring)});
    }
  }
  directions.insert(directions.end(), {0.0f, 90.0f, 0.0f, -90.0f});
  const int count = static_cast<int>(directions.size() / 2);
  for (int i = 0; i < count; ++i) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int t = 0; t < 8; ++t) {
        responses.push_back(static_cast<float>(std::cos(0.3 * t + 0.01 * i + ear)) / static_cast<float>(t + 1));
      }
    }
  }
  const PavistoHrirBlock block{kRate, count, 8, directions.data(), responses.data()};
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.length = 32;
  s.maxBlock = 64;
  std::vector<float> filters(2 * 4 * 32, 0.01f);
  const std::function<PAVISTO_HRESULT(void**)> makers[] = {
      [&](void** out) {
        return PavistoAmbisonicDecoderCreateFromHrirs(&block, &s, reinterpret_cast<PavistoAmbisonicDecoder**>(out));
      },
      [&](void** out) {
        return PavistoAmbisonicDecoderCreateFromFilters(filters.data(), kRate, &s,
                                                        reinterpret_cast<PavistoAmbisonicDecoder**>(out));
      },
      [&](void** out) {
        return PavistoAmbisonicEncoderCreate(3, 8, 64, 0, reinterpret_cast<PavistoAmbisonicEncoder**>(out));
      },
  };
  for (std::size_t m = 0; m < std::size(makers); ++m) {
    int failures = 0;
    for (int at = 0;; ++at) {
      void* made = reinterpret_cast<void*>(&s);
      g_nothrowCalls = 0;
      g_failAt = at;
      const PAVISTO_HRESULT hr = makers[m](&made);
      g_failAt = -1;
      if (hr == PAVISTO_S_OK) {
        ASSERT_NE(made, nullptr);
        if (m == 2) {
          PavistoAmbisonicEncoderDestroy(static_cast<PavistoAmbisonicEncoder*>(made));
        } else {
          PavistoAmbisonicDecoderDestroy(static_cast<PavistoAmbisonicDecoder*>(made));
        }
        break;
      }
      ASSERT_EQ(hr, PAVISTO_E_OUTOFMEMORY) << "maker " << m << " allocation " << at;
      ASSERT_EQ(made, nullptr) << "maker " << m;
      ++failures;
    }
    EXPECT_GT(failures, 3) << "maker " << m;
  }
}

// A source that jumps from one side to the other between blocks glides:
// its Y channel (1 at the left, -1 at the right) changes by at most 2 / 128
// of the signal per frame, where a switched gain would step by twice the
// signal at once; and a direction set before the source first plays is
// taken at once.
TEST(AmbisonicEncoder, MovesGlideAndTheFirstDirectionDoesNot) {
  PavistoAmbisonicEncoder* e = nullptr;
  ASSERT_EQ(PavistoAmbisonicEncoderCreate(1, 2, 512, 0, &e), PAVISTO_S_OK);
  ASSERT_EQ(PavistoAmbisonicEncoderSetSource(e, 1, -90.0f, 0.0f, 1.0f), PAVISTO_S_OK);
  const std::vector<float> tone = pavisto_test::SlowTone(0.5, kRate);
  std::vector<std::vector<float>> field(4, std::vector<float>(tone.size()));
  for (std::size_t at = 0, block = 0; at + 512 <= tone.size(); at += 512, ++block) {
    if (block > 0 && block % 3 == 0) {
      ASSERT_EQ(PavistoAmbisonicEncoderSetSource(e, 1, block % 2 == 0 ? -90.0f : 90.0f, 0.0f, 1.0f), PAVISTO_S_OK);
    }
    const float* in[2] = {nullptr, tone.data() + at};
    float* out[4] = {field[0].data() + at, field[1].data() + at, field[2].data() + at, field[3].data() + at};
    ASSERT_EQ(PavistoAmbisonicEncoderProcess(e, in, 2, out, 512), PAVISTO_S_OK);
  }
  PavistoAmbisonicEncoderDestroy(e);
  EXPECT_LT(pavisto_test::MaxStep(field[1]), pavisto_test::MaxStep(tone) + 2.0 * 0.5 / 128.0 + 1e-6);
  // The first blocks are from the left (Y = +1) from the first frame on.
  for (std::size_t t = 0; t < 1536; ++t) ASSERT_NEAR(field[1][t], tone[t], 1e-6) << t;
}

// First-order FuMa and N3D inputs of the same scene decode to the AmbiX
// output; any cut into blocks gives the same output.
TEST_F(AmbisonicsTest, FormatsAndBlockSizesAgree) {
  PavistoAmbisonicDecoder* d = Magls(1);
  std::mt19937 generator(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> signal(3000);
  for (float& v : signal) v = noise(generator);
  const auto ambix = Wave(1, -70.0f, 25.0f, signal);
  PavistoAmbisonicDecoderReset(d);
  const Pair reference = Decode(d, ambix);
  const double s2 = std::sqrt(2.0);
  const std::vector<std::vector<float>> fuma = {ambix[0], ambix[3], ambix[1], ambix[2]};
  std::vector<std::vector<float>> fumaScaled = fuma, n3d = ambix;
  for (float& v : fumaScaled[0]) v = static_cast<float>(v / s2);
  for (std::size_t c = 1; c < 4; ++c) {
    for (float& v : n3d[c]) v = static_cast<float>(v * std::sqrt(3.0));
  }
  const struct {
    int format;
    const std::vector<std::vector<float>>* field;
    int block;
  } cases[] = {{PAVISTO_AMBISONIC_FUMA, &fumaScaled, kFrames},
               {PAVISTO_AMBISONIC_N3D, &n3d, kFrames},
               {PAVISTO_AMBISONIC_AMBIX, &ambix, 1},
               {PAVISTO_AMBISONIC_AMBIX, &ambix, 77}};
  for (const auto& c : cases) {
    ASSERT_EQ(PavistoAmbisonicDecoderSetFormat(d, c.format), PAVISTO_S_OK);
    PavistoAmbisonicDecoderReset(d);
    const Pair out = Decode(d, *c.field, c.block);
    for (int ear = 0; ear < 2; ++ear) {
      for (std::size_t t = 0; t < signal.size(); ++t) {
        ASSERT_NEAR(out[static_cast<std::size_t>(ear)][t], reference[static_cast<std::size_t>(ear)][t], 1e-5)
            << "format " << c.format << " block " << c.block << " frame " << t;
      }
    }
  }
  ASSERT_EQ(PavistoAmbisonicDecoderSetFormat(d, PAVISTO_AMBISONIC_AMBIX), PAVISTO_S_OK);
  EXPECT_EQ(PavistoAmbisonicDecoderSetFormat(Magls(3), PAVISTO_AMBISONIC_FUMA), PAVISTO_E_INVALIDARG);

  // A decoder made from these filters decodes alike.
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDecoderGetSettings(d, &s);
  std::vector<float> filters;
  for (int ear = 0; ear < 2; ++ear) {
    for (int c = 0; c < 4; ++c) {
      const float* taps = PavistoAmbisonicDecoderGetFilter(d, c, ear);
      filters.insert(filters.end(), taps, taps + s.length);
    }
  }
  PavistoAmbisonicDecoder* copy = nullptr;
  ASSERT_EQ(PavistoAmbisonicDecoderCreateFromFilters(filters.data(), kRate, &s, &copy), PAVISTO_S_OK);
  const Pair again = Decode(copy, ambix);
  PavistoAmbisonicDecoderDestroy(copy);
  EXPECT_EQ(again[0], reference[0]);
  EXPECT_EQ(again[1], reference[1]);
  filters[5] = NAN;
  EXPECT_EQ(PavistoAmbisonicDecoderCreateFromFilters(filters.data(), kRate, &s, &copy), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(copy, nullptr);
}

// The bus renders a source as the encoder and the decoder do, and its audio
// path (and the decoder's with a turning head) allocates nothing.
TEST_F(AmbisonicsTest, BusAndDecoderAllocateNothingWhilePlaying) {
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = 3;
  s.maxBlock = 256;
  PavistoAmbisonicBus* bus = nullptr;
  ASSERT_EQ(PavistoAmbisonicBusCreate(Head(), &s, 4, &bus), PAVISTO_S_OK);
  std::vector<float> x(256, 0.1f), left(256), right(256);
  const float* inputs[4] = {x.data(), nullptr, x.data(), x.data()};
  auto field = Wave(3, 10.0f, 0.0f, x);
  std::vector<const float*> in(field.size());
  for (std::size_t c = 0; c < field.size(); ++c) in[c] = field[c].data();
  PavistoAmbisonicDecoder* turning = Magls(3);
  g_newCalls = 0;
  g_countNew = true;
  for (int block = 0; block < 20; ++block) {
    PavistoAmbisonicBusSetSource(bus, block % 4, 10.0f * static_cast<float>(block), 5.0f, 0.5f);
    PavistoAmbisonicBusSetListener(bus, static_cast<float>(block), 0.0f, 0.0f);
    EXPECT_EQ(PavistoAmbisonicBusProcess(bus, inputs, 4, left.data(), right.data(), 256), PAVISTO_S_OK);
    PavistoAmbisonicDecoderSetOrientation(turning, static_cast<float>(block), 1.0f, 2.0f);
    EXPECT_EQ(PavistoAmbisonicDecoderProcess(turning, in.data(), left.data(), right.data(), 256), PAVISTO_S_OK);
  }
  g_countNew = false;
  EXPECT_EQ(g_newCalls, 0);
  PavistoAmbisonicBusDestroy(bus);
  PavistoAmbisonicDecoderSetOrientation(Magls(3), 0.0f, 0.0f, 0.0f);
  PavistoAmbisonicDecoderReset(Magls(3));
}

// Settings and blocks out of range are refused with nothing made; calls with
// bad arguments change nothing.
TEST_F(AmbisonicsTest, BadArgumentsAreRefused) {
  struct Bad {
    const char* what;
    void (*change)(PavistoAmbisonicSettings&);
  };
  const Bad bad[] = {
      {"order 0", [](PavistoAmbisonicSettings& s) { s.order = 0; }},
      {"order 8", [](PavistoAmbisonicSettings& s) { s.order = 8; }},
      {"FuMa at order 2", [](PavistoAmbisonicSettings& s) { s.order = 2, s.format = PAVISTO_AMBISONIC_FUMA; }},
      {"unknown format", [](PavistoAmbisonicSettings& s) { s.format = 3; }},
      {"unknown method", [](PavistoAmbisonicSettings& s) { s.method = 2; }},
      {"length 15", [](PavistoAmbisonicSettings& s) { s.length = 15; }},
      {"length 1025", [](PavistoAmbisonicSettings& s) { s.length = 1025; }},
      {"block 0", [](PavistoAmbisonicSettings& s) { s.maxBlock = 0; }},
      {"transition 100 Hz", [](PavistoAmbisonicSettings& s) { s.transition = 100.0f; }},
      {"transition NaN", [](PavistoAmbisonicSettings& s) { s.transition = NAN; }},
  };
  for (const Bad& b : bad) {
    PavistoAmbisonicSettings s;
    PavistoAmbisonicDefaults(&s);
    b.change(s);
    PavistoAmbisonicDecoder* d = reinterpret_cast<PavistoAmbisonicDecoder*>(&s);
    EXPECT_EQ(PavistoAmbisonicDecoderCreate(Head(), &s, &d), PAVISTO_E_INVALIDARG) << b.what;
    EXPECT_EQ(d, nullptr) << b.what;
  }
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  PavistoAmbisonicDecoder* d = nullptr;
  EXPECT_EQ(PavistoAmbisonicDecoderCreate(nullptr, &s, &d), PAVISTO_E_POINTER);
  // A block with a NaN response, and one with fewer directions than channels.
  const float directions[4] = {0.0f, 0.0f, 90.0f, 0.0f};
  float responses[8] = {1, 0, 1, 0, 1, 0, NAN, 0};
  PavistoHrirBlock block{kRate, 2, 2, directions, responses};
  EXPECT_EQ(PavistoAmbisonicDecoderCreateFromHrirs(&block, &s, &d), PAVISTO_E_INVALIDARG);
  responses[6] = 1.0f;
  EXPECT_EQ(PavistoAmbisonicDecoderCreateFromHrirs(&block, &s, &d), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(d, nullptr);

  PavistoAmbisonicDecoder* live = Magls(1);
  EXPECT_EQ(PavistoAmbisonicDecoderSetOrientation(live, INFINITY, 0.0f, 0.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicDecoderSetOrientation(live, 0.0f, NAN, 0.0f), PAVISTO_E_INVALIDARG);
  std::vector<float> left(kFrames + 1), right(kFrames + 1);
  const float* in[4] = {left.data(), left.data(), left.data(), left.data()};
  EXPECT_EQ(PavistoAmbisonicDecoderProcess(live, in, left.data(), right.data(), kFrames + 1), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicDecoderProcess(live, in, nullptr, right.data(), 16), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicDecoderProcess(live, nullptr, left.data(), right.data(), 16), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicDecoderGetFilter(live, 4, 0), nullptr);
  EXPECT_EQ(PavistoAmbisonicDecoderGetFilter(live, 0, 2), nullptr);

  PavistoAmbisonicEncoder* e = nullptr;
  EXPECT_EQ(PavistoAmbisonicEncoderCreate(8, 1, 64, 0, &e), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicEncoderCreate(1, 0, 64, 0, &e), PAVISTO_E_INVALIDARG);
  ASSERT_EQ(PavistoAmbisonicEncoderCreate(1, 2, 64, 0, &e), PAVISTO_S_OK);
  EXPECT_EQ(PavistoAmbisonicEncoderSetSource(e, 2, 0.0f, 0.0f, 1.0f), PAVISTO_E_INVALIDARG);
  EXPECT_EQ(PavistoAmbisonicEncoderSetSource(e, 0, NAN, 0.0f, 1.0f), PAVISTO_E_INVALIDARG);
  PavistoAmbisonicEncoderDestroy(e);
}
