// Diffuse-field equalisation of measured responses.
#include "equalisation.h"

#include <algorithm>
#include <cmath>

namespace importer {

constexpr std::size_t kEqHoldBin = 186;   // 16.0 kHz: equalisation held constant above
constexpr double kBoostCapDb = 15.0;      // largest equalisation boost

std::vector<double> SolidAngleWeights(const SofaFile& file) {
  std::vector<double> elevations;
  for (double e : file.elevation) {
    if (std::find_if(elevations.begin(), elevations.end(), [&](double x) { return std::fabs(x - e) < 1e-3; }) ==
        elevations.end())
      elevations.push_back(e);
  }
  std::sort(elevations.begin(), elevations.end());
  std::vector<double> weights(file.elevation.size());
  for (std::size_t m = 0; m < file.elevation.size(); ++m) {
    std::size_t r = 0;
    while (std::fabs(elevations[r] - file.elevation[m]) >= 1e-3) ++r;
    const double lo = r == 0 ? std::max(-90.0, elevations[0] - 0.5 * (elevations[1] - elevations[0]))
                             : 0.5 * (elevations[r - 1] + elevations[r]);
    const double hi = r + 1 == elevations.size()
                          ? std::min(90.0, elevations[r] + 0.5 * (elevations[r] - elevations[r - 1]))
                          : 0.5 * (elevations[r] + elevations[r + 1]);
    double count = 0.0;
    for (double e : file.elevation) count += std::fabs(e - file.elevation[m]) < 1e-3 ? 1.0 : 0.0;
    weights[m] = (Sin(Radians(hi)) - Sin(Radians(lo))) / count;
  }
  return weights;
}

Equalisation DiffuseFieldEqualisation(const SofaFile& file) {
  Equalisation out;
  std::vector<Spectrum> raw;
  for (const auto& ir : file.left) raw.push_back(MagnitudeDb(ir));
  const std::vector<double> weights = SolidAngleWeights(file);
  Spectrum power{};
  double total = 0.0;
  for (std::size_t m = 0; m < raw.size(); ++m) {
    Spectrum amplitude{};
    for (std::size_t k = 0; k < kBins; ++k) amplitude[k] = 2.0 * raw[m][k];
    DbToAmplitudeMany(amplitude.data(), kBins);
    for (std::size_t k = 0; k < kBins; ++k) power[k] += weights[m] * amplitude[k];
    total += weights[m];
  }
  for (std::size_t k = 0; k < kBins; ++k) power[k] /= total;
  power = SmoothOctave(power, 3.0);
  double reference = 0.0, count = 0.0;
  for (std::size_t k = 0; k < kBins; ++k) {
    out.diffuseDb[k] = PowerToDb(power[k] + kFloorPower);
    const double f = static_cast<double>(k) * kBinHz;
    if (f >= 1000.0 && f <= 8000.0) {
      reference += out.diffuseDb[k];
      count += 1.0;
    }
  }
  reference /= count;
  for (std::size_t k = 0; k < kBins; ++k) {
    const std::size_t source = std::min(k, kEqHoldBin);
    out.eqDb[k] = std::min(reference - out.diffuseDb[source], kBoostCapDb);
  }
  return out;
}

Equalised Equalise(const SofaFile& file, const Equalisation& equalisation) {
  Equalised out;
  out.equalisation = equalisation;
  for (std::size_t m = 0; m < file.left.size(); ++m) {
    const Spectrum raw = MagnitudeDb(file.left[m]);
    Spectrum s{};
    for (std::size_t k = 0; k < kBins; ++k) s[k] = raw[k] + equalisation.eqDb[k];
    out.sphere.Add(file.azimuth[m], file.elevation[m], s);
  }
  out.sphere.Finish();
  return out;
}


}  // namespace importer
