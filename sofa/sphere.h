// Spectra on the sphere: interpolation between measured rings and the lower cap.
#ifndef PAVISTO_TOOLS_IMPORTER_SPHERE_H
#define PAVISTO_TOOLS_IMPORTER_SPHERE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include "sofa_input.h"
#include "spectra.h"

namespace importer {

inline constexpr double kCapTop = -40.0;      // lowest measured KEMAR ring
inline constexpr double kDonorFloor = -60.0;  // lowest donor ring whose change is used as it is

// Spectra on measured rings, interpolated linearly in azimuth within a ring and
// linearly in elevation between the two rings that bracket a direction.
class SphereData {
 public:
  struct Ring {
    double elevation = 0.0;
    std::vector<double> azimuths;  // ascending, 0..360
    std::vector<Spectrum> spectra;
  };

  void Add(double azimuth, double elevation, const Spectrum& spectrum) {
    auto ring = std::find_if(rings_.begin(), rings_.end(),
                             [&](const Ring& r) { return std::fabs(r.elevation - elevation) < 1e-3; });
    if (ring == rings_.end()) {
      rings_.push_back(Ring{elevation, {}, {}});
      ring = rings_.end() - 1;
    }
    ring->azimuths.push_back(azimuth);
    ring->spectra.push_back(spectrum);
  }

  // Sorts rings by elevation and each ring by azimuth (all keys distinct).
  void Finish() {
    std::sort(rings_.begin(), rings_.end(), [](const Ring& a, const Ring& b) { return a.elevation < b.elevation; });
    for (Ring& ring : rings_) {
      std::vector<std::size_t> order(ring.azimuths.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return ring.azimuths[a] < ring.azimuths[b]; });
      Ring sorted{ring.elevation, {}, {}};
      for (std::size_t i : order) {
        sorted.azimuths.push_back(ring.azimuths[i]);
        sorted.spectra.push_back(ring.spectra[i]);
      }
      ring = std::move(sorted);
    }
  }

  const std::vector<Ring>& Rings() const { return rings_; }

  // Linear interpolation in azimuth within one ring; skip excludes one point.
  static Spectrum OnRing(const Ring& ring, double azimuth, std::size_t skip = SIZE_MAX) {
    std::vector<std::size_t> use;
    for (std::size_t i = 0; i < ring.azimuths.size(); ++i) {
      if (i != skip) use.push_back(i);
    }
    if (use.size() == 1) return ring.spectra[use[0]];
    const double a = WrapAzimuth(azimuth);
    std::size_t upper = use.size();  // first point at or above a
    for (std::size_t j = 0; j < use.size(); ++j) {
      if (ring.azimuths[use[j]] >= a) {
        upper = j;
        break;
      }
    }
    std::size_t hi = 0, lo = 0;
    double aLo = 0.0, aHi = 0.0;
    if (upper == use.size() || upper == 0) {  // between the last and the first point
      lo = use.back();
      hi = use.front();
      aLo = ring.azimuths[lo];
      aHi = ring.azimuths[hi] + 360.0;
    } else {
      lo = use[upper - 1];
      hi = use[upper];
      aLo = ring.azimuths[lo];
      aHi = ring.azimuths[hi];
    }
    double x = a;
    if (x < aLo) x += 360.0;
    const double w = (x - aLo) / (aHi - aLo);
    Spectrum out{};
    for (std::size_t k = 0; k < kBins; ++k) out[k] = (1.0 - w) * ring.spectra[lo][k] + w * ring.spectra[hi][k];
    return out;
  }

  // Bilinear interpolation; skipRing leaves one ring out (for the leave-one-out figures).
  Spectrum At(double azimuth, double elevation, std::size_t skipRing = SIZE_MAX) const {
    std::size_t below = SIZE_MAX, above = SIZE_MAX;
    for (std::size_t i = 0; i < rings_.size(); ++i) {
      if (i == skipRing) continue;
      if (std::fabs(rings_[i].elevation - elevation) < 1e-9) return OnRing(rings_[i], azimuth);
      if (rings_[i].elevation < elevation) below = i;
      if (rings_[i].elevation > elevation && above == SIZE_MAX) above = i;
    }
    if (below == SIZE_MAX) return OnRing(rings_[above], azimuth);
    if (above == SIZE_MAX) return OnRing(rings_[below], azimuth);
    const double w = (elevation - rings_[below].elevation) / (rings_[above].elevation - rings_[below].elevation);
    const Spectrum lo = OnRing(rings_[below], azimuth);
    const Spectrum hi = OnRing(rings_[above], azimuth);
    Spectrum out{};
    for (std::size_t k = 0; k < kBins; ++k) out[k] = (1.0 - w) * lo[k] + w * hi[k];
    return out;
  }

 private:
  std::vector<Ring> rings_;
};

// The donors' left-ear spectra, symmetrised (mean of the left ear at a and the
// right ear at -a), averaged over both subjects and 1/3-octave smoothed.
bool BuildDonor(const SofaFile& first, const SofaFile& second, SphereData& donor);

// The donor's spectra as the cap uses them. Below -60 the donors' rings fall
// off steeply (about 7 dB at 0.3-1.7 kHz and 25 dB above 8 kHz from -60 to
// -90, also at low frequencies where a torso cannot shadow that much), so
// there the -60 ring is held and its azimuth detail tapered to the ring mean,
// which becomes the single response at the pole.
class DonorCap {
 public:
  explicit DonorCap(const SphereData& donor) : donor_(donor) {
    const SphereData::Ring* floor = nullptr;
    for (const auto& ring : donor_.Rings()) {
      if (std::fabs(ring.elevation - kDonorFloor) < 1e-3) floor = &ring;
    }
    floorMean_.fill(0.0);
    if (floor == nullptr) return;
    for (const Spectrum& s : floor->spectra) {
      for (std::size_t k = 0; k < kBins; ++k) floorMean_[k] += s[k];
    }
    for (double& v : floorMean_) v /= static_cast<double>(floor->spectra.size());
    valid_ = true;
  }
  bool Valid() const { return valid_; }

  Spectrum At(double azimuth, double elevation) const {
    if (elevation >= kDonorFloor) return donor_.At(azimuth, elevation);
    const Spectrum d = donor_.At(azimuth, kDonorFloor);
    const double v = (elevation + 90.0) / (kDonorFloor + 90.0);
    Spectrum out{};
    for (std::size_t k = 0; k < kBins; ++k) out[k] = floorMean_[k] + v * (d[k] - floorMean_[k]);
    return out;
  }

 private:
  const SphereData& donor_;
  Spectrum floorMean_{};
  bool valid_ = false;
};

// One left-ear spectrum for every direction of the sphere: measured KEMAR data
// down to -40, the donor's change below.
class Head {
 public:
  Head(const SphereData& kemar, const DonorCap& donor) : kemar_(kemar), donor_(donor) {
    const SphereData::Ring& bottom = kemar_.Rings().front();
    residualMean_.fill(0.0);
    for (std::size_t i = 0; i < bottom.azimuths.size(); ++i) {
      const Spectrum d = donor_.At(bottom.azimuths[i], kCapTop);
      for (std::size_t k = 0; k < kBins; ++k) residualMean_[k] += bottom.spectra[i][k] - d[k];
    }
    for (double& v : residualMean_) v /= static_cast<double>(bottom.azimuths.size());
  }

  // Below -40: the donor's spectrum plus the KEMAR-minus-donor residual of the
  // -40 ring, tapered linearly to its ring mean at -90. At -40 this is KEMAR's
  // own ring; below it KEMAR's ring plus the donor's change relative to -40.
  Spectrum At(double azimuth, double elevation) const {
    if (elevation >= kCapTop) return kemar_.At(azimuth, elevation);
    const Spectrum d = donor_.At(azimuth, elevation);
    const Spectrum k40 = kemar_.At(azimuth, kCapTop);
    const Spectrum d40 = donor_.At(azimuth, kCapTop);
    const double w = (elevation + 90.0) / (kCapTop + 90.0);
    Spectrum out{};
    for (std::size_t k = 0; k < kBins; ++k) {
      const double residual = k40[k] - d40[k];
      out[k] = d[k] + residualMean_[k] + w * (residual - residualMean_[k]);
    }
    return out;
  }

 private:
  const SphereData& kemar_;
  const DonorCap& donor_;
  Spectrum residualMean_{};
};

}  // namespace importer

#endif
