// Distance seen from a renderer: the rigid-sphere near field, parallax,
// distance gain, air absorption and the first-order filters that carry them.
// Nothing here allocates: the near-field table is a fixed-size value that
// Build fills off the audio thread; Lookup and the filters run in real time.
#ifndef PAVISTO_RENDER_DISTANCE_H
#define PAVISTO_RENDER_DISTANCE_H

#include <array>
#include <cstddef>

#include "direction_lattice.h"

namespace pavisto::render {

inline constexpr double kSpeedOfSound = 343.0;  // m/s, air at 20 degrees C

// The nearest source distance modelled; closer sources are clamped to it.
inline constexpr double kMinDistance = 0.15;

// |H| of the rigid sphere (radius a, metres) for a point source at `distance`
// metres from its centre (> a) heard at a point of its surface whose
// direction from the centre makes an angle with the source's direction of
// cosine `cosAngle`, at `frequency` Hz; relative to the free-field pressure
// the source makes at the centre. Duda and Martens' series, summed through
// ratios of neighbouring spherical Hankel functions so that no term
// overflows at any order; it stops once the terms have fallen below 1e-12 of
// the sum. At 0 Hz it is the static limit.
double SphereResponse(double radius, double distance, double cosAngle, double frequency);

// The near-field correction of one ear: a first-order shelf whose gain is
// `low` (linear) at 0 Hz and `high` far above `corner` Hz.
struct Shelf {
  float low;
  float high;
  float corner;
};

// Per ear, the ratio of the sphere's response at the source's distance to
// that at the measurement distance (the distance-variation function),
// fitted by a shelf for ear angles 0..180 degrees (angle between the
// source's and the ear's directions from the centre) in steps of 5, and
// distances from `kMinDistance` to infinity in equal steps of radius /
// distance. Build designs every cell (about 40 ms; the last table built in
// the process is kept, and a Build for the same head copies it); Lookup
// blends the four cells around a point bilinearly in low and high gain (dB)
// and log corner: a few dozen operations, an acos and three exp.
class NearField {
 public:
  static constexpr int kAngles = 37;
  static constexpr int kDistances = 33;

  // Head radius 0.05..0.12 m, measurement distance above kMinDistance.
  // Returns false for parameters out of range or when its scratch (200 kB)
  // cannot be allocated; the table is then flat.
  bool Build(double headRadius, double measurementDistance);
  // `cosAngle` -1..1; distances below kMinDistance are taken as kMinDistance.
  Shelf Lookup(double cosAngle, double distance) const;
  double radius() const { return radius_; }

 private:
  struct Cell {
    float lowDb, highDb, logCorner;
  };
  std::array<Cell, static_cast<std::size_t>(kAngles * kDistances)> cells_{};
  double radius_ = 0.0875;
  double nearest_ = 0.0;  // radius / kMinDistance
};

// Fits a shelf to the distance-variation function of one ear: low is its 0 Hz
// limit, high the mean above 4 kHz, and the corner minimises the squared dB
// error over 1/3-octave points from 50 Hz to 16 kHz. Used by NearField::Build
// and by tests.
Shelf FitShelf(double radius, double distance, double measurementDistance, double cosAngle);

// First-order IIR, y = b0 x + b1 x1 - a1 y1, in float with its state.
struct FirstOrder {
  float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
  float x1 = 0.0f, y1 = 0.0f;
  // Coefficients of the shelf by the bilinear transform, its corner
  // prewarped; state kept.
  void SetShelf(const Shelf& shelf, double rate);
  // One-pole low-pass y = (1 - pole) x + pole y1; pole 0 passes everything.
  void SetLowPass(double pole);
  void Clear() { x1 = y1 = 0.0f; }
  // In place over `count` samples.
  void Run(float* x, int count);
  // |H| at `frequency`.
  double Magnitude(double frequency, double rate) const;
};

// a then b over `count` samples in place, in one pass.
void RunCascade(FirstOrder& a, FirstOrder& b, float* x, int count);

// Where an ear (at `ear`, metres, head coordinates) sees a source (at
// `source`): the direction from the head's centre of the point where the ray
// from the ear through the source crosses the measurement sphere (radius
// `measurementDistance` about the centre), since the set's filter for that
// direction is what the ear hears from that line. `pathChange` is the
// ear's path to the source less its path to that point, in metres.
Vector3 ParallaxDirection(const Vector3& source, const Vector3& ear, double measurementDistance,
                          double& pathChange);

// Distance gain models as game audio knows them, each with the distance
// clamped to reference..maximum first.
enum class DistanceModel { kNone = 0, kInverse = 1, kLinear = 2, kExponential = 3 };
// Gain at `distance`: inverse ref / (ref + rolloff (d - ref)); linear
// 1 - rolloff (d - ref) / (max - ref), not below 0; exponential
// (d / ref)^-rolloff.
double DistanceGain(DistanceModel model, double distance, double reference, double maximum,
                    double rolloff);

// Atmospheric absorption in dB per metre at `frequency` Hz, temperature in
// degrees C, relative humidity in percent, pressure 101.325 kPa: the
// standard formula with oxygen and nitrogen relaxation.
double AirAbsorption(double frequency, double temperatureC, double humidityPercent);

// Air absorption for one atmosphere, as two equal one-pole low-passes in
// series (their loss rises as f^2 at first, as the air's does). For a
// source `distance` metres away the poles are set so that the pair loses
// exactly what the air does at the frequency where the air takes 6 dB (or at
// the highest frequency modelled, 16 kHz or 0.4 x rate, if it takes less
// there): below it the pair follows the air within about 1 dB.
class AirFilterDesign {
 public:
  static constexpr int kPoints = 97;  // 1/12 octave from 100 Hz

  // Off the audio thread or on it: 97 evaluations of the formula.
  void Set(double temperatureC, double humidityPercent);
  // The pole of each one-pole (y = (1 - p) x + p y1): a scan of the table,
  // a cosine and a square root.
  double Pole(double distance, double rate) const;

 private:
  std::array<double, kPoints> perMetre_{};  // dB/m at 100 x 2^(k/12) Hz
};

}  // namespace pavisto::render

#endif
