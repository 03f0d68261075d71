#include "direction_lattice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "host/grid.h"

namespace pavisto::render {

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

constexpr std::array<int, kRings + 1> RingOffsets() {
  std::array<int, kRings + 1> offsets{};
  for (int ring = 0; ring < kRings; ++ring) {
    // The hosts' ring rule (host/grid.h): azimuth 0..180 in the ring's step.
    const int step = pavisto_host::AzimuthStep(ring * pavisto_host::kElevationStep - 90);
    const int size = step == 0 ? 1 : 180 / step + 1;
    offsets[static_cast<std::size_t>(ring) + 1] = offsets[static_cast<std::size_t>(ring)] + size;
  }
  return offsets;
}
constexpr std::array<int, kRings + 1> kOffsets = RingOffsets();
static_assert(kOffsets[kRings] == kStoredDirections);

// The smallest azimuth step; every step is it times a power of two.
constexpr int kFinestStep = 3;

// Per ring: its azimuth step, 180 / step (0 at a pole), its first stored
// direction, and kFinestStep / step (a power of two, 0 at a pole).
struct RingLayout {
  int step;
  int half;
  int offset;
  double scale;
};
constexpr std::array<RingLayout, kRings> RingLayouts() {
  std::array<RingLayout, kRings> layouts{};
  for (int ring = 0; ring < kRings; ++ring) {
    const int step = pavisto_host::AzimuthStep(ring * pavisto_host::kElevationStep - 90);
    layouts[static_cast<std::size_t>(ring)] = {step, step == 0 ? 0 : 180 / step,
                                               kOffsets[static_cast<std::size_t>(ring)],
                                               step == 0 ? 0.0 : static_cast<double>(kFinestStep) / step};
  }
  return layouts;
}
constexpr std::array<RingLayout, kRings> kLayouts = RingLayouts();
static_assert([] {
  for (const RingLayout& layout : kLayouts) {
    if (layout.step != 0 && layout.step != kFinestStep && layout.step != 2 * kFinestStep &&
        layout.step != 4 * kFinestStep) {
      return false;
    }
  }
  return true;
}());

// azimuth / step of every ring from one division: `finest` is
// azimuth / kFinestStep, and scaling it by a power of two is exact (and so
// the same double as the division by step) while it stays above the
// subnormals; only an azimuth within 1e-300 or so of 0 divides again.
// direction_lattice.cpp is compiled without contraction, so the product is
// never fused into a later sum.
inline double Place(double azimuth, double finest, const RingLayout& layout) {
  return std::fabs(finest) >= 0x1p-1020 ? finest * layout.scale : azimuth / layout.step;
}

// Point j of a ring (any integer, azimuth j x step) as a stored direction.
// Inline, from the tables: the renderer looks up to four of these per ear
// whenever a source moves.
inline GridPoint RingPoint(int ring, int j, float weight) {
  const RingLayout& layout = kLayouts[static_cast<std::size_t>(ring)];
  const int offset = layout.offset;
  if (layout.step == 0) return {offset, false, weight};
  const int half = layout.half;
  // Wrap j into -half..half (azimuth -180..180). Directions from -180 to
  // 180 need at most one turn and no division.
  const int period = 2 * half;
  if (j >= half && j < half + period) {
    j -= period;
  } else if (j < -half && j >= -half - period) {
    j += period;
  } else if (j < -half || j >= half) {
    j = ((j + half) % period + period) % period - half;
  }
  const bool mirrored = j < 0 && j != -half;
  return {offset + (j < 0 ? -j : j), mirrored, weight};
}

}  // namespace

int RingStep(int ring) { return pavisto_host::AzimuthStep(RingElevation(ring)); }
int RingElevation(int ring) { return ring * pavisto_host::kElevationStep - 90; }
int RingSize(int ring) {
  return kOffsets[static_cast<std::size_t>(ring) + 1] - kOffsets[static_cast<std::size_t>(ring)];
}
int StoredIndex(int ring, int j) { return kOffsets[static_cast<std::size_t>(ring)] + j; }

int Surrounding(double azimuth, double elevation, GridPoint out[4]) {
  const double e = std::clamp((elevation + 90.0) / 6.0, 0.0, 30.0);
  const double finest = azimuth / kFinestStep;
  const int lower = std::min(static_cast<int>(e), kRings - 2);
  const double t = e - lower;
  int count = 0;
  auto ring = [&](int r, double ringWeight) {
    if (ringWeight <= 0.0) return;
    const RingLayout& layout = kLayouts[static_cast<std::size_t>(r)];
    if (layout.step == 0) {
      out[count++] = RingPoint(r, 0, static_cast<float>(ringWeight));
      return;
    }
    const double p = Place(azimuth, finest, layout);
    const double j0 = std::floor(p);
    const double u = p - j0;
    const int j = static_cast<int>(j0);
    if (1.0 - u > 0.0) out[count++] = RingPoint(r, j, static_cast<float>(ringWeight * (1.0 - u)));
    if (u > 0.0) out[count++] = RingPoint(r, j + 1, static_cast<float>(ringWeight * u));
  };
  ring(lower, 1.0 - t);
  ring(lower + 1, t);
  return count;
}

namespace {

// Stored direction i's ring.
int RingOf(int index) {
  int r = 0;
  while (kOffsets[static_cast<std::size_t>(r) + 1] <= index) ++r;
  return r;
}

// A grid point's own direction from its ring and index.
Vector3 PointVector(const GridPoint& point) {
  const int r = RingOf(point.index);
  const double a = static_cast<double>((point.index - kOffsets[static_cast<std::size_t>(r)]) * RingStep(r));
  return DirectionVector(point.mirrored ? -a : a, RingElevation(r));
}

template <class Direction>
GridPoint NearestOf(double azimuth, double elevation, Direction direction) {
  GridPoint points[4];
  const int count = Surrounding(azimuth, elevation, points);
  const Vector3 v = DirectionVector(azimuth, elevation);
  GridPoint best = points[0];
  double bestDot = -2.0;
  for (int i = 0; i < count; ++i) {
    const Vector3 g = direction(points[i]);
    const double dot = v.x * g.x + v.y * g.y + v.z * g.z;
    if (dot > bestDot) {
      bestDot = dot;
      best = points[i];
    }
  }
  best.weight = 1.0f;
  return best;
}

// cos x and sin x by their Taylor series, for |x| <= 0.25 (radians): the
// first term left out is below 2e-16 and 7e-15 there.
inline double CosSmall(double x) {
  const double y = x * x;
  return 1.0 + y * (-1.0 / 2 + y * (1.0 / 24 + y * (-1.0 / 720 + y * (1.0 / 40320 + y * (-1.0 / 3628800)))));
}
inline double SinSmall(double x) {
  const double y = x * x;
  return x * (1.0 + y * (-1.0 / 6 + y * (1.0 / 120 + y * (-1.0 / 5040 + y * (1.0 / 362880)))));
}

// Nearest without the direction's sines and cosines, when it can be sure:
// each candidate's dot product from the angles between the direction and
// the candidate's ring (at most 6 degrees) and azimuth (at most 12), by short
// series, against the ring's own cosine and sine (those of its stored
// direction at azimuth 0). These and the dot products of the exact lookup
// are both within 1e-13 of the true ones, so a candidate ahead of all
// others by more than 1e-9 is the one the exact lookup picks. Returns false,
// `best` unset, when none is that far ahead (a direction within about 1e-9
// radians of halfway between two candidates): the exact lookup decides.
// For azimuth in -180..180 and elevation in -90..90.
bool QuickNearest(double azimuth, double elevation, const Vector3* stored, GridPoint& best) {
  constexpr double kMargin = 1e-9;
  const double e = std::clamp((elevation + 90.0) / 6.0, 0.0, 30.0);
  const int lower = std::min(static_cast<int>(e), kRings - 2);
  const double t = e - lower;
  const double finest = azimuth / kFinestStep;
  // The direction's elevation from the lower ring's.
  const Vector3& ring0 = stored[2 * kLayouts[static_cast<std::size_t>(lower)].offset];
  const double rise = (elevation - RingElevation(lower)) * kRadians;
  const double cosRise = CosSmall(rise), sinRise = SinSmall(rise);
  const double cosE = ring0.x * cosRise - ring0.z * sinRise;
  const double sinE = ring0.z * cosRise + ring0.x * sinRise;
  GridPoint points[4];
  double dots[4];
  int count = 0;
  const auto onRing = [&](int r, double ringWeight) {
    if (ringWeight <= 0.0) return;
    const RingLayout& ring = kLayouts[static_cast<std::size_t>(r)];
    const Vector3& g = stored[2 * ring.offset];
    if (ring.step == 0) {
      points[count] = {ring.offset, false, 1.0f};
      dots[count++] = cosE * g.x + sinE * g.z;
      return;
    }
    const double p = Place(azimuth, finest, ring);
    const double j0 = std::floor(p);
    const double u = p - j0;
    const int j = static_cast<int>(j0);
    for (int k = 0; k < 2; ++k) {
      if (k == 0 ? !(1.0 - u > 0.0) : !(u > 0.0)) continue;
      points[count] = RingPoint(r, j + k, 1.0f);
      const double apart = (azimuth - static_cast<double>((j + k) * ring.step)) * kRadians;
      dots[count++] = cosE * g.x * CosSmall(apart) + sinE * g.z;
    }
  };
  onRing(lower, 1.0 - t);
  onRing(lower + 1, t);
  int first = 0;
  for (int i = 1; i < count; ++i) {
    if (dots[i] > dots[first]) first = i;
  }
  for (int i = 0; i < count; ++i) {
    if (i != first && !(dots[first] - dots[i] > kMargin)) return false;
  }
  best = points[first];
  return true;
}

}  // namespace

GridPoint Nearest(double azimuth, double elevation) { return NearestOf(azimuth, elevation, PointVector); }

GridPoint Nearest(double azimuth, double elevation, const Vector3* stored) {
  // NearestOf over Surrounding's points, without building them: the same
  // points in the same order (those of zero weight left out), each compared
  // as it is found, with no weights, calls or divisions but the one per ring
  // that places the azimuth. The same point comes out. Most directions are
  // decided without the direction's sines and cosines.
  if (azimuth >= -180.0 && azimuth <= 180.0 && elevation >= -90.0 && elevation <= 90.0) {
    GridPoint quick;
    if (QuickNearest(azimuth, elevation, stored, quick)) return quick;
  }
  const Vector3 v = DirectionVector(azimuth, elevation);
  const double finest = azimuth / kFinestStep;
  GridPoint best{0, false, 1.0f};
  bool any = false;
  double bestDot = -2.0;
  const auto consider = [&](int index, bool mirrored) {
    const Vector3& g = stored[2 * index + (mirrored ? 1 : 0)];
    const double dot = v.x * g.x + v.y * g.y + v.z * g.z;
    if (!any) {
      best.index = index;
      best.mirrored = mirrored;
      any = true;
    }
    if (dot > bestDot) {
      bestDot = dot;
      best.index = index;
      best.mirrored = mirrored;
    }
  };
  const auto point = [&](int r, int j) {
    const GridPoint p = RingPoint(r, j, 0.0f);
    consider(p.index, p.mirrored);
  };
  const auto onRing = [&](int r, double ringWeight) {
    if (ringWeight <= 0.0) return;
    const RingLayout& ring = kLayouts[static_cast<std::size_t>(r)];
    if (ring.step == 0) {
      consider(ring.offset, false);
      return;
    }
    const double p = Place(azimuth, finest, ring);
    const double j0 = std::floor(p);
    const double u = p - j0;
    const int j = static_cast<int>(j0);
    if (1.0 - u > 0.0) point(r, j);
    if (u > 0.0) point(r, j + 1);
  };
  const double e = std::clamp((elevation + 90.0) / 6.0, 0.0, 30.0);
  const int lower = std::min(static_cast<int>(e), kRings - 2);
  const double t = e - lower;
  onRing(lower, 1.0 - t);
  onRing(lower + 1, t);
  return best;
}

const Vector3* StoredVectors() {
  static const std::array<Vector3, 2 * kStoredDirections> vectors = [] {
    std::array<Vector3, 2 * kStoredDirections> v{};
    for (int i = 0; i < kStoredDirections; ++i) {
      for (const bool mirrored : {false, true}) {
        v[static_cast<std::size_t>(2 * i + (mirrored ? 1 : 0))] = PointVector(GridPoint{i, mirrored, 1.0f});
      }
    }
    return v;
  }();
  return vectors.data();
}

namespace {

// fmod(x, 360), which is x itself within a turn: the call only for the rest.
double WithinTurn(double x) { return x > -360.0 && x < 360.0 ? x : std::fmod(x, 360.0); }

}  // namespace

Vector3 DirectionVector(double azimuthDegrees, double elevationDegrees) {
  // Reduce first so that huge angles keep their precision.
  const double a = WithinTurn(azimuthDegrees) * kRadians;
  const double e = WithinTurn(elevationDegrees) * kRadians;
  return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

Orientation HeadOrientation(double yawDegrees, double pitchDegrees, double rollDegrees) {
  // Columns are the head's ahead, right and up axes in world coordinates:
  // yaw about up (towards the right), then pitch about the right axis (nose
  // up), then roll about the ahead axis (right ear down).
  const double cy = std::cos(WithinTurn(yawDegrees) * kRadians);
  const double sy = std::sin(WithinTurn(yawDegrees) * kRadians);
  const double cp = std::cos(WithinTurn(pitchDegrees) * kRadians);
  const double sp = std::sin(WithinTurn(pitchDegrees) * kRadians);
  const double cr = std::cos(WithinTurn(rollDegrees) * kRadians);
  const double sr = std::sin(WithinTurn(rollDegrees) * kRadians);
  const double yaw[3][3] = {{cy, -sy, 0}, {sy, cy, 0}, {0, 0, 1}};
  // Nose up: ahead tilts towards up.
  const double pitch[3][3] = {{cp, 0, -sp}, {0, 1, 0}, {sp, 0, cp}};
  // Right ear down: right tilts towards -up.
  const double roll[3][3] = {{1, 0, 0}, {0, cr, sr}, {0, -sr, cr}};
  double yp[3][3];
  Orientation o{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      yp[i][j] = 0;
      for (int k = 0; k < 3; ++k) yp[i][j] += yaw[i][k] * pitch[k][j];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) o.m[i][j] += yp[i][k] * roll[k][j];
    }
  }
  return o;
}

void Relative(const Orientation& head, const Vector3& world, double& azimuth, double& elevation) {
  // Head coordinates: the transpose of the head's axes applied to the vector.
  const double x = head.m[0][0] * world.x + head.m[1][0] * world.y + head.m[2][0] * world.z;
  const double y = head.m[0][1] * world.x + head.m[1][1] * world.y + head.m[2][1] * world.z;
  const double z = head.m[0][2] * world.x + head.m[1][2] * world.y + head.m[2][2] * world.z;
  elevation = std::atan2(z, std::sqrt(x * x + y * y)) / kRadians;
  azimuth = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x) / kRadians;
}

}  // namespace pavisto::render
