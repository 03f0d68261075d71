// A listener's own SOFA file made into a set block, on the importer's stages:
// read (any_sofa), equalise (equalisation), interpolate on the file's rings
// (sphere), design, fit the ITD and write the block (block, itd), and check
// against the measurement (fidelity).
//
// The grid is a half sphere served by ear exchange, so the head must be
// mirror-symmetric: each ear's spectrum of a direction is the dB mean of the
// left ear at it and the right ear at its mirror image. Grid directions far
// from every measurement take the built-in set's spectrum there, plus the
// difference between this head and the built-in one at the nearest measured
// direction of the same azimuth towards the horizontal plane (the seam),
// tapered towards its mean over all seams at the pole. Differences between
// two heads are taken on 1/3-octave smoothed spectra.
#include "user_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "any_sofa.h"
#include "block.h"
#include "equalisation.h"
#include "fidelity.h"
#include "itd.h"
#include "parallel.h"
#include "sh_fit.h"
#include "spectra.h"
#include "sphere.h"
#include "pavisto.h"
#include "storage/direction_grid.h"

namespace importer {

namespace {

constexpr double kTargetPeakDb = 1.5;         // largest 128-point bin after the gain, as the built-in sets
constexpr std::size_t kReportLowBin = 3;      // 258 Hz
constexpr std::size_t kReportHighBin = 185;   // 15.9 kHz
constexpr float kLargestItd = PAVISTO_LARGEST_LOADED_ITD;  // samples: the largest ITD a loaded block may hold
// A fitted ITD at (90, 0) below this many samples (0.11 ms, where heads give
// 0.6 to 0.8 ms) means the responses lost their delays (made minimum phase
// or aligned): the built-in sets' ITD is used instead.
constexpr double kSmallestLateralItd = 5.0;

double Wrap360(double azimuth) {
  double a = WrapAzimuth(azimuth);
  if (a >= 360.0 - 1e-9) a -= 360.0;
  return std::round(a * 100.0) / 100.0;
}

// The right ear's responses as left ears of the mirror image: the right ear
// at azimuth a is the left ear at -a of a mirror-symmetric head.
SofaFile MirroredRight(const SofaFile& f) {
  SofaFile m;
  m.path = f.path;
  m.length = f.length;
  m.ears = f.ears;
  m.left = f.right;
  m.elevation = f.elevation;
  for (double a : f.azimuth) m.azimuth.push_back(Wrap360(360.0 - a));
  return m;
}

// Both ears as left ears: for the diffuse field and the ITD fit, which then
// averages the delays of a direction and of its mirror image.
SofaFile BothEars(const SofaFile& f, const SofaFile& mirrored) {
  SofaFile b;
  b.path = f.path;
  b.length = f.length;
  b.ears = f.ears;
  b.left = f.left;
  b.left.insert(b.left.end(), mirrored.left.begin(), mirrored.left.end());
  b.azimuth = f.azimuth;
  b.azimuth.insert(b.azimuth.end(), mirrored.azimuth.begin(), mirrored.azimuth.end());
  b.elevation = f.elevation;
  b.elevation.insert(b.elevation.end(), mirrored.elevation.begin(), mirrored.elevation.end());
  return b;
}

struct Unit {
  double x, y, z;
};
Unit UnitOf(double azimuth, double elevation) {
  const double a = Radians(azimuth), e = Radians(elevation);
  return {Cos(e) * Cos(a), Cos(e) * Sin(a), Sin(e)};
}
std::vector<Unit> UnitsOf(const SofaFile& f) {
  std::vector<Unit> u;
  for (std::size_t m = 0; m < f.azimuth.size(); ++m) u.push_back(UnitOf(f.azimuth[m], f.elevation[m]));
  return u;
}
double NearestDegrees(const std::vector<Unit>& points, const Unit& p, std::size_t skip = SIZE_MAX) {
  double best = -2.0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i != skip) best = std::max(best, points[i].x * p.x + points[i].y * p.y + points[i].z * p.z);
  }
  return std::acos(std::clamp(best, -1.0, 1.0)) * 180.0 / kPi;
}

// The largest angle between the bearings, seen from p on the sphere, of the
// measurements within kNeighbourhoodDegrees of it (360 with fewer than two):
// small when measurements lie on all sides of p.
constexpr double kNeighbourhoodDegrees = 1.2 * kSparseDegrees;
double LargestGapDegrees(const std::vector<Unit>& points, const Unit& p) {
  // East and north at p (x and y at the poles).
  const double rho = std::sqrt(p.x * p.x + p.y * p.y);
  Unit east{-p.y, p.x, 0.0}, north{0.0, 0.0, 1.0};
  if (rho < 1e-9) {
    east = {0.0, 1.0, 0.0};
    north = {-1.0, 0.0, 0.0};
  } else {
    east = {-p.y / rho, p.x / rho, 0.0};
    north = {-p.z * p.x / rho, -p.z * p.y / rho, rho};
  }
  const double limit = std::cos(kNeighbourhoodDegrees * kPi / 180.0);
  std::vector<double> bearings;
  for (const Unit& q : points) {
    const double c = q.x * p.x + q.y * p.y + q.z * p.z;
    if (c < limit || c > 1.0 - 1e-12) continue;
    bearings.push_back(std::atan2(q.x * north.x + q.y * north.y + q.z * north.z, q.x * east.x + q.y * east.y) * 180.0 / kPi);
  }
  if (bearings.size() < 2) return 360.0;
  std::sort(bearings.begin(), bearings.end());
  double gap = bearings.front() + 360.0 - bearings.back();
  for (std::size_t i = 1; i < bearings.size(); ++i) gap = std::max(gap, bearings[i] - bearings[i - 1]);
  return gap;
}

double RmsDb(const Spectrum& a, const Spectrum& b) {
  double s = 0.0;
  for (std::size_t k = kReportLowBin; k <= kReportHighBin; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s / static_cast<double>(kReportHighBin - kReportLowBin + 1));
}

Spectrum Average(const Spectrum& a, const Spectrum& b) {
  Spectrum out{};
  for (std::size_t k = 0; k < kBins; ++k) out[k] = 0.5 * (a[k] + b[k]);
  return out;
}

// A dB spectrum smoothed in power over 1/3 octave: differences between two
// heads are taken on these, so that a notch of one does not become a peak.
Spectrum SmoothedDb(const Spectrum& db) {
  Spectrum power{};
  for (std::size_t k = 0; k < kBins; ++k) power[k] = 2.0 * db[k];
  DbToAmplitudeMany(power.data(), kBins);
  power = SmoothOctave(power, 3.0);
  Spectrum out{};
  for (std::size_t k = 0; k < kBins; ++k) out[k] = power[k] + kFloorPower;
  PowerToDbMany(out.data(), kBins);
  return out;
}

// The built-in set's left-ear spectrum of a grid direction (azimuth 0..360).
Spectrum BuiltIn(std::int32_t set, std::int32_t azimuth, std::int32_t elevation) {
  const bool right = azimuth > 180;
  const std::int32_t a = right ? 360 - azimuth : azimuth;
  const std::int32_t record = static_cast<std::int32_t>(pavisto::RecordIndexOf(a, elevation)) + (right ? 1 : 0);
  const pavisto::HrirRecord& r = pavisto::HrirRecordOf(set, record);
  std::vector<double> x(kHrirLength);
  for (std::size_t n = 0; n < kHrirLength; ++n) x[n] = r.samples[n] / 16384.0;
  return MagnitudeDb(x);
}

std::vector<std::pair<std::int32_t, std::int32_t>> FullCircleGrid();

// The built-in sets' set-1 relation at a grid direction: set 1 minus set 0,
// smoothed. The same for every import, so it is made once.
const Spectrum& BuiltInRelation(double azimuth, double elevation) {
  static const std::map<std::int32_t, Spectrum> relations = [] {
    const std::vector<std::pair<std::int32_t, std::int32_t>> grid = FullCircleGrid();
    std::vector<Spectrum> relation(grid.size());
    ParallelFor(grid.size(), [&](std::size_t i) {
      const auto [a, e] = grid[i];
      const Spectrum b1 = SmoothedDb(BuiltIn(1, a, e)), b0 = SmoothedDb(BuiltIn(0, a, e));
      for (std::size_t k = 0; k < kBins; ++k) relation[i][k] = b1[k] - b0[k];
    });
    std::map<std::int32_t, Spectrum> out;
    for (std::size_t i = 0; i < grid.size(); ++i) out[(grid[i].second + 90) * 360 + grid[i].first] = relation[i];
    return out;
  }();
  const auto a = static_cast<std::int32_t>(std::lround(WrapAzimuth(azimuth))) % 360;
  const auto e = static_cast<std::int32_t>(std::lround(elevation));
  return relations.at((e + 90) * 360 + a);
}

// Every direction of the grid on the full circle of azimuths (0..359,
// positive to the right), each with one left-ear spectrum.
struct GridHead {
  struct Entry {
    std::int32_t azimuth = 0, elevation = 0;
    bool measured = false;
    double nearest = 0.0;  // degrees to the nearest measurement, either ear's view
    double gap = 0.0;      // the largest gap between bearings of the measurements around it
    bool fitted = false;   // from the spherical-harmonic fit: too far from every measurement to interpolate
    double seam = 0.0;  // elevation of the seam, for synthesised directions
    Spectrum spectrum{};
  };
  std::vector<Entry> entries;
  std::map<std::int32_t, std::size_t> index;
  double threshold = 0.0;   // coverage, degrees
  double medianSpacing = 0.0;
  std::size_t bridged = 0;  // unmeasured directions with no seam: interpolated across the gap
  int fitOrder = -1;        // of the spherical-harmonic fit, where one was needed
  std::size_t fitDirections = 0;  // the number of directions its order is chosen for
  double asymmetryRms = 0.0, asymmetryWorst = 0.0;
  std::int32_t worstAzimuth = 0, worstElevation = 0;
  std::size_t asymmetryDirections = 0;

  static std::int32_t Key(std::int32_t azimuth, std::int32_t elevation) { return (elevation + 90) * 360 + azimuth; }
  const Entry* Find(double azimuth, double elevation) const {
    const auto a = static_cast<std::int32_t>(std::lround(WrapAzimuth(azimuth))) % 360;
    const auto it = index.find(Key(a, static_cast<std::int32_t>(std::lround(elevation))));
    return it == index.end() ? nullptr : &entries[it->second];
  }
  Spectrum At(double azimuth, double elevation) const { return Find(azimuth, elevation)->spectrum; }
};

std::vector<std::pair<std::int32_t, std::int32_t>> FullCircleGrid() {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const Direction& d : GridDirections()) {
    out.emplace_back(d.azimuth, d.elevation);
    if (!OnMedianPlane(d)) out.emplace_back(360 - d.azimuth, d.elevation);
  }
  return out;
}

// The measured head on the grid: both ears' views, symmetrised, and the
// regions without measurements filled from the built-in set `set`.
GridHead BuildGridHead(const SofaFile& file, const SofaFile& mirrored, const Equalisation& eq, std::int32_t set) {
  GridHead head;
  const Equalised left = Equalise(file, eq);
  const Equalised right = Equalise(mirrored, eq);
  const std::vector<Unit> leftUnits = UnitsOf(file), rightUnits = UnitsOf(mirrored);

  std::vector<double> spacing;
  for (std::size_t m = 0; m < leftUnits.size(); ++m) spacing.push_back(NearestDegrees(leftUnits, leftUnits[m], m));
  std::nth_element(spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t>(spacing.size() / 2), spacing.end());
  head.medianSpacing = spacing[spacing.size() / 2];
  head.threshold = kSparseDegrees;

  // Both ears' views together, and the elevations they reach: a direction
  // beyond them has no data at all on its side of the horizontal plane.
  std::vector<Unit> allUnits = leftUnits;
  allUnits.insert(allUnits.end(), rightUnits.begin(), rightUnits.end());
  double lowest = 90.0, highest = -90.0;
  for (double e : file.elevation) {
    lowest = std::min(lowest, e);
    highest = std::max(highest, e);
  }

  bool anyFitted = false;
  for (const auto& [a, e] : FullCircleGrid()) {
    GridHead::Entry entry;
    entry.azimuth = a;
    entry.elevation = e;
    const Unit u = UnitOf(a, e);
    const double toLeft = NearestDegrees(leftUnits, u), toRight = NearestDegrees(rightUnits, u);
    entry.nearest = std::min(toLeft, toRight);
    entry.gap = LargestGapDegrees(allUnits, u);
    const bool near = entry.nearest <= kCoverageDegrees;
    const bool surrounded = entry.gap <= kLargestCoveredGap && entry.nearest <= kSparseDegrees;
    const bool beyond = e < lowest - kCoverageDegrees || e > highest + kCoverageDegrees;
    entry.measured = near || surrounded || !beyond;
    entry.fitted = !near && !surrounded && !beyond;
    anyFitted = anyFitted || entry.fitted;
    const bool nearLeft = toLeft <= head.threshold;
    const bool nearRight = toRight <= head.threshold;
    if (nearLeft && nearRight) {
      entry.spectrum = Average(left.sphere.At(a, e), right.sphere.At(a, e));
    } else if (nearLeft) {
      entry.spectrum = left.sphere.At(a, e);
    } else if (nearRight) {
      entry.spectrum = right.sphere.At(a, e);
    } else {
      entry.spectrum = Average(left.sphere.At(a, e), right.sphere.At(a, e));
    }
    head.index[GridHead::Key(a, e)] = head.entries.size();
    head.entries.push_back(entry);
  }
  // A pole is one point where every azimuth meets: when directions of the
  // ring next to it come from the fit, so does the pole, which the fit makes
  // from its whole neighbourhood (a single measurement at the pole would
  // otherwise stand out from the smoother ring around it).
  for (const std::int32_t pole : {-90, 90}) {
    GridHead::Entry& p = head.entries[head.index.at(GridHead::Key(0, pole))];
    const std::int32_t ring = pole < 0 ? pole + 6 : pole - 6;
    for (std::int32_t a = 0; a < 360 && !p.fitted; ++a) {
      const GridHead::Entry* n = head.Find(a, ring);
      if (n != nullptr && n->fitted && p.measured) p.fitted = true;
    }
  }

  // Directions neither near a measurement nor surrounded by them, inside
  // the elevations the file reaches, take a regularised spherical-harmonic
  // fit of every measurement, both ears' views: ring interpolation would
  // let a ring's few points set the whole ring. Complete files leave none.
  if (anyFitted) {
    std::vector<ShPoint> points;
    for (const SofaFile* f : {&file, &mirrored}) {
      for (std::size_t m = 0; m < f->left.size(); ++m) {
        ShPoint p;
        p.azimuth = f->azimuth[m];
        p.elevation = f->elevation[m];
        const Spectrum raw = MagnitudeDb(f->left[m]);
        for (std::size_t k = 0; k < kBins; ++k) p.db[k] = raw[k] + eq.eqDb[k];
        points.push_back(p);
      }
    }
    // The order from the number of measurements and their spread: as many
    // as an even spread at the file's wider spacings (the 90th percentile of
    // each measurement's distance to its nearest one) would hold, so that
    // the sparse parts of an irregular file are not fitted to their points.
    std::vector<double> spacings;
    for (std::size_t m = 0; m < leftUnits.size(); ++m) spacings.push_back(NearestDegrees(leftUnits, leftUnits[m], m));
    std::sort(spacings.begin(), spacings.end());
    const double wide = std::max(spacings[spacings.size() * 9 / 10], 1.0);
    const auto even = static_cast<std::size_t>(4.0 * kPi * (180.0 / kPi) * (180.0 / kPi) / (wide * wide));
    ShFit fit;
    head.fitDirections = std::min(file.left.size(), even);
    if (fit.Fit(points, head.fitDirections)) {
      head.fitOrder = fit.Order();
      for (GridHead::Entry& entry : head.entries) {
        if (entry.fitted) entry.spectrum = fit.At(entry.azimuth, entry.elevation);
      }
    } else {
      for (GridHead::Entry& entry : head.entries) entry.fitted = false;
    }
  }

  // The asymmetry averaged away: each measured left ear against the
  // mirrored right ear interpolated to the same direction.
  {
    double sum = 0.0;
    for (std::size_t m = 0; m < file.left.size(); ++m) {
      if (NearestDegrees(rightUnits, leftUnits[m]) > head.threshold) continue;
      Spectrum l = MagnitudeDb(file.left[m]);
      for (std::size_t k = 0; k < kBins; ++k) l[k] += eq.eqDb[k];
      const double d = RmsDb(l, right.sphere.At(file.azimuth[m], file.elevation[m]));
      sum += d * d;
      head.asymmetryDirections += 1;
      if (d > head.asymmetryWorst) {
        head.asymmetryWorst = d;
        head.worstAzimuth = static_cast<std::int32_t>(std::lround(file.azimuth[m]));
        head.worstElevation = static_cast<std::int32_t>(std::lround(file.elevation[m]));
      }
    }
    if (head.asymmetryDirections != 0) head.asymmetryRms = std::sqrt(sum / static_cast<double>(head.asymmetryDirections));
  }

  // Seams: for an unmeasured direction, the nearest measured one of the
  // same azimuth towards the horizontal plane (an azimuth of a ring is an
  // azimuth of every ring nearer the horizontal plane).
  std::vector<std::size_t> seamOf(head.entries.size(), SIZE_MAX);
  Spectrum mean[2] = {};  // per side: 0 below the horizontal plane, 1 above
  double count[2] = {0.0, 0.0};
  std::map<std::size_t, Spectrum> residual;
  for (std::size_t i = 0; i < head.entries.size(); ++i) {
    GridHead::Entry& entry = head.entries[i];
    if (entry.measured) continue;
    const std::int32_t step = entry.elevation < 0 ? 6 : -6;
    for (std::int32_t e = entry.elevation + step; entry.elevation != 0; e += step) {
      const GridHead::Entry* seam = head.Find(entry.azimuth, e);
      if (seam != nullptr && seam->measured) {
        seamOf[i] = head.index[GridHead::Key(seam->azimuth, seam->elevation)];
        break;
      }
      if (e == 0) break;
    }
    if (seamOf[i] == SIZE_MAX) {
      // No measurement between it and the horizontal plane: interpolated
      // across the gap instead (the horizontal-plane check keeps this rare).
      entry.spectrum = Average(left.sphere.At(entry.azimuth, entry.elevation),
                               right.sphere.At(entry.azimuth, entry.elevation));
      entry.measured = true;
      head.bridged += 1;
      continue;
    }
    const std::size_t side = entry.elevation < 0 ? 0 : 1;
    const std::size_t key = 2 * seamOf[i] + side;
    if (residual.count(key) == 0) {
      const GridHead::Entry& seam = head.entries[seamOf[i]];
      const Spectrum b = SmoothedDb(BuiltIn(set, seam.azimuth, seam.elevation));
      const Spectrum m = SmoothedDb(seam.spectrum);
      Spectrum r{};
      for (std::size_t k = 0; k < kBins; ++k) r[k] = m[k] - b[k];
      residual[key] = r;
      for (std::size_t k = 0; k < kBins; ++k) mean[side][k] += r[k];
      count[side] += 1.0;
    }
  }
  for (std::size_t side = 0; side < 2; ++side) {
    for (std::size_t k = 0; k < kBins; ++k) mean[side][k] /= std::max(count[side], 1.0);
  }
  for (std::size_t i = 0; i < head.entries.size(); ++i) {
    if (seamOf[i] == SIZE_MAX) continue;
    GridHead::Entry& entry = head.entries[i];
    const GridHead::Entry& seam = head.entries[seamOf[i]];
    const std::size_t side = entry.elevation < 0 ? 0 : 1;
    const Spectrum& r = residual[2 * seamOf[i] + side];
    const Spectrum b = BuiltIn(set, entry.azimuth, entry.elevation);
    const double w = (90.0 - std::abs(entry.elevation)) / (90.0 - std::abs(seam.elevation));
    for (std::size_t k = 0; k < kBins; ++k) entry.spectrum[k] = b[k] + mean[side][k] + w * (r[k] - mean[side][k]);
    entry.seam = seam.elevation;
  }
  return head;
}

struct Measured {
  SofaFile file, mirrored, both;
  SofaFacts facts;
};

// The ITD fit's Tikhonov weight for sparse files (see FitItd).
constexpr double kSparseItdRegularisation = 1e-2;

Measured MeasuredOf(const SofaFile& file, const SofaFacts& facts) {
  Measured m;
  m.file = file;
  m.facts = facts;
  m.mirrored = MirroredRight(m.file);
  m.both = BothEars(m.file, m.mirrored);
  return m;
}

std::string FactsText(const std::string& role, const Measured& m) {
  char line[768];
  const SofaFacts& f = m.facts;
  const EarCheck& ears = m.file.ears;
  const std::string metadata = ears.metadataLeftChannel < 0 ? std::string("cannot tell")
                               : "left at receiver " + std::to_string(ears.metadataLeftChannel);
  std::snprintf(line, sizeof line,
                "%s: %s\n"
                "  %zu measurements (%zu at a position already read, dropped), %s positions, SOFA azimuth %.1f..%.1f, "
                "elevation %.1f..%.1f\n"
                "  %.0f Hz, %zu samples%s%s; used: %zu samples at 44100 Hz\n"
                "  ears: left ear at receiver %zu (at SOFA %.0f, %.0f: %.1f dB louder, %.0f samples earlier); "
                "receiver positions: %s%s\n",
                role.c_str(), m.file.path.c_str(), f.measured, f.duplicates, f.cartesian ? "cartesian" : "spherical",
                f.sofaAzimuthMin, f.sofaAzimuthMax, f.lowestElevation, f.highestElevation, f.sampleRate, f.samples,
                f.sampleRate != kRate ? " (resampled with libsamplerate)" : "", f.hadDelays ? ", delays applied" : "",
                m.file.length, ears.leftChannel, ears.azimuth, ears.elevation, ears.levelDifferenceDb,
                ears.arrivalDifference, metadata.c_str(), ears.MetadataAgrees() ? "" : " (they disagree: the data decides)");
  return line;
}

std::string CoverageText(const GridHead& head) {
  std::string text;
  char line[512];
  struct Ring {
    std::size_t all = 0, measured = 0, interpolated = 0, fitted = 0, synthesised = 0;
    double farthest = 0.0;  // the largest distance of an interpolated direction to a measurement
  };
  std::map<std::int32_t, Ring> rings;
  std::size_t synthesised = 0;
  double farthest = 0.0;
  for (const auto& e : head.entries) {
    Ring& ring = rings[e.elevation];
    ring.all += 1;
    if (!e.measured) {
      ring.synthesised += 1;
      synthesised += 1;
    } else if (e.nearest <= kCoverageDegrees) {
      ring.measured += 1;
    } else if (e.fitted) {
      ring.fitted += 1;
      farthest = std::max(farthest, e.nearest);
    } else {
      ring.interpolated += 1;
      ring.farthest = std::max(ring.farthest, e.nearest);
      farthest = std::max(farthest, e.nearest);
    }
  }
  std::snprintf(line, sizeof line,
                "  a grid direction is measured when a measurement lies within %.0f degrees; interpolated from the "
                "rings when measurements surround it (no gap wider than %.0f degrees between their bearings within "
                "%.0f degrees) and none is farther than %.0f; else fitted, or synthesised beyond the file's elevations "
                "(median spacing %.1f)\n  measured, interpolated or fitted: %zu of %zu directions (full circle); "
                "synthesised: %zu; interpolated across a gap: %zu\n",
                kCoverageDegrees, kLargestCoveredGap, kNeighbourhoodDegrees, kSparseDegrees, head.medianSpacing,
                head.entries.size() - synthesised,
                head.entries.size(), synthesised, head.bridged);
  text += line;
  std::snprintf(line, sizeof line,
                "  per ring (elevation: within %.0f degrees of a measurement / interpolated from farther ones, up to "
                "so many degrees away / from the fit / synthesised):\n   ",
                kCoverageDegrees);
  text += line;
  std::size_t column = 0;
  for (const auto& [elevation, ring] : rings) {
    std::snprintf(line, sizeof line, " %d: %zu/%zu (%.0f)/%zu/%zu", elevation, ring.measured, ring.interpolated,
                  ring.farthest, ring.fitted, ring.synthesised);
    text += line;
    if (++column % 8 == 0) text += "\n   ";
  }
  text += "\n";
  if (head.fitOrder >= 0) {
    std::snprintf(line, sizeof line,
                  "  the fitted directions are from a spherical-harmonic fit of order %d to all measurements (both ears' "
                  "views, Tikhonov-regularised)\n",
                  head.fitOrder);
    text += line;
  }
  if (farthest > kSparseDegrees) {
    std::snprintf(line, sizeof line,
                  "  WARNING: the file is too sparse for this import to be trusted: grid directions lie up to %.0f "
                  "degrees from the nearest measurement (complete measurements leave none farther than %.0f)\n",
                  farthest, kSparseDegrees);
    text += line;
  }
  return text;
}

// The records of one set of the block, for the fidelity figures.
PairSource Records(const std::vector<std::uint8_t>& block, std::size_t set) {
  return [&block, set](int azimuth, int elevation, EarPair& pair) {
    const std::size_t d = pavisto::RecordIndexOf(azimuth, elevation);
    pair.farEar.assign(kHrirLength, 0.0);
    pair.nearEar.assign(kHrirLength, 0.0);
    for (std::size_t n = 0; n < kHrirLength; ++n) {
      pair.farEar[n] = GetInt16(block, RecordOffset(set, d) + 2 * n) / 16384.0;
      pair.nearEar[n] = GetInt16(block, RecordOffset(set, d + 1) + 2 * n) / 16384.0;
    }
    float value = 0.0f;
    std::memcpy(&value, block.data() + RecordOffset(set, d) + offsetof(pavisto::HrirRecord, itd), sizeof value);
    pair.farDelay = value;
    return true;
  };
}

}  // namespace

bool ImportUserSets(const std::string& input, const std::string& set1Input, UserImport& out, std::string& error) {
  out = UserImport{};
  SofaFile file[2];
  SofaFacts facts[2];
  if (!LoadAnySofa(input, file[0], facts[0], error)) return false;
  const bool hasSecond = !set1Input.empty();
  if (hasSecond && !LoadAnySofa(set1Input, file[1], facts[1], error)) return false;
  return ImportUserSets(file[0], facts[0], hasSecond ? &file[1] : nullptr, hasSecond ? &facts[1] : nullptr, out,
                        error);
}

bool ImportUserSets(const SofaFile& file0, const SofaFacts& facts0, const SofaFile* file1, const SofaFacts* facts1,
                    UserImport& out, std::string& error) {
  out = UserImport{};
  const std::string& input = file0.path;
  const Measured first = MeasuredOf(file0, facts0);
  const bool hasSecond = file1 != nullptr && facts1 != nullptr;
  const Measured second = hasSecond ? MeasuredOf(*file1, *facts1) : Measured{};

  const Equalisation eq = DiffuseFieldEqualisation(first.both);
  const GridHead head0 = BuildGridHead(first.file, first.mirrored, eq, 0);
  // Set 1: the second measurement, equalised like the first so that the
  // difference between them survives, filled from built-in set 1; without
  // it, the built-in set-1 relation.
  GridHead head1;
  if (hasSecond) head1 = BuildGridHead(second.file, second.mirrored, eq, 1);

  double measuredAt90 = 0.0;
  // A sparse file (filled by the spherical-harmonic fit) leaves the ITD fit
  // free in places too: it is regularised there.
  const ItdFit basisFit = FitItd(first.both, measuredAt90, head0.fitOrder >= 0 ? kSparseItdRegularisation : 0.0);
  const ItdFit& fit = basisFit;
  // A file filled by the spherical-harmonic fit gets a spherical-harmonic
  // ITD fit too, for the report: on held-out directions of HUTUBS pp91
  // thinned to 100 it is not better throughout (median 0.81 and 0.24
  // samples against the basis's 0.62 and 0.41, p95 3.39 and 1.24 against
  // 3.58 and 1.56), so the block keeps the basis.
  ItdFit shFit = basisFit;
  double shRms = 0.0, shMax = 0.0;
  const bool shItd = head0.fitOrder >= 0 && FitItdSphericalHarmonics(first.both, head0.fitDirections, shFit, shRms, shMax);
  bool fitted = !fit.coefficients.empty() && fit.points >= fit.coefficients.size();
  for (double c : fit.coefficients) fitted = fitted && std::isfinite(c);
  if (!fitted) {
    error = input + ": the ITD cannot be fitted from these directions (they must spread over the sphere, at least four "
                    "elevations off the median plane)";
    return false;
  }

  const HeadAt set0 = [&head0](double a, double e) { return head0.At(a, e); };
  const Set1Of set1 = [&](const Spectrum& s0, double a, double e) {
    Spectrum s = s0;
    if (hasSecond) {
      const Spectrum o = SmoothedDb(head1.At(a, e)), m = SmoothedDb(head0.At(a, e));
      for (std::size_t k = 0; k < kBins; ++k) s[k] += o[k] - m[k];
    } else {
      const Spectrum& relation = BuiltInRelation(a, e);
      for (std::size_t k = 0; k < kBins; ++k) s[k] += relation[k];
    }
    return s;
  };
  if (!hasSecond) BuiltInRelation(0.0, 0.0);  // made here on all threads, not inside one of the design's
  Designed designed = DesignResponses(set0, set1, fit);
  const bool ownItd = ItdAt(fit, 90.0, 0.0) >= kSmallestLateralItd;
  if (!ownItd) {
    for (const Direction& d : designed.grid) designed.itd[d.record] = pavisto::HrirRecordOf(0, static_cast<std::int32_t>(d.record)).itd;
  }
  for (float v : designed.itd) {
    if (!(std::isfinite(v) && v <= kLargestItd)) {
      error = input + ": the fitted ITD runs out of range (the directions do not pin it down)";
      return false;
    }
  }
  const Block block = WriteBlock(designed, kTargetPeakDb);
  out.block = block.bytes;
  for (const auto& e : head0.entries) out.synthesised += e.measured ? 0 : 1;

  // The report.
  std::string& r = out.report;
  char line[768];
  r += "Pavisto HRIR import report\n\n";
  r += FactsText("Set 0", first);
  if (hasSecond) r += FactsText("Set 1", second);
  std::snprintf(line, sizeof line, "\nCommon gain: %.2f dB (largest 128-point bin of any record %.2f dB before it, %.1f dB after)\n",
                block.gainDb, block.peakDbBefore, kTargetPeakDb);
  r += line;
  r += "\nCoverage, set 0:\n" + CoverageText(head0);
  if (hasSecond) r += "Coverage, set 1:\n" + CoverageText(head1);
  r += "  synthesised directions: the built-in set's spectrum plus this head's difference from it at the nearest "
       "measured direction of the same azimuth towards the horizontal plane, tapered to its mean at the pole\n";
  if (!hasSecond) r += "Set 1: set 0 plus the built-in sets' set-1 relation (their difference per direction)\n";

  std::snprintf(line, sizeof line,
                "\nLeft/right asymmetry averaged away (each measured left ear against the right ear at its mirror image, "
                "equalised, RMS dB over 0.26-15.9 kHz): %.2f dB RMS over %zu directions, worst %.2f dB at (%d, %d)\n",
                head0.asymmetryRms, head0.asymmetryDirections, head0.asymmetryWorst, head0.worstAzimuth,
                head0.worstElevation);
  r += line;

  float largest = 0.0f;
  Direction where{};
  for (const Direction& d : designed.grid) {
    if (designed.itd[d.record] > largest) {
      largest = designed.itd[d.record];
      where = d;
    }
  }
  std::snprintf(line, sizeof line,
                "\nITD (samples at 44.1 kHz): excess-phase group delay 0.3-1.5 kHz, far minus near, %zu measured pairs "
                "(each ear with its mirror image) at %zu directions\n"
                "  fit sin(a) cos(e) sum_{k<=%d, l<=%d} c_kl cos(k a) T_l(sin e): residual (fit minus the mean of the "
                "pairs at a direction) %.3f RMS, %.3f largest; measured at (90, 0): %.3f\n"
                "  fitted at (90, 0): %.3f; in the block: %.3f at (90, 0), largest %.3f at (%d, %d)\n",
                fit.points, fit.directions, kItdAzimuthOrder, kItdElevationOrder, fit.rmsResidual, fit.maxResidual,
                measuredAt90, ItdAt(fit, 90.0, 0.0),
                static_cast<double>(designed.itd[pavisto::RecordIndexOf(90, 0)]), static_cast<double>(largest),
                where.azimuth, where.elevation);
  r += line;
  if (shItd) {
    std::snprintf(line, sizeof line,
                  "  beside it, a spherical-harmonic fit of order %d of each ear's excess delay (every response, "
                  "Tikhonov-regularised), its difference at a and -a: residual %.3f RMS, %.3f largest (the fit above, "
                  "which the block keeps: %.3f, %.3f)\n",
                  shFit.shOrder, shRms, shMax, basisFit.rmsResidual, basisFit.maxResidual);
    r += line;
  }
  if (!ownItd) {
    std::snprintf(line, sizeof line,
                  "  the responses carry almost no delay between the ears (fit at (90, 0) below %.0f samples: made minimum "
                  "phase or aligned?): the built-in sets' ITD is used, %.3f at (90, 0)\n",
                  kSmallestLateralItd, static_cast<double>(designed.itd[pavisto::RecordIndexOf(90, 0)]));
    r += line;
  }

  // The form the library checks, and the ear check of the block.
  std::size_t louderFar = 0;
  std::size_t lateral = 0;
  for (const Direction& d : designed.grid) {
    if (OnMedianPlane(d)) continue;
    ++lateral;
    double eFar = 0.0, eNear = 0.0;
    for (std::size_t n = 0; n < kHrirLength; ++n) {
      const double f = GetInt16(out.block, RecordOffset(0, d.record) + 2 * n);
      const double nr = GetInt16(out.block, RecordOffset(0, d.record + 1) + 2 * n);
      eFar += f * f;
      eNear += nr * nr;
    }
    if (!(eFar < eNear)) ++louderFar;
  }
  std::snprintf(line, sizeof line, "  ear check: directions off the median plane whose far ear is the louder one: %zu of %zu\n",
                louderFar, lateral);
  r += line;

  r += "\nFidelity of set 0 to the measurement (spectra: the left ear at a and at -a, the asymmetry above is part of "
       "them; ITD: the mean of both ears' views, as the block is made):\n";
  const Fidelity f = MeasureFidelity(first.file, eq, Records(out.block, 0), &first.mirrored);
  if (f.directions == 0) {
    r += "  no measured direction coincides with a grid direction\n";
  } else {
    r += FidelityText(f, "records");
  }
  return true;
}

}  // namespace importer
