// Spectra on the sphere.
#include "sphere.h"

#include <cmath>

namespace importer {

bool BuildDonor(const SofaFile& first, const SofaFile& second, SphereData& donor) {
  if (first.azimuth.size() != second.azimuth.size()) return false;
  for (std::size_t m = 0; m < first.azimuth.size(); ++m) {
    if (first.azimuth[m] != second.azimuth[m] || first.elevation[m] != second.elevation[m]) return false;
  }
  const std::size_t count = first.azimuth.size();
  for (std::size_t m = 0; m < count; ++m) {
    std::size_t mirror = SIZE_MAX;
    const double target = WrapAzimuth(360.0 - first.azimuth[m]);
    for (std::size_t j = 0; j < count; ++j) {
      if (std::fabs(first.elevation[j] - first.elevation[m]) < 1e-3 &&
          (std::fabs(first.azimuth[j] - target) < 1e-3 || std::fabs(std::fabs(first.azimuth[j] - target) - 360.0) < 1e-3))
        mirror = j;
    }
    if (mirror == SIZE_MAX) return false;
    Spectrum sum{};
    for (const SofaFile* file : {&first, &second}) {
      const Spectrum l = MagnitudeDb(file->left[m]);
      const Spectrum r = MagnitudeDb(file->right[mirror]);
      for (std::size_t k = 0; k < kBins; ++k) sum[k] += 0.25 * (l[k] + r[k]);
    }
    Spectrum smooth = SmoothOctave(sum, 3.0);
    HoldLowBand(smooth);
    donor.Add(first.azimuth[m], first.elevation[m], smooth);
  }
  donor.Finish();
  return true;
}

}  // namespace importer
