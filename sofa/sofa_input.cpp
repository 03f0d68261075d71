// Reading measured HRIRs from SOFA files with libmysofa.
#include "sofa_input.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "spectra.h"

namespace importer {

bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  return static_cast<bool>(in);
}

namespace {

double Energy(const std::vector<double>& ir) {
  double sum = 0.0;
  for (double v : ir) sum += v * v;
  return sum;
}

// First sample that reaches a fifth of the response's largest magnitude.
double Onset(const std::vector<double>& ir) {
  double peak = 0.0;
  for (double v : ir) peak = std::max(peak, std::fabs(v));
  for (std::size_t n = 0; n < ir.size(); ++n) {
    if (std::fabs(ir[n]) >= 0.2 * peak) return static_cast<double>(n);
  }
  return 0.0;
}

// Measurement nearest to (azimuth, elevation) in SOFA degrees, by angle on the sphere.
std::size_t Nearest(const std::vector<double>& azimuth, const std::vector<double>& elevation, double a, double e,
                    double& cosine) {
  std::size_t best = 0;
  cosine = -2.0;
  for (std::size_t m = 0; m < azimuth.size(); ++m) {
    const double c = Sin(Radians(e)) * Sin(Radians(elevation[m])) +
                     Cos(Radians(e)) * Cos(Radians(elevation[m])) * Cos(Radians(azimuth[m] - a));
    if (c > cosine) {
      cosine = c;
      best = m;
    }
  }
  return best;
}

constexpr double kMinLevelDb = 3.0;        // a louder ear by at least this much
constexpr double kMinArrival = 2.0;        // an earlier ear by at least this many samples
constexpr double kMaxOffsetDegrees = 30.0; // how far the side measurement may lie from +-90

}  // namespace

bool CheckEars(const std::vector<double>& sofaAzimuth, const std::vector<double>& elevation,
               const std::vector<std::vector<double>>& channel0, const std::vector<std::vector<double>>& channel1,
               EarCheck& ears) {
  // Channel 0 is the left ear when, with the source on the listener's left,
  // it is louder and not later, and with the source on the right, quieter and
  // not earlier.
  int votes[2] = {0, 0};
  bool first = true;
  for (double side : {90.0, 270.0}) {
    double cosine = 0.0;
    const std::size_t m = Nearest(sofaAzimuth, elevation, side, 0.0, cosine);
    if (cosine < Cos(Radians(kMaxOffsetDegrees))) return false;
    const double level = PowerToDb(Energy(channel0[m]) + kFloorPower) - PowerToDb(Energy(channel1[m]) + kFloorPower);
    const double arrival = Onset(channel1[m]) - Onset(channel0[m]);
    const double sign = side == 90.0 ? 1.0 : -1.0;  // on the right the roles swap
    const bool louder0 = sign * level >= kMinLevelDb, louder1 = sign * level <= -kMinLevelDb;
    const bool earlier0 = sign * arrival >= kMinArrival, earlier1 = sign * arrival <= -kMinArrival;
    // The level must tell; the arrival, where it differs at all, must agree
    // (responses already made minimum phase arrive together).
    if (louder0 && !earlier1) votes[0] += 1;
    if (louder1 && !earlier0) votes[1] += 1;
    if (first) {
      ears.azimuth = sofaAzimuth[m];
      ears.elevation = elevation[m];
      ears.levelDifferenceDb = level;
      ears.arrivalDifference = arrival;
      first = false;
    }
  }
  if (votes[0] == 2 && votes[1] == 0) {
    ears.leftChannel = 0;
  } else if (votes[1] == 2 && votes[0] == 0) {
    ears.leftChannel = 1;
    ears.levelDifferenceDb = -ears.levelDifferenceDb;
    ears.arrivalDifference = -ears.arrivalDifference;
  } else {
    return false;
  }
  return true;
}

bool LoadSofa(const std::string& path, SofaFile& file, std::string& error) {
  file = SofaFile{};
  file.path = path;
  if (!ReadBytes(path, file.bytes)) {
    error = "cannot read " + path;
    return false;
  }
  int err = 0;
  MYSOFA_HRTF* hrtf = mysofa_load(path.c_str(), &err);
  if (hrtf == nullptr || err != MYSOFA_OK) {
    error = "libmysofa cannot load " + path + " (error " + std::to_string(err) + ")";
    if (hrtf != nullptr) mysofa_free(hrtf);
    return false;
  }
  bool ok = hrtf->R == 2 && hrtf->C == 3 && hrtf->N <= kFftSize && hrtf->DataSamplingRate.elements >= 1 &&
            hrtf->DataSamplingRate.values[0] == 44100.0f && hrtf->DataIR.elements == 2u * hrtf->M * hrtf->N &&
            hrtf->SourcePosition.elements == 3u * hrtf->M;
  const char* type = mysofa_getAttribute(hrtf->SourcePosition.attributes, const_cast<char*>("Type"));
  ok = ok && type != nullptr && std::strcmp(type, "spherical") == 0;
  for (unsigned i = 0; ok && i < hrtf->DataDelay.elements; ++i) ok = hrtf->DataDelay.values[i] == 0.0f;
  if (!ok) {
    error = path + ": expected 2 ears, 44100 Hz, spherical positions, no delays";
    mysofa_free(hrtf);
    return false;
  }
  // Receiver positions: SOFA's y axis points to the listener's left.
  const char* receiverType = mysofa_getAttribute(hrtf->ReceiverPosition.attributes, const_cast<char*>("Type"));
  if (hrtf->ReceiverPosition.elements >= 6 && receiverType != nullptr && std::strcmp(receiverType, "cartesian") == 0) {
    const double y0 = hrtf->ReceiverPosition.values[1];
    const double y1 = hrtf->ReceiverPosition.values[4];
    if (y0 > 0.0 && y1 < 0.0) file.ears.metadataLeftChannel = 0;
    if (y1 > 0.0 && y0 < 0.0) file.ears.metadataLeftChannel = 1;
  }
  file.length = hrtf->N;
  std::vector<double> sofaAzimuth;
  std::vector<std::vector<double>> channel[2];
  for (unsigned m = 0; m < hrtf->M; ++m) {
    sofaAzimuth.push_back(WrapAzimuth(hrtf->SourcePosition.values[3 * m]));
    file.elevation.push_back(hrtf->SourcePosition.values[3 * m + 1]);
    for (unsigned r = 0; r < 2; ++r) {
      const float* ir = hrtf->DataIR.values + (2 * m + r) * hrtf->N;
      channel[r].emplace_back(ir, ir + hrtf->N);
    }
  }
  mysofa_free(hrtf);
  if (!CheckEars(sofaAzimuth, file.elevation, channel[0], channel[1], file.ears)) {
    error = path + ": the two ears cannot be told apart (a source at the listener's left must reach one receiver "
                   "louder and earlier, and one at the right the other)";
    return false;
  }
  for (double a : sofaAzimuth) file.azimuth.push_back(WrapAzimuth(-a));
  file.left = std::move(channel[file.ears.leftChannel]);
  file.right = std::move(channel[1 - file.ears.leftChannel]);
  return true;
}

}  // namespace importer
