// The distance models: the rigid-sphere series against its known limits,
// the fitted near-field filters against the sphere in 1/3-octave bands,
// parallax geometry, the distance gain models and air absorption against
// the published table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "distance.h"

namespace {

using pavisto::render::AirAbsorption;
using pavisto::render::AirFilterDesign;
using pavisto::render::DistanceGain;
using pavisto::render::DistanceModel;
using pavisto::render::FirstOrder;
using pavisto::render::NearField;
using pavisto::render::ParallaxDirection;
using pavisto::render::SphereResponse;
using pavisto::render::Vector3;

constexpr double kRadius = 0.0875;
constexpr double kMeasured = 1.4;
constexpr double kRate = 44100.0;
constexpr double kPi = std::numbers::pi;

double Db(double x) { return 20.0 * std::log10(x); }

TEST(SphereResponse, KnownLimits) {
  // Far away and at low frequency the sphere is transparent.
  for (double c : {-1.0, -0.3, 0.0, 0.5, 1.0}) EXPECT_NEAR(Db(SphereResponse(kRadius, 1e4 * kRadius, c, 5.0)), 0.0, 0.01) << c;
  // A plane wave on the facing pole at ka = 20 doubles the pressure, nearly.
  const double f20 = 20.0 * 343.0 / (2.0 * kPi * kRadius);
  EXPECT_NEAR(Db(SphereResponse(kRadius, 1e4 * kRadius, 1.0, f20)), 6.0, 0.5);
  // The 0 Hz limit is the limit of the series.
  for (double d : {0.15, 0.25, 1.4}) {
    for (double c : {-1.0, 0.0, 1.0}) {
      EXPECT_NEAR(Db(SphereResponse(kRadius, d, c, 0.0)), Db(SphereResponse(kRadius, d, c, 2.0)), 1e-3)
          << d << " " << c;
    }
  }
  // Near the head the near ear gains and the far ear loses at 0 Hz (sum of
  // (2m+1)/(m+1) (+-1/rho)^m, by hand to 0.05 dB).
  EXPECT_NEAR(Db(SphereResponse(kRadius, 0.25, 1.0, 0.0)), 5.3, 0.1);
  EXPECT_NEAR(Db(SphereResponse(kRadius, 0.25, -1.0, 0.0)), -4.0, 0.1);
  // Finite everywhere in range, up to 20 kHz and at the nearest distance.
  for (double f = 20.0; f <= 20000.0; f *= 1.5) {
    for (double c : {-1.0, -0.7, 0.0, 0.7, 1.0}) {
      const double h = SphereResponse(kRadius, 0.15, c, f);
      EXPECT_TRUE(std::isfinite(h) && h > 0.0) << f << " " << c;
    }
  }
}

// Band level of one ear's correction: the mean power over a 1/3 octave.
template <typename F>
double BandDb(double centre, F&& magnitude) {
  double power = 0.0;
  constexpr int kSteps = 16;
  for (int i = 0; i < kSteps; ++i) {
    const double f = centre * std::exp2((i + 0.5) / kSteps / 3.0 - 1.0 / 6.0);
    power += magnitude(f) * magnitude(f);
  }
  return 10.0 * std::log10(power / kSteps);
}

// The change of the interaural level difference (right less left) from the
// measurement distance, by the sphere and by the renderer's filters (the
// table's shelves, digital at 44.1 kHz), at elevation 0.
TEST(NearFieldTable, InterauralLevelChangeFollowsTheSphere) {
  NearField table;
  ASSERT_TRUE(table.Build(kRadius, kMeasured));
  const double bands[] = {200, 250, 315, 400, 500, 630, 800, 1000};
  std::printf("ILD change from %.1f m, dB: sphere / filters\n", kMeasured);
  double worst = 0.0;
  for (double azimuth : {90.0, 45.0}) {
    const double cosRight = std::sin(azimuth * kPi / 180.0);
    for (double distance : {0.25, 0.5}) {
      std::printf("az %2.0f %.2f m:", azimuth, distance);
      FirstOrder ears[2];
      ears[0].SetShelf(table.Lookup(-cosRight, distance), kRate);
      ears[1].SetShelf(table.Lookup(cosRight, distance), kRate);
      for (double band : bands) {
        auto sphere = [&](double c) {
          return [&, c](double f) {
            return SphereResponse(kRadius, distance, c, f) / SphereResponse(kRadius, kMeasured, c, f);
          };
        };
        const double want = BandDb(band, sphere(cosRight)) - BandDb(band, sphere(-cosRight));
        const double got = BandDb(band, [&](double f) { return ears[1].Magnitude(f, kRate); }) -
                           BandDb(band, [&](double f) { return ears[0].Magnitude(f, kRate); });
        std::printf(" %4.0f:%5.2f/%5.2f", band, want, got);
        EXPECT_NEAR(got, want, 2.0) << azimuth << " deg " << distance << " m " << band << " Hz";
        worst = std::max(worst, std::fabs(got - want));
        if (azimuth == 90.0 && distance == 0.25 && band == 500) {
          EXPECT_NEAR(want, 7.0, 1.0);
        }
      }
      std::printf("\n");
    }
  }
  std::printf("largest difference %.2f dB\n", worst);
}

TEST(NearFieldTable, FlatAtTheMeasurementDistanceAndClampedBelowTheMinimum) {
  NearField table;
  ASSERT_TRUE(table.Build(kRadius, kMeasured));
  for (double c : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    const auto s = table.Lookup(c, kMeasured);
    EXPECT_NEAR(Db(s.low), 0.0, 0.15) << c;
    EXPECT_NEAR(Db(s.high), 0.0, 0.15) << c;
    // Closer than the minimum is the minimum, and never NaN.
    for (double d : {0.0, 0.01, 0.1}) {
      const auto near = table.Lookup(c, d);
      const auto at = table.Lookup(c, pavisto::render::kMinDistance);
      EXPECT_EQ(near.low, at.low);
      EXPECT_EQ(near.high, at.high);
      EXPECT_EQ(near.corner, at.corner);
      EXPECT_TRUE(std::isfinite(near.low) && std::isfinite(near.high) && std::isfinite(near.corner));
    }
  }
  // Out of range head radii are refused.
  EXPECT_FALSE(table.Build(0.2, kMeasured));
  EXPECT_FALSE(table.Build(kRadius, 0.1));
}

TEST(Parallax, RayThroughTheSourceMeetsTheMeasurementSphere) {
  const Vector3 left{0.0, -kRadius, 0.0}, right{0.0, kRadius, 0.0};
  struct Case {
    double azimuth, elevation, distance;
  };
  for (const Case& c : {Case{0, 0, 1.4}, Case{45, 0, 0.25}, Case{90, 0, 0.2}, Case{-30, 40, 0.5},
                        Case{135, -20, 3.0}, Case{10, 0, 50.0}}) {
    const Vector3 u = pavisto::render::DirectionVector(c.azimuth, c.elevation);
    const Vector3 p{u.x * c.distance, u.y * c.distance, u.z * c.distance};
    for (const Vector3& ear : {left, right}) {
      double path = 0.0;
      const Vector3 d = ParallaxDirection(p, ear, kMeasured, path);
      const Vector3 q{d.x * kMeasured, d.y * kMeasured, d.z * kMeasured};
      // q on the line from the ear through the source.
      const Vector3 a{p.x - ear.x, p.y - ear.y, p.z - ear.z}, b{q.x - ear.x, q.y - ear.y, q.z - ear.z};
      const double cross = std::hypot(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
      EXPECT_NEAR(cross, 0.0, 1e-12);
      EXPECT_GT(a.x * b.x + a.y * b.y + a.z * b.z, 0.0);
      EXPECT_NEAR(path, std::hypot(a.x, a.y, a.z) - std::hypot(b.x, b.y, b.z), 1e-12);
      if (c.distance == kMeasured) {
        EXPECT_NEAR(d.x, u.x, 1e-12);
        EXPECT_NEAR(d.y, u.y, 1e-12);
        EXPECT_NEAR(path, 0.0, 1e-12);
      }
    }
  }
  // Close to the front right, the left ear looks further round to the
  // right than the centre does, the right ear less far.
  const Vector3 p{0.25 * std::cos(kPi / 4), 0.25 * std::sin(kPi / 4), 0.0};
  double path = 0.0;
  const Vector3 l = ParallaxDirection(p, left, kMeasured, path);
  const Vector3 r = ParallaxDirection(p, right, kMeasured, path);
  EXPECT_GT(std::atan2(l.y, l.x), kPi / 4 + 0.1);
  EXPECT_LT(std::atan2(r.y, r.x), kPi / 4 - 0.1);
}

TEST(DistanceGain, ModelsClampedToReferenceAndMaximum) {
  struct Case {
    DistanceModel model;
    double distance, reference, maximum, rolloff, gain;
  };
  const Case cases[] = {
      {DistanceModel::kInverse, 2.0, 1.0, 100.0, 1.0, 0.5},  // -6.02 dB at twice the reference
      {DistanceModel::kInverse, 0.3, 1.0, 100.0, 1.0, 1.0},  // clamped to the reference
      {DistanceModel::kInverse, 500.0, 1.0, 100.0, 1.0, 0.01},  // clamped to the maximum
      {DistanceModel::kInverse, 3.0, 1.0, 100.0, 2.0, 0.2},
      {DistanceModel::kLinear, 50.5, 1.0, 100.0, 1.0, 0.5},
      {DistanceModel::kLinear, 200.0, 1.0, 100.0, 1.0, 0.0},
      {DistanceModel::kLinear, 75.25, 1.0, 100.0, 2.0, 0.0},  // never below 0
      {DistanceModel::kExponential, 2.0, 1.0, 100.0, 2.0, 0.25},
      {DistanceModel::kExponential, 0.5, 1.0, 100.0, 2.0, 1.0},
      {DistanceModel::kNone, 7.0, 1.0, 100.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DistanceGain(c.model, c.distance, c.reference, c.maximum, c.rolloff), c.gain, 1e-12)
        << static_cast<int>(c.model) << " at " << c.distance;
  }
}

TEST(AirAbsorption, PublishedTable) {
  // dB/km at 101.325 kPa from the standard's table, rounded to 0.1 dB/km.
  struct Case {
    double temperature, humidity, frequency, dbPerKm;
  };
  // Exact midband frequencies 1000 x 10^(k/10).
  const Case cases[] = {{20, 70, 501.19, 2.8},  {20, 70, 1000, 5.0},     {20, 70, 1995.26, 9.0},
                        {20, 70, 3981.07, 22.9}, {20, 70, 7943.28, 76.6}, {10, 70, 1000, 3.7},
                        {10, 70, 3981.07, 32.8}, {10, 70, 7943.28, 117.0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(AirAbsorption(c.frequency, c.temperature, c.humidity) * 1000.0, c.dbPerKm, 0.06 + 0.005 * c.dbPerKm)
        << c.temperature << " C " << c.humidity << " % " << c.frequency << " Hz";
  }
}

TEST(AirAbsorption, FilterFollowsTheAirWhereItMatters) {
  // Two one-poles against the air's own loss in ordinary air (10..35 C,
  // 30..90 %) up to 200 m: within 2 dB wherever the air takes up to 12 dB
  // (exact where it takes 6 dB), up to 12 kHz; near 16 kHz the one-poles
  // flatten and lose up to 3 dB less than the air. Cold dry
  // air, whose loss rises slower than f^2, and kilometres are outside this.
  for (double temperature : {10.0, 20.0, 35.0}) {
    for (double humidity : {30.0, 50.0, 90.0}) {
      AirFilterDesign design;
      design.Set(temperature, humidity);
      for (double distance : {10.0, 50.0, 200.0}) {
        FirstOrder pole;
        pole.SetLowPass(design.Pole(distance, kRate));
        for (double f = 250.0; f <= 12000.0; f *= std::exp2(0.25)) {
          const double air = AirAbsorption(f, temperature, humidity) * distance;
          if (air > 12.0) break;
          const double filter = -2.0 * Db(pole.Magnitude(f, kRate));
          EXPECT_NEAR(filter, air, 2.0) << temperature << " C " << humidity << " % " << distance << " m " << f;
        }
      }
    }
  }
  // Near sources pass nearly untouched.
  AirFilterDesign design;
  design.Set(20.0, 50.0);
  FirstOrder pole;
  pole.SetLowPass(design.Pole(1.0, kRate));
  EXPECT_NEAR(2.0 * Db(pole.Magnitude(16000.0, kRate)), -AirAbsorption(16000.0, 20.0, 50.0), 0.05);
}

}  // namespace
