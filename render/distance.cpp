#include "distance.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <new>
#include <numbers>

namespace pavisto::render {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = std::numbers::pi;
constexpr double kTolerance = 1e-12;
constexpr int kMaxOrder = 512;
// Terms kept per (distance, frequency) while a table is built: enough for
// radius / distance up to 0.8 and 16 kHz on a head of 0.12 m.
constexpr int kTableOrder = 256;
// The fit's frequencies: 1/3 octave from 50 Hz to 16 kHz (50 x 2^(k/3)).
constexpr int kFitPoints = 26;
// Corners tried first: 1/2 octave from 100 Hz to 20 kHz; the best of them is
// then refined by golden-section search between its neighbours.
constexpr int kCorners = 16;
constexpr int kRefinements = 16;

double FitFrequency(int k) { return 50.0 * std::exp2(k / 3.0); }
double Db(double linear) { return 20.0 * std::log10(linear); }

// The sphere's 0 Hz limit: sum of (2m+1)/(m+1) P_m(cos) rho^-m.
double StaticResponse(double rho, double cosAngle) {
  double sum = 0.0, previous = 1.0, legendre = 1.0, power = 1.0;
  for (int m = 0; m < kMaxOrder; ++m) {
    if (m == 1) {
      previous = 1.0;
      legendre = cosAngle;
    } else if (m > 1) {
      const double next = ((2.0 * m - 1.0) * cosAngle * legendre - (m - 1.0) * previous) / m;
      previous = legendre;
      legendre = next;
    }
    const double term = (2.0 * m + 1.0) / (m + 1.0) * legendre * power;
    sum += term;
    if (m > 2 && std::fabs(term) < kTolerance * std::fabs(sum) && power < kTolerance) break;
    power /= rho;
  }
  return std::fabs(sum);
}

// The series' coefficients without the Legendre factor, c_m =
// (2m+1) h_m(mu rho) / h'_m(mu) / (h_0(mu rho) / h_0(mu)), through the
// ratios R_m(x) = h_m(x) / h_{m-1}(x): R_1 = 1/x - i, R_{m+1} = (2m+1)/x -
// 1/R_m, and h'_m / h_m = m/x - R_{m+1}. Returns the number written.
int SeriesCoefficients(double rho, double mu, Complex* out, int capacity) {
  const double x = mu * rho;
  Complex rxCur(1.0, 0.0), rmuCur(1.0, 0.0);
  Complex rxNext(1.0 / x, -1.0), rmuNext(1.0 / mu, -1.0);
  Complex product(1.0, 0.0);
  int count = 0;
  for (int m = 0; m < capacity; ++m) {
    if (m > 0) product *= rxCur / rmuCur;
    const Complex term = (2.0 * m + 1.0) * product / (static_cast<double>(m) / mu - rmuNext);
    out[count++] = term;
    if (m > mu + 4.0 && std::abs(term) < kTolerance * std::abs(out[0])) break;
    rxCur = rxNext;
    rmuCur = rmuNext;
    rxNext = (2.0 * (m + 1) + 1.0) / x - 1.0 / rxCur;
    rmuNext = (2.0 * (m + 1) + 1.0) / mu - 1.0 / rmuCur;
  }
  return count;
}

double SumSeries(const Complex* c, int count, double cosAngle, double mu) {
  Complex sum(0.0, 0.0);
  double previous = 1.0, legendre = 1.0;
  for (int m = 0; m < count; ++m) {
    if (m == 1) {
      previous = 1.0;
      legendre = cosAngle;
    } else if (m > 1) {
      const double next = ((2.0 * m - 1.0) * cosAngle * legendre - (m - 1.0) * previous) / m;
      previous = legendre;
      legendre = next;
    }
    sum += c[m] * legendre;
  }
  return std::abs(sum) / mu;
}

double Mu(double radius, double frequency) { return 2.0 * kPi * frequency * radius / kSpeedOfSound; }

// The shelf's analogue magnitude in dB at `frequency`.
double ShelfDb(double lowSq, double highSq, double corner, double frequency) {
  const double w2 = (frequency / corner) * (frequency / corner);
  return 10.0 * std::log10((lowSq + highSq * w2) / (1.0 + w2));
}

// The shelf through the 0 Hz ratio `lowDb` whose high gain is the mean of
// the target above 4 kHz and whose corner minimises the squared dB error.
Shelf Fit(double lowDb, const double* targetDb) {
  double high = 0.0;
  int highCount = 0;
  for (int k = 0; k < kFitPoints; ++k) {
    if (FitFrequency(k) >= 4000.0) {
      high += targetDb[k];
      ++highCount;
    }
  }
  high /= highCount;
  const double lowSq = std::pow(10.0, lowDb / 10.0), highSq = std::pow(10.0, high / 10.0);
  auto error = [&](double logCorner) {
    const double corner = std::exp(logCorner);
    double sum = 0.0;
    for (int k = 0; k < kFitPoints; ++k) {
      const double e = ShelfDb(lowSq, highSq, corner, FitFrequency(k)) - targetDb[k];
      sum += e * e;
    }
    return sum;
  };
  const double first = std::log(100.0), step = 0.5 * std::log(2.0);
  int best = 0;
  double bestError = INFINITY;
  for (int c = 0; c < kCorners; ++c) {
    const double e = error(first + c * step);
    if (e < bestError) {
      bestError = e;
      best = c;
    }
  }
  double lo = first + std::max(best - 1, 0) * step, hi = first + std::min(best + 1, kCorners - 1) * step;
  const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
  double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
  double e1 = error(x1), e2 = error(x2);
  for (int i = 0; i < kRefinements; ++i) {
    if (e1 < e2) {
      hi = x2;
      x2 = x1;
      e2 = e1;
      x1 = hi - golden * (hi - lo);
      e1 = error(x1);
    } else {
      lo = x1;
      x1 = x2;
      e1 = e2;
      x2 = lo + golden * (hi - lo);
      e2 = error(x2);
    }
  }
  const double bestCorner = std::exp(0.5 * (lo + hi));
  return {static_cast<float>(std::pow(10.0, lowDb / 20.0)), static_cast<float>(std::pow(10.0, high / 20.0)),
          static_cast<float>(bestCorner)};
}

// The farthest distance of the table, as radius / distance = 0, stands for a
// plane wave; the series is summed at this many radii instead.
constexpr double kFarRho = 1e4;

}  // namespace

double SphereResponse(double radius, double distance, double cosAngle, double frequency) {
  const double rho = distance / radius;
  cosAngle = std::clamp(cosAngle, -1.0, 1.0);
  if (!(frequency > 0.0)) return StaticResponse(rho, cosAngle);
  Complex c[kMaxOrder];
  const double mu = Mu(radius, frequency);
  const int count = SeriesCoefficients(rho, mu, c, kMaxOrder);
  return SumSeries(c, count, cosAngle, mu);
}

Shelf FitShelf(double radius, double distance, double measurementDistance, double cosAngle) {
  double target[kFitPoints];
  for (int k = 0; k < kFitPoints; ++k) {
    const double f = FitFrequency(k);
    target[k] = Db(SphereResponse(radius, distance, cosAngle, f) /
                   SphereResponse(radius, measurementDistance, cosAngle, f));
  }
  const double low =
      Db(SphereResponse(radius, distance, cosAngle, 0.0) / SphereResponse(radius, measurementDistance, cosAngle, 0.0));
  return Fit(low, target);
}

bool NearField::Build(double headRadius, double measurementDistance) {
  cells_.fill(Cell{0.0f, 0.0f, std::log(1000.0f)});
  if (!(headRadius >= 0.05 && headRadius <= 0.12) || !(measurementDistance > kMinDistance) ||
      !std::isfinite(measurementDistance)) {
    return false;
  }
  radius_ = headRadius;
  nearest_ = headRadius / kMinDistance;
  // Hosts create renderers for the same head again and again (a new set,
  // rate or block size): the last table built is kept and copied.
  static std::mutex lastLock;
  static NearField last;
  static double lastMeasured = 0.0;
  {
    const std::lock_guard<std::mutex> hold(lastLock);
    if (last.radius_ == headRadius && lastMeasured == measurementDistance) {
      cells_ = last.cells_;
      return true;
    }
  }
  // The coefficients depend on distance and frequency only; the angle
  // enters through the Legendre polynomials, so each (distance, frequency)
  // is summed once for all angles.
  auto* coefficients = new (std::nothrow) Complex[static_cast<std::size_t>(kFitPoints) * kTableOrder];
  if (coefficients == nullptr) return false;
  int counts[kFitPoints];
  double reference[kAngles][kFitPoints];
  double referenceStatic[kAngles];
  auto sums = [&](double rho, double (*out)[kFitPoints], double* outStatic) {
    for (int k = 0; k < kFitPoints; ++k) {
      counts[k] = SeriesCoefficients(rho, Mu(headRadius, FitFrequency(k)), coefficients + k * kTableOrder, kTableOrder);
    }
    for (int a = 0; a < kAngles; ++a) {
      const double cosAngle = std::cos(a * 5.0 * kPi / 180.0);
      for (int k = 0; k < kFitPoints; ++k) {
        out[a][k] = SumSeries(coefficients + k * kTableOrder, counts[k], cosAngle, Mu(headRadius, FitFrequency(k)));
      }
      outStatic[a] = StaticResponse(rho, cosAngle);
    }
  };
  sums(measurementDistance / headRadius, reference, referenceStatic);
  double at[kAngles][kFitPoints];
  double atStatic[kAngles];
  for (int d = 0; d < kDistances; ++d) {
    const double u = nearest_ * d / (kDistances - 1);
    sums(d == 0 ? kFarRho : 1.0 / u, at, atStatic);
    for (int a = 0; a < kAngles; ++a) {
      double target[kFitPoints];
      for (int k = 0; k < kFitPoints; ++k) target[k] = Db(at[a][k] / reference[a][k]);
      const Shelf s = Fit(Db(atStatic[a] / referenceStatic[a]), target);
      cells_[static_cast<std::size_t>(a * kDistances + d)] = {
          static_cast<float>(Db(s.low)), static_cast<float>(Db(s.high)), std::log(s.corner)};
    }
  }
  delete[] coefficients;
  const std::lock_guard<std::mutex> hold(lastLock);
  last = *this;
  lastMeasured = measurementDistance;
  return true;
}

Shelf NearField::Lookup(double cosAngle, double distance) const {
  const double angle = std::acos(std::clamp(cosAngle, -1.0, 1.0)) * 180.0 / kPi / 5.0;
  const double u = nearest_ > 0.0 ? std::min(radius_ / std::max(distance, kMinDistance), nearest_) / nearest_ *
                                        (kDistances - 1)
                                  : 0.0;
  const int a0 = std::min(static_cast<int>(angle), kAngles - 2);
  const int d0 = std::min(static_cast<int>(u), kDistances - 2);
  const double ta = angle - a0, td = u - d0;
  double low = 0.0, high = 0.0, corner = 0.0;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double w = (i == 0 ? 1.0 - ta : ta) * (j == 0 ? 1.0 - td : td);
      const Cell& c = cells_[static_cast<std::size_t>((a0 + i) * kDistances + d0 + j)];
      low += w * c.lowDb;
      high += w * c.highDb;
      corner += w * c.logCorner;
    }
  }
  return {static_cast<float>(std::pow(10.0, low / 20.0)), static_cast<float>(std::pow(10.0, high / 20.0)),
          static_cast<float>(std::exp(corner))};
}

void FirstOrder::SetShelf(const Shelf& shelf, double rate) {
  const double omega = std::tan(kPi * std::min(static_cast<double>(shelf.corner), 0.45 * rate) / rate);
  const double norm = 1.0 / (1.0 + omega);
  b0 = static_cast<float>((shelf.high + shelf.low * omega) * norm);
  b1 = static_cast<float>((shelf.low * omega - shelf.high) * norm);
  a1 = static_cast<float>((omega - 1.0) * norm);
}

void FirstOrder::SetLowPass(double pole) {
  b0 = static_cast<float>(1.0 - pole);
  b1 = 0.0f;
  a1 = static_cast<float>(-pole);
}

void FirstOrder::Run(float* x, int count) {
  float px = x1, py = y1;
  for (int i = 0; i < count; ++i) {
    const float in = x[i];
    const float out = b0 * in + b1 * px - a1 * py;
    px = in;
    py = out;
    x[i] = out;
  }
  x1 = px;
  y1 = py;
}

void RunCascade(FirstOrder& a, FirstOrder& b, float* x, int count) {
  float ax = a.x1, ay = a.y1, bx = b.x1, by = b.y1;
  for (int i = 0; i < count; ++i) {
    const float in = x[i];
    const float mid = a.b0 * in + a.b1 * ax - a.a1 * ay;
    const float out = b.b0 * mid + b.b1 * bx - b.a1 * by;
    ax = in;
    ay = mid;
    bx = mid;
    by = out;
    x[i] = out;
  }
  a.x1 = ax;
  a.y1 = ay;
  b.x1 = bx;
  b.y1 = by;
}

double FirstOrder::Magnitude(double frequency, double rate) const {
  const Complex z = std::polar(1.0, -2.0 * kPi * frequency / rate);  // z^-1
  return std::abs((static_cast<double>(b0) + static_cast<double>(b1) * z) / (1.0 + static_cast<double>(a1) * z));
}

Vector3 ParallaxDirection(const Vector3& source, const Vector3& ear, double measurementDistance,
                          double& pathChange) {
  const Vector3 d{source.x - ear.x, source.y - ear.y, source.z - ear.z};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const Vector3 u{d.x / length, d.y / length, d.z / length};
  const double b = ear.x * u.x + ear.y * u.y + ear.z * u.z;
  const double e2 = ear.x * ear.x + ear.y * ear.y + ear.z * ear.z;
  const double t = -b + std::sqrt(b * b - e2 + measurementDistance * measurementDistance);
  pathChange = length - t;
  const Vector3 q{ear.x + t * u.x, ear.y + t * u.y, ear.z + t * u.z};
  const double r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  return {q.x / r, q.y / r, q.z / r};
}

double DistanceGain(DistanceModel model, double distance, double reference, double maximum, double rolloff) {
  const double d = std::clamp(distance, reference, std::max(reference, maximum));
  switch (model) {
    case DistanceModel::kInverse:
      return reference / (reference + rolloff * (d - reference));
    case DistanceModel::kLinear:
      return maximum > reference ? std::max(0.0, 1.0 - rolloff * (d - reference) / (maximum - reference)) : 1.0;
    case DistanceModel::kExponential:
      return std::pow(d / reference, -rolloff);
    case DistanceModel::kNone:
      break;
  }
  return 1.0;
}

double AirAbsorption(double frequency, double temperatureC, double humidityPercent) {
  const double t = temperatureC + 273.15;
  const double t0 = 293.15;  // reference temperature
  const double t01 = 273.16;  // triple point of water
  const double saturation = std::pow(10.0, -6.8346 * std::pow(t01 / t, 1.261) + 4.6151);
  const double h = humidityPercent * saturation;  // molar concentration of water vapour, %
  const double fro = 24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h);
  const double frn = std::pow(t / t0, -0.5) * (9.0 + 280.0 * h * std::exp(-4.170 * (std::pow(t / t0, -1.0 / 3.0) - 1.0)));
  const double f2 = frequency * frequency;
  return 8.686 * f2 *
         (1.84e-11 * std::sqrt(t / t0) +
          std::pow(t / t0, -2.5) * (0.01275 * std::exp(-2239.1 / t) / (fro + f2 / fro) +
                                    0.1068 * std::exp(-3352.0 / t) / (frn + f2 / frn)));
}

void AirFilterDesign::Set(double temperatureC, double humidityPercent) {
  for (int k = 0; k < kPoints; ++k) {
    perMetre_[static_cast<std::size_t>(k)] = AirAbsorption(100.0 * std::exp2(k / 12.0), temperatureC, humidityPercent);
  }
}

double AirFilterDesign::Pole(double distance, double rate) const {
  constexpr double kMatchDb = 6.0;
  const double top = std::min(16000.0, 0.4 * rate);
  // The match point: the first table frequency where the air takes 6 dB,
  // interpolated in log frequency, or the top.
  double frequency = top, loss = 0.0;
  for (int k = 0; k < kPoints; ++k) {
    const double f = 100.0 * std::exp2(k / 12.0);
    const double l = perMetre_[static_cast<std::size_t>(k)] * distance;
    if (f >= top) {
      loss = k == 0 ? l : perMetre_[static_cast<std::size_t>(k - 1)] * distance +
                              (l - perMetre_[static_cast<std::size_t>(k - 1)] * distance) *
                                  std::log2(top / (f / std::exp2(1.0 / 12.0))) * 12.0;
      break;
    }
    if (l >= kMatchDb) {
      const double lp = k == 0 ? 0.0 : perMetre_[static_cast<std::size_t>(k - 1)] * distance;
      const double t = k == 0 ? 1.0 : (kMatchDb - lp) / (l - lp);
      frequency = f * std::exp2((t - 1.0) / 12.0);
      loss = kMatchDb;
      break;
    }
  }
  if (!(loss > 1e-9)) return 0.0;
  // Each pole takes half the loss: |H|^2 = g2 = (1 - p)^2 / (1 - 2 p cos w +
  // p^2), a quadratic in p with the root inside the unit circle.
  const double g2 = std::pow(10.0, -loss / 20.0);
  const double b = (1.0 - g2 * std::cos(2.0 * kPi * frequency / rate)) / (1.0 - g2);
  return b - std::sqrt(b * b - 1.0);
}

}  // namespace pavisto::render
