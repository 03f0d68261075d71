// pavisto_importer: builds the two built-in HRIR sets from measured SOFA files.
//
//   pavisto_importer --sources DIR [--output FILE] [--provenance FILE] [--check FILE] [--quiet]
//
// DIR holds mit-kemar/MIT_KEMAR_normal_pinna.sofa, mit-kemar/MIT_KEMAR_large_pinna.sofa,
// hutubs/pp91_HRIRs_measured.sofa and hutubs/pp69_HRIRs_measured_smoothed_6.sofa.
// --output writes the 906 576-byte block, --provenance a text with the arguments and
// the SHA-256 of every input and of the block, --check compares the regenerated block
// byte for byte with FILE (exit 0 when equal, 1 when not, 77 when DIR is missing).
// The quality report goes to standard output.
//
// Method (data/README.md has the long form), per ear on 512-point dB magnitude
// spectra at 44.1 kHz:
//  1. Diffuse-field equalisation of each KEMAR file by its own solid-angle weighted
//     power average (1/3-octave smoothed), boost capped, held above 16 kHz, and each
//     response held flat below 300 Hz.
//  2. Interpolation to the grid for elevations -40..+90: linear in azimuth within the
//     two measured rings that bracket the elevation, then linear in elevation.
//  3. Elevations below -40 (not measured on KEMAR): the HUTUBS donors' change relative
//     to their -40 ring added to KEMAR's -40 ring, the residual tapered to its ring mean
//     at -90; the donors are symmetrised, averaged over both subjects, 1/3-octave
//     smoothed, and held at their -60 ring below -60.
//  4. Set 1: set 0 plus a common correction below 8 kHz, crossfaded over 8..10 kHz into
//     the large-minus-normal pinna deviation of the same direction, lowered by 6 dB.
//  5. Minimum phase by the folded real cepstrum, 100 samples, the last 8 faded.
//  6. ITD from the excess-phase group delay over 0.3..1.5 kHz, far minus near, fitted by
//     least squares to sin(a) cos(e) sum c_kl cos(k a) T_l(sin e).
//  7. One gain for everything so that the largest 128-point bin is +1.5 dB.
//
// Every step is plain double arithmetic in a fixed order (plain_math.h), so the same
// inputs give the same bytes on every machine.

#include <mysofa.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cmath>
#include <string>
#include <vector>

#include "plain_math.h"
#include "sha256.h"
#include "storage/direction_grid.h"

namespace importer {
namespace {

constexpr std::size_t kFftSize = 512;
constexpr std::size_t kBins = kFftSize / 2 + 1;
constexpr double kRate = 44100.0;
constexpr double kBinHz = kRate / static_cast<double>(kFftSize);
constexpr std::size_t kLowHoldBin = 4;      // 344 Hz: responses held flat below
constexpr std::size_t kEqHoldBin = 186;     // 16.0 kHz: equalisation held constant above
constexpr double kBoostCapDb = 15.0;        // largest equalisation boost
constexpr double kFloorPower = 1e-20;       // keeps the logarithm finite
constexpr double kCapTop = -40.0;           // lowest measured KEMAR ring
constexpr double kDonorFloor = -60.0;       // lowest donor ring whose change is used as it is
constexpr double kSet1DropDb = 6.0;         // set 1 above 10 kHz: pinna deviation minus this
constexpr double kCrossLowHz = 8000.0;
constexpr double kCrossHighHz = 10000.0;
constexpr double kTargetPeakDb = 1.5;       // largest 128-point bin after the gain
constexpr std::size_t kHrirLength = 100;
constexpr std::size_t kFadeLength = 8;
constexpr int kItdAzimuthOrder = 6;         // k = 0..6
constexpr int kItdElevationOrder = 3;       // l = 0..3: a higher degree in sin(e) overshoots below -40
constexpr std::size_t kReportLowBin = 3;    // 258 Hz   (0.2..16 kHz on 512 points)
constexpr std::size_t kReportHighBin = 185; // 15.9 kHz

using Spectrum = std::array<double, kBins>;  // 20 log10 |H| per bin
using Response = std::array<double, kHrirLength>;

const Fft& Fft512() {
  static const Fft fft(kFftSize);
  return fft;
}
const Fft& Fft128() {
  static const Fft fft(128);
  return fft;
}

// ---------------------------------------------------------------- SOFA input

struct SofaFile {
  std::string path;
  std::vector<std::uint8_t> bytes;  // for the checksum
  std::size_t length = 0;           // samples per response
  std::vector<double> azimuth;      // SOFA degrees, 0..360, positive to the left
  std::vector<double> elevation;
  std::vector<std::vector<double>> left;
  std::vector<std::vector<double>> right;
};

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

double WrapAzimuth(double azimuth) {
  double a = azimuth;
  while (a < 0.0) a += 360.0;
  while (a >= 360.0) a -= 360.0;
  return a;
}

// Reads the raw responses with mysofa_load (no resampling, no normalisation).
bool LoadSofa(const std::string& path, SofaFile& file) {
  file.path = path;
  if (!ReadBytes(path, file.bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  int err = 0;
  MYSOFA_HRTF* hrtf = mysofa_load(path.c_str(), &err);
  if (hrtf == nullptr || err != MYSOFA_OK) {
    std::fprintf(stderr, "libmysofa cannot load %s (error %d)\n", path.c_str(), err);
    if (hrtf != nullptr) mysofa_free(hrtf);
    return false;
  }
  bool ok = hrtf->R == 2 && hrtf->C == 3 && hrtf->N <= kFftSize && hrtf->DataSamplingRate.elements >= 1 &&
            hrtf->DataSamplingRate.values[0] == 44100.0f;
  const char* type = mysofa_getAttribute(hrtf->SourcePosition.attributes, const_cast<char*>("Type"));
  ok = ok && type != nullptr && std::strcmp(type, "spherical") == 0;
  for (unsigned i = 0; ok && i < hrtf->DataDelay.elements; ++i) ok = hrtf->DataDelay.values[i] == 0.0f;
  if (!ok) {
    std::fprintf(stderr, "%s: expected 2 ears, 44100 Hz, spherical positions, no delays\n", path.c_str());
    mysofa_free(hrtf);
    return false;
  }
  file.length = hrtf->N;
  for (unsigned m = 0; m < hrtf->M; ++m) {
    file.azimuth.push_back(WrapAzimuth(hrtf->SourcePosition.values[3 * m]));
    file.elevation.push_back(hrtf->SourcePosition.values[3 * m + 1]);
    std::vector<double> l(hrtf->N), r(hrtf->N);
    for (unsigned n = 0; n < hrtf->N; ++n) {
      l[n] = hrtf->DataIR.values[(2 * m) * hrtf->N + n];
      r[n] = hrtf->DataIR.values[(2 * m + 1) * hrtf->N + n];
    }
    file.left.push_back(std::move(l));
    file.right.push_back(std::move(r));
  }
  mysofa_free(hrtf);
  return true;
}

// ------------------------------------------------------------ spectra

Spectrum MagnitudeDb(const std::vector<double>& ir) {
  std::vector<double> re(kFftSize, 0.0), im(kFftSize, 0.0);
  for (std::size_t n = 0; n < ir.size(); ++n) re[n] = ir[n];
  Fft512().Transform(re.data(), im.data(), -1);
  Spectrum db{};
  for (std::size_t k = 0; k < kBins; ++k) db[k] = PowerToDb(re[k] * re[k] + im[k] * im[k] + kFloorPower);
  return db;
}

// Fractional-octave smoothing (rectangular, 1/fraction octave wide) of values per bin.
Spectrum SmoothOctave(const Spectrum& values, double fraction) {
  const double half = Exp(kLn2Hi / (2.0 * fraction) + kLn2Lo / (2.0 * fraction));  // 2^(1/(2 fraction))
  Spectrum out = values;
  for (std::size_t k = 1; k < kBins; ++k) {
    const double lo = static_cast<double>(k) / half;
    const double hi = static_cast<double>(k) * half;
    double sum = 0.0;
    double count = 0.0;
    for (std::size_t j = 1; j < kBins; ++j) {
      const double f = static_cast<double>(j);
      if (f >= lo && f <= hi) {
        sum += values[j];
        count += 1.0;
      }
    }
    out[k] = sum / count;
  }
  return out;
}

void HoldLowBand(Spectrum& db) {
  for (std::size_t k = 0; k < kLowHoldBin; ++k) db[k] = db[kLowHoldBin];
}

// Minimum-phase response of a dB magnitude by the folded real cepstrum, full length.
std::vector<double> MinimumPhaseFull(const Spectrum& db) {
  std::vector<double> re(kFftSize), im(kFftSize, 0.0);
  for (std::size_t k = 0; k < kFftSize; ++k) {
    const std::size_t bin = k < kBins ? k : kFftSize - k;
    re[k] = db[bin] * (kLn10 / 20.0);
  }
  Fft512().Transform(re.data(), im.data(), 1);  // real cepstrum
  for (std::size_t n = 1; n < kFftSize / 2; ++n) re[n] *= 2.0;
  for (std::size_t n = kFftSize / 2 + 1; n < kFftSize; ++n) re[n] = 0.0;
  std::fill(im.begin(), im.end(), 0.0);
  Fft512().Transform(re.data(), im.data(), -1);
  for (std::size_t k = 0; k < kFftSize; ++k) {
    const double magnitude = Exp(re[k]);
    double s = 0.0, c = 0.0;
    SinCos(im[k], s, c);
    re[k] = magnitude * c;
    im[k] = magnitude * s;
  }
  Fft512().Transform(re.data(), im.data(), 1);
  return re;
}

Response MinimumPhase100(const Spectrum& db) {
  const std::vector<double> full = MinimumPhaseFull(db);
  Response h{};
  for (std::size_t n = 0; n < kHrirLength; ++n) h[n] = full[n];
  for (std::size_t i = 0; i < kFadeLength; ++i) {
    const double w = 0.5 * (1.0 + Cos(kPi * static_cast<double>(i + 1) / static_cast<double>(kFadeLength + 1)));
    h[kHrirLength - kFadeLength + i] *= w;
  }
  return h;
}

// The ITD is measured on a finer frequency grid than the spectra, so that the
// mean group delay over the band is close to the slope of the unwrapped phase.
constexpr std::size_t kDelayFftSize = 4096;

const Fft& FftDelay() {
  static const Fft fft(kDelayFftSize);
  return fft;
}

// Group delay in samples per bin, Re(DFT(n h[n]) / DFT(h)), for bins lo..hi.
std::vector<double> GroupDelay(const std::vector<double>& ir, std::size_t lo, std::size_t hi) {
  const std::size_t n = kDelayFftSize;
  std::vector<double> re(n, 0.0), im(n, 0.0), nre(n, 0.0), nim(n, 0.0);
  for (std::size_t i = 0; i < ir.size() && i < n; ++i) {
    re[i] = ir[i];
    nre[i] = static_cast<double>(i) * ir[i];
  }
  FftDelay().Transform(re.data(), im.data(), -1);
  FftDelay().Transform(nre.data(), nim.data(), -1);
  std::vector<double> tau;
  for (std::size_t k = lo; k <= hi; ++k) {
    const double d = re[k] * re[k] + im[k] * im[k] + kFloorPower;
    tau.push_back((nre[k] * re[k] + nim[k] * im[k]) / d);
  }
  return tau;
}

// Minimum-phase counterpart of a response on the fine grid (folded cepstrum).
std::vector<double> MinimumPhaseFine(const std::vector<double>& ir) {
  const std::size_t n = kDelayFftSize;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  for (std::size_t i = 0; i < ir.size(); ++i) re[i] = ir[i];
  FftDelay().Transform(re.data(), im.data(), -1);
  for (std::size_t k = 0; k < n; ++k) {
    re[k] = 0.5 * Log(re[k] * re[k] + im[k] * im[k] + kFloorPower);
    im[k] = 0.0;
  }
  FftDelay().Transform(re.data(), im.data(), 1);
  for (std::size_t i = 1; i < n / 2; ++i) re[i] *= 2.0;
  for (std::size_t i = n / 2 + 1; i < n; ++i) re[i] = 0.0;
  std::fill(im.begin(), im.end(), 0.0);
  FftDelay().Transform(re.data(), im.data(), -1);
  for (std::size_t k = 0; k < n; ++k) {
    const double magnitude = Exp(re[k]);
    double s = 0.0, c = 0.0;
    SinCos(im[k], s, c);
    re[k] = magnitude * c;
    im[k] = magnitude * s;
  }
  FftDelay().Transform(re.data(), im.data(), 1);
  return re;
}

// Mean excess-phase group delay over 0.3..1.5 kHz: total minus minimum-phase.
double ExcessDelay(const std::vector<double>& ir) {
  const std::size_t lo = (300 * kDelayFftSize + 44099) / 44100;  // first bin at or above 300 Hz
  const std::size_t hi = 1500 * kDelayFftSize / 44100;           // last bin at or below 1500 Hz
  const std::vector<double> total = GroupDelay(ir, lo, hi);
  const std::vector<double> minimum = GroupDelay(MinimumPhaseFine(ir), lo, hi);
  double sum = 0.0;
  for (std::size_t k = 0; k < total.size(); ++k) sum += total[k] - minimum[k];
  return sum / static_cast<double>(total.size());
}

// Power spectrum in dB of the 100 samples zero-padded to 128 points, bins 0..64.
std::array<double, 65> Spectrum128(const double* samples) {
  std::array<double, 128> re{}, im{};
  for (std::size_t n = 0; n < kHrirLength; ++n) re[n] = samples[n];
  Fft128().Transform(re.data(), im.data(), -1);
  std::array<double, 65> db{};
  for (std::size_t k = 0; k < 65; ++k) db[k] = PowerToDb(re[k] * re[k] + im[k] * im[k] + kFloorPower);
  return db;
}

// ---------------------------------------------------------- sphere data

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

// --------------------------------------------------------- equalisation

struct Equalised {
  SphereData sphere;     // left-ear spectra after equalisation
  Spectrum diffuseDb{};  // smoothed diffuse-field level
  Spectrum eqDb{};       // equalisation applied
};

// Solid-angle weight of each measurement: its ring's band between the midpoints
// to the neighbouring rings, shared equally by the ring's points.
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

Equalised EqualiseKemar(const SofaFile& file) {
  Equalised out;
  std::vector<Spectrum> raw;
  for (const auto& ir : file.left) raw.push_back(MagnitudeDb(ir));
  const std::vector<double> weights = SolidAngleWeights(file);
  Spectrum power{};
  double total = 0.0;
  for (std::size_t m = 0; m < raw.size(); ++m) {
    for (std::size_t k = 0; k < kBins; ++k) power[k] += weights[m] * DbToAmplitude(2.0 * raw[m][k]) ;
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
  for (std::size_t m = 0; m < raw.size(); ++m) {
    Spectrum s{};
    for (std::size_t k = 0; k < kBins; ++k) s[k] = raw[m][k] + out.eqDb[k];
    HoldLowBand(s);
    out.sphere.Add(file.azimuth[m], file.elevation[m], s);
  }
  out.sphere.Finish();
  return out;
}

// The donors' left-ear spectra, symmetrised (mean of the left ear at a and the
// right ear at -a), averaged over both subjects and 1/3-octave smoothed.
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

// -------------------------------------------------------------- the head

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

// ----------------------------------------------------------------- set 1

// Common correction of set 1 below 8 kHz, dB at knots in Hz, linear between.
double Set1Correction(double hz) {
  static constexpr std::array<std::array<double, 2>, 12> knots = {{
      {0.0, -11.0}, {345.0, -9.0}, {700.0, -7.6}, {1200.0, -6.6}, {1700.0, -5.7}, {2400.0, 0.0},
      {2800.0, 0.0}, {3800.0, 3.0}, {5000.0, 5.4}, {6200.0, 3.0}, {7600.0, -5.6}, {7900.0, -6.3}}};
  if (hz >= knots.back()[0]) return knots.back()[1];
  std::size_t i = 1;
  while (knots[i][0] < hz) ++i;
  const double w = (hz - knots[i - 1][0]) / (knots[i][0] - knots[i - 1][0]);
  return (1.0 - w) * knots[i - 1][1] + w * knots[i][1];
}

// Weight of the pinna deviation: 0 below 8 kHz, raised cosine to 1 at 10 kHz.
double CrossfadeWeight(double hz) {
  if (hz <= kCrossLowHz) return 0.0;
  if (hz >= kCrossHighHz) return 1.0;
  return 0.5 - 0.5 * Cos(kPi * (hz - kCrossLowHz) / (kCrossHighHz - kCrossLowHz));
}

Spectrum Set1Spectrum(const Spectrum& normal, const Spectrum& large) {
  Spectrum out{};
  for (std::size_t k = 0; k < kBins; ++k) {
    const double hz = static_cast<double>(k) * kBinHz;
    const double w = CrossfadeWeight(hz);
    out[k] = normal[k] + (1.0 - w) * Set1Correction(hz) + w * (large[k] - normal[k] - kSet1DropDb);
  }
  return out;
}

// ------------------------------------------------------------------ ITD

struct ItdFit {
  std::vector<double> coefficients;
  double rmsResidual = 0.0;
  double maxResidual = 0.0;
  std::size_t points = 0;
};

std::vector<double> ItdBasis(double azimuthDeg, double elevationDeg) {
  const double a = Radians(azimuthDeg);
  const double e = Radians(elevationDeg);
  const double x = Sin(e);
  const double front = Sin(a) * Cos(e);
  std::array<double, kItdElevationOrder + 1> chebyshev{};
  chebyshev[0] = 1.0;
  if (kItdElevationOrder >= 1) chebyshev[1] = x;
  for (int l = 2; l <= kItdElevationOrder; ++l) chebyshev[l] = 2.0 * x * chebyshev[l - 1] - chebyshev[l - 2];
  std::vector<double> basis;
  for (int k = 0; k <= kItdAzimuthOrder; ++k) {
    const double ck = Cos(k * a);
    for (int l = 0; l <= kItdElevationOrder; ++l) basis.push_back(front * ck * chebyshev[l]);
  }
  return basis;
}

double ItdAt(const ItdFit& fit, double azimuth, double elevation) {
  const std::vector<double> basis = ItdBasis(azimuth, elevation);
  double sum = 0.0;
  for (std::size_t j = 0; j < basis.size(); ++j) sum += fit.coefficients[j] * basis[j];
  return sum;
}

// Solves the normal equations by Gaussian elimination with partial pivoting.
std::vector<double> SolveLeastSquares(const std::vector<std::vector<double>>& rows, const std::vector<double>& y) {
  const std::size_t n = rows.front().size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) a[i][j] += rows[r][i] * rows[r][j];
      a[i][n] += rows[r][i] * y[r];
    }
  }
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t i = col + 1; i < n; ++i) {
      if (std::fabs(a[i][col]) > std::fabs(a[pivot][col])) pivot = i;
    }
    std::swap(a[col], a[pivot]);
    for (std::size_t i = col + 1; i < n; ++i) {
      const double f = a[i][col] / a[col][col];
      for (std::size_t j = col; j <= n; ++j) a[i][j] -= f * a[col][j];
    }
  }
  std::vector<double> c(n, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double s = a[i][n];
    for (std::size_t j = i + 1; j < n; ++j) s -= a[i][j] * c[j];
    c[i] = s / a[i][i];
  }
  return c;
}

// Measured ITD (far minus near excess delay) at every KEMAR direction off the
// median plane whose mirror image was measured too, and the fit through them.
ItdFit FitItd(const SofaFile& kemar, double& measuredAt90) {
  std::vector<double> excess;
  for (const auto& ir : kemar.left) excess.push_back(ExcessDelay(ir));
  std::vector<std::vector<double>> rows;
  std::vector<double> values;
  measuredAt90 = 0.0;
  for (std::size_t m = 0; m < excess.size(); ++m) {
    const double a = kemar.azimuth[m];  // the near ear of our direction a is the left ear at SOFA +a
    if (a < 1e-6 || a > 180.0 - 1e-6) continue;
    for (std::size_t j = 0; j < excess.size(); ++j) {
      if (std::fabs(kemar.elevation[j] - kemar.elevation[m]) < 1e-3 &&
          std::fabs(kemar.azimuth[j] - (360.0 - a)) < 1e-3) {
        const double itd = excess[j] - excess[m];
        rows.push_back(ItdBasis(a, kemar.elevation[m]));
        values.push_back(itd);
        if (std::fabs(a - 90.0) < 1e-3 && std::fabs(kemar.elevation[m]) < 1e-3) measuredAt90 = itd;
      }
    }
  }
  ItdFit fit;
  fit.coefficients = SolveLeastSquares(rows, values);
  double sum = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double v = 0.0;
    for (std::size_t j = 0; j < rows[r].size(); ++j) v += fit.coefficients[j] * rows[r][j];
    const double residual = v - values[r];
    sum += residual * residual;
    fit.maxResidual = std::max(fit.maxResidual, std::fabs(residual));
  }
  fit.points = rows.size();
  fit.rmsResidual = std::sqrt(sum / static_cast<double>(rows.size()));
  return fit;
}

// ---------------------------------------------------------------- output

struct Direction {
  std::int32_t azimuth = 0;
  std::int32_t elevation = 0;
  std::uint32_t record = 0;
};

std::vector<Direction> GridDirections() {
  std::vector<Direction> out;
  for (std::int32_t e = -90; e <= 90; e += 6) {
    for (std::int32_t a = 180; a >= 0; a -= 3) {
      if (pavisto::IsValidDirection(a, e) != 0) out.push_back({a, e, pavisto::RecordIndexOf(a, e)});
    }
  }
  return out;
}

bool OnMedianPlane(const Direction& d) { return d.azimuth == 0 || d.azimuth == 180; }

void PutInt16(std::vector<std::uint8_t>& block, std::size_t at, std::int32_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  block[at] = static_cast<std::uint8_t>(bits & 0xFF);
  block[at + 1] = static_cast<std::uint8_t>(bits >> 8);
}

void PutFloat(std::vector<std::uint8_t>& block, std::size_t at, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

std::int32_t GetInt16(const std::vector<std::uint8_t>& block, std::size_t at) {
  const auto bits = static_cast<std::uint16_t>(block[at] | (block[at + 1] << 8));
  return static_cast<std::int16_t>(bits);
}

constexpr std::size_t kRecordBytes = 204;
constexpr std::size_t kSetBytes = 2222 * kRecordBytes;

std::size_t RecordOffset(std::size_t set, std::size_t record) { return set * kSetBytes + record * kRecordBytes; }

// ------------------------------------------------------------------ main

struct Options {
  std::string sources;
  std::string output;
  std::string provenance;
  std::string check;
  bool quiet = false;
};

int Run(const Options& options, int argc, char** argv) {
  const std::string normalName = "mit-kemar/MIT_KEMAR_normal_pinna.sofa";
  const std::string largeName = "mit-kemar/MIT_KEMAR_large_pinna.sofa";
  const std::string donorNames[2] = {"hutubs/pp91_HRIRs_measured.sofa", "hutubs/pp69_HRIRs_measured_smoothed_6.sofa"};
  SofaFile normal, large, donorA, donorB;
  {
    std::ifstream probe(options.sources + "/" + normalName, std::ios::binary);
    if (!probe) {
      std::printf("SKIPPED: no HRIR sources at %s\n", options.sources.c_str());
      return 77;
    }
  }
  if (!LoadSofa(options.sources + "/" + normalName, normal) || !LoadSofa(options.sources + "/" + largeName, large) ||
      !LoadSofa(options.sources + "/" + donorNames[0], donorA) ||
      !LoadSofa(options.sources + "/" + donorNames[1], donorB))
    return 2;

  // 1-3: equalised KEMAR spheres and the donor below -40.
  const Equalised normalEq = EqualiseKemar(normal);
  const Equalised largeEq = EqualiseKemar(large);
  SphereData donor;
  if (!BuildDonor(donorA, donorB, donor)) {
    std::fprintf(stderr, "the two HUTUBS files must share one symmetric grid\n");
    return 2;
  }
  const DonorCap donorCap(donor);
  if (!donorCap.Valid()) {
    std::fprintf(stderr, "the HUTUBS files have no ring at %.0f degrees\n", kDonorFloor);
    return 2;
  }
  const Head normalHead(normalEq.sphere, donorCap);
  const Head largeHead(largeEq.sphere, donorCap);

  // 6: the ITD fit.
  double measuredAt90 = 0.0;
  const ItdFit itdFit = FitItd(normal, measuredAt90);

  // 4-5: both ears of every direction in both sets, as minimum-phase responses.
  const std::vector<Direction> grid = GridDirections();
  std::vector<Response> responses(2 * 2222);  // index set * 2222 + record
  std::vector<float> itd(2222, 0.0f);
  for (const Direction& d : grid) {
    const double a = d.azimuth;
    const double e = d.elevation;
    const Spectrum nearNormal = normalHead.At(a, e);
    const Spectrum nearLarge = largeHead.At(a, e);
    const Response near0 = MinimumPhase100(nearNormal);
    const Response near1 = MinimumPhase100(Set1Spectrum(nearNormal, nearLarge));
    Response far0 = near0, far1 = near1;
    if (!OnMedianPlane(d)) {
      const Spectrum farNormal = normalHead.At(360.0 - a, e);
      const Spectrum farLarge = largeHead.At(360.0 - a, e);
      far0 = MinimumPhase100(farNormal);
      far1 = MinimumPhase100(Set1Spectrum(farNormal, farLarge));
      itd[d.record] = static_cast<float>(std::max(0.0, ItdAt(itdFit, a, e)));
    }
    responses[d.record] = far0;
    responses[d.record + 1] = near0;
    responses[2222 + d.record] = far1;
    responses[2222 + d.record + 1] = near1;
  }

  // 7: one gain for both sets.
  double peakDb = -1e300;
  for (const Response& h : responses) {
    const auto db = Spectrum128(h.data());
    for (double v : db) peakDb = std::max(peakDb, v);
  }
  const double gain = DbToAmplitude(kTargetPeakDb - peakDb) * 16384.0;

  std::vector<std::uint8_t> block(2 * kSetBytes, 0);
  for (std::size_t set = 0; set < 2; ++set) {
    for (std::size_t r = 0; r < 2222; ++r) {
      const Response& h = responses[set * 2222 + r];
      for (std::size_t n = 0; n < kHrirLength; ++n) {
        PutInt16(block, RecordOffset(set, r) + 2 * n, static_cast<std::int32_t>(RoundHalfAway(gain * h[n])));
      }
      PutFloat(block, RecordOffset(set, r) + 200, r % 2 == 0 ? itd[r] : 0.0f);
    }
  }

  // ---------------------------------------------------------- the report
  bool formOk = true;
  std::string report;
  char line[512];
  const auto say = [&](const char* text) { report += text; };

  std::snprintf(line, sizeof line, "Pavisto HRIR import report\n\nCommon gain: %.4f dB (largest 128-point bin of any record %.3f dB before it, %.1f dB after it)\n",
                kTargetPeakDb - peakDb, peakDb, kTargetPeakDb);
  say(line);

  // Leave-one-out interpolation at measured KEMAR directions (normal pinna, equalised).
  {
    double sumInRing = 0.0, countInRing = 0.0, worstInRing = 0.0;
    double sumRing = 0.0, countRing = 0.0, worstRing = 0.0;
    const auto& rings = normalEq.sphere.Rings();
    for (std::size_t ri = 0; ri < rings.size(); ++ri) {
      const auto& ring = rings[ri];
      if (ring.azimuths.size() < 3) continue;
      for (std::size_t i = 0; i < ring.azimuths.size(); ++i) {
        const Spectrum p = SphereData::OnRing(ring, ring.azimuths[i], i);
        double s = 0.0;
        for (std::size_t k = kReportLowBin; k <= kReportHighBin; ++k) s += (p[k] - ring.spectra[i][k]) * (p[k] - ring.spectra[i][k]);
        sumInRing += s;
        countInRing += static_cast<double>(kReportHighBin - kReportLowBin + 1);
        worstInRing = std::max(worstInRing, std::sqrt(s / static_cast<double>(kReportHighBin - kReportLowBin + 1)));
        if (ri == 0 || ri + 1 == rings.size()) continue;
        const Spectrum q = normalEq.sphere.At(ring.azimuths[i], ring.elevation, ri);
        double t = 0.0;
        for (std::size_t k = kReportLowBin; k <= kReportHighBin; ++k) t += (q[k] - ring.spectra[i][k]) * (q[k] - ring.spectra[i][k]);
        sumRing += t;
        countRing += static_cast<double>(kReportHighBin - kReportLowBin + 1);
        worstRing = std::max(worstRing, std::sqrt(t / static_cast<double>(kReportHighBin - kReportLowBin + 1)));
      }
    }
    std::snprintf(line, sizeof line,
                  "\nLeave-one-out interpolation error at measured KEMAR directions (normal pinna, equalised, RMS dB over 0.26-15.9 kHz):\n"
                  "  one direction left out, rebuilt from its ring neighbours: %.2f dB RMS (worst direction %.2f dB)\n"
                  "  one whole ring left out, rebuilt from the rings 10 degrees above and below: %.2f dB RMS (worst direction %.2f dB)\n",
                  std::sqrt(sumInRing / countInRing), worstInRing, std::sqrt(sumRing / countRing), worstRing);
    say(line);
  }

  // ITD figures.
  {
    float largest = 0.0f;
    Direction where{};
    bool positive = true;
    for (const Direction& d : grid) {
      if (itd[d.record] > largest) {
        largest = itd[d.record];
        where = d;
      }
      if (!OnMedianPlane(d) && !(itd[d.record] > 0.0f)) positive = false;
    }
    formOk = formOk && positive;
    std::snprintf(line, sizeof line,
                  "\nITD (samples at 44.1 kHz): excess-phase group delay 0.3-1.5 kHz, far minus near, %zu measured directions\n"
                  "  fit sin(a) cos(e) sum_{k<=%d, l<=%d} c_kl cos(k a) T_l(sin e): residual %.3f RMS, %.3f largest\n"
                  "  measured at (90, 0): %.3f; fitted at (90, 0): %.6f\n"
                  "  largest: %.6f at (%d, %d); positive at every direction off the median plane: %s\n",
                  itdFit.points, kItdAzimuthOrder, kItdElevationOrder, itdFit.rmsResidual, itdFit.maxResidual,
                  measuredAt90, static_cast<double>(itd[pavisto::RecordIndexOf(90, 0)]), static_cast<double>(largest),
                  where.azimuth, where.elevation, positive ? "yes" : "NO");
    say(line);
    say("  ring maxima:");
    for (std::int32_t e = -84; e <= 84; e += 12) {
      float ringMax = 0.0f;
      for (const Direction& d : grid) {
        if (d.elevation == e) ringMax = std::max(ringMax, itd[d.record]);
      }
      std::snprintf(line, sizeof line, " %d: %.2f", e, static_cast<double>(ringMax));
      say(line);
    }
    say("\n");
  }

  // Spectra of the final block, as the designer sees them.
  std::vector<std::array<double, 65>> spectra(2 * 2222);
  for (std::size_t set = 0; set < 2; ++set) {
    for (std::size_t r = 0; r < 2222; ++r) {
      std::array<double, kHrirLength> x{};
      for (std::size_t n = 0; n < kHrirLength; ++n) x[n] = GetInt16(block, RecordOffset(set, r) + 2 * n) / 16384.0;
      spectra[set * 2222 + r] = Spectrum128(x.data());
    }
  }

  // Ring-to-ring spectral change, at common azimuths of adjacent rings.
  {
    say("\nRing-to-ring spectral change, set 0, RMS dB over 128-point bins 1..46 (0.34-15.8 kHz), both ears:\n ");
    double capSum = 0.0, capCount = 0.0, measuredSum = 0.0, measuredCount = 0.0;
    for (std::int32_t e = -90; e < 90; e += 6) {
      double sum = 0.0, count = 0.0;
      for (const Direction& lower : grid) {
        if (lower.elevation != e) continue;
        if (pavisto::IsValidDirection(lower.azimuth, e + 6) == 0) continue;
        const std::uint32_t upper = pavisto::RecordIndexOf(lower.azimuth, e + 6);
        for (std::uint32_t ear = 0; ear < 2; ++ear) {
          for (std::size_t k = 1; k <= 46; ++k) {
            const double diff = spectra[upper + ear][k] - spectra[lower.record + ear][k];
            sum += diff * diff;
            count += 1.0;
          }
        }
      }
      if (count == 0.0) continue;  // the pole ring shares only azimuth 0 with its neighbour
      std::snprintf(line, sizeof line, " %d/%d: %.2f", e, e + 6, std::sqrt(sum / count));
      say(line);
      if (e + 6 <= -36) {
        capSum += sum;
        capCount += count;
      } else {
        measuredSum += sum;
        measuredCount += count;
      }
    }
    std::snprintf(line, sizeof line,
                  "\n  synthesised cap (-90..-36): %.2f dB RMS; measured region (-36..+90): %.2f dB RMS\n",
                  std::sqrt(capSum / capCount), std::sqrt(measuredSum / measuredCount));
    say(line);
  }

  // Largest sample and bin, energy and onset rules.
  for (std::size_t set = 0; set < 2; ++set) {
    std::int32_t largest = 0;
    double largestBin = -1e300;
    std::size_t lateOnsets = 0;
    double tailSum = 0.0, tailMax = 0.0;
    for (std::size_t r = 0; r < 2222; ++r) {
      double total = 0.0, tail = 0.0;
      for (std::size_t n = 0; n < kHrirLength; ++n) {
        const double v = GetInt16(block, RecordOffset(set, r) + 2 * n);
        total += v * v;
        if (n >= 80) tail += v * v;
      }
      tailSum += tail / total;
      tailMax = std::max(tailMax, tail / total);
      std::int32_t peak = 0;
      std::size_t at = 0;
      for (std::size_t n = 0; n < kHrirLength; ++n) {
        const std::int32_t v = std::abs(GetInt16(block, RecordOffset(set, r) + 2 * n));
        if (v > peak) {
          peak = v;
          at = n;
        }
      }
      largest = std::max(largest, peak);
      const std::int32_t s0 = std::abs(GetInt16(block, RecordOffset(set, r)));
      const std::int32_t s1 = std::abs(GetInt16(block, RecordOffset(set, r) + 2));
      if (!(5 * s0 >= peak || 5 * s1 >= peak) || at >= 10) ++lateOnsets;
      for (double v : spectra[set * 2222 + r]) largestBin = std::max(largestBin, v);
    }
    std::size_t louderFar = 0;
    double smallestMargin = 1e300, largestMargin = 0.0;
    for (const Direction& d : grid) {
      if (OnMedianPlane(d)) continue;
      double eFar = 0.0, eNear = 0.0;
      for (std::size_t n = 0; n < kHrirLength; ++n) {
        const double f = GetInt16(block, RecordOffset(set, d.record) + 2 * n);
        const double nr = GetInt16(block, RecordOffset(set, d.record + 1) + 2 * n);
        eFar += f * f;
        eNear += nr * nr;
      }
      if (!(eFar < eNear)) ++louderFar;
      const double margin = PowerToDb(eNear / eFar);
      smallestMargin = std::min(smallestMargin, margin);
      largestMargin = std::max(largestMargin, margin);
    }
    if (lateOnsets != 0 || (set == 0 && louderFar != 0)) formOk = false;
    std::snprintf(line, sizeof line,
                  "\nSet %zu: largest sample %d (%.4f in Q14 terms), largest 128-point bin %.3f dB\n"
                  "  records that do not start at once: %zu; energy in samples 80..99: %.3f %% on average, %.3f %% at most\n"
                  "  near-minus-far energy off the median plane: %.2f to %.2f dB; directions with a louder far ear: %zu\n",
                  set, largest, largest / 16384.0, largestBin, lateOnsets, 100.0 * tailSum / 2222.0, 100.0 * tailMax, smallestMargin, largestMargin, louderFar);
    say(line);
  }

  // Set 1 minus set 0 per 128-point bin: mean and spread (standard deviation) over all records.
  {
    say("\nSet 1 minus set 0, 128-point bins of all 2222 record pairs (dB: mean, standard deviation):\n");
    std::array<double, 65> mean{}, spread{};
    for (std::size_t k = 0; k < 65; ++k) {
      double s = 0.0, s2 = 0.0;
      for (std::size_t r = 0; r < 2222; ++r) {
        const double diff = spectra[2222 + r][k] - spectra[r][k];
        s += diff;
        s2 += diff * diff;
      }
      mean[k] = s / 2222.0;
      spread[k] = std::sqrt(std::max(0.0, s2 / 2222.0 - mean[k] * mean[k]));
      std::snprintf(line, sizeof line, "  %6.0f Hz: %7.2f %5.2f%s", static_cast<double>(k) * 44100.0 / 128.0, mean[k],
                    spread[k], k % 4 == 3 ? "\n" : "");
      say(line);
      if (k <= 23 && spread[k] > 0.8) formOk = false;
      if (k >= 24 && !(mean[k] < 0.0)) formOk = false;
    }
    say("\n  by band (mean of the bin means, largest bin spread):\n");
    const double edges[] = {0, 500, 1000, 2000, 4000, 8000, 12000, 16000, 22051};
    for (std::size_t b = 0; b + 1 < std::size(edges); ++b) {
      double m = 0.0, c = 0.0, sp = 0.0;
      for (std::size_t k = 0; k < 65; ++k) {
        const double hz = static_cast<double>(k) * 44100.0 / 128.0;
        if (hz >= edges[b] && hz < edges[b + 1]) {
          m += mean[k];
          c += 1.0;
          sp = std::max(sp, spread[k]);
        }
      }
      std::snprintf(line, sizeof line, "  %5.0f-%5.0f Hz: %7.2f dB mean, spread up to %.2f dB\n", edges[b],
                    std::min(edges[b + 1], 22050.0), m / c, sp);
      say(line);
    }
  }

  std::snprintf(line, sizeof line, "\nForm rules: %s\n", formOk ? "all hold" : "VIOLATED");
  say(line);
  const std::string blockSha = Sha256Hex(block);
  std::snprintf(line, sizeof line, "Block SHA-256: %s\n", blockSha.c_str());
  say(line);
  if (!options.quiet) std::fputs(report.c_str(), stdout);

  if (!options.output.empty()) {
    std::ofstream out(options.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", options.output.c_str());
      return 2;
    }
  }
  if (!options.provenance.empty()) {
    std::string text = "Provenance of data/hrir_sets.bin\n\nGenerator: tools/importer (pavisto_importer)\nArguments:";
    for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
    text += "\n\nSHA-256 of the inputs (paths relative to the sources folder):\n";
    for (const SofaFile* f : {&normal, &large, &donorA, &donorB}) {
      text += Sha256Hex(f->bytes) + "  " + f->path.substr(options.sources.size() + 1) + "\n";
    }
    text += "\nSHA-256 of the output:\n" + blockSha + "  hrir_sets.bin\n\n" + report;
    std::ofstream out(options.provenance, std::ios::binary);
    out << text;
  }
  if (!options.check.empty()) {
    std::vector<std::uint8_t> expected;
    if (!ReadBytes(options.check, expected)) {
      std::fprintf(stderr, "cannot read %s\n", options.check.c_str());
      return 1;
    }
    if (expected != block) {
      std::size_t first = 0;
      while (first < expected.size() && first < block.size() && expected[first] == block[first]) ++first;
      std::printf("DIFFERENT: the regenerated block differs from %s (first difference at byte %zu)\n",
                  options.check.c_str(), first);
      return 1;
    }
    std::printf("IDENTICAL: the regenerated block equals %s byte for byte\n", options.check.c_str());
  }
  return formOk ? 0 : 3;
}

}  // namespace
}  // namespace importer

int main(int argc, char** argv) {
  importer::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--sources" && hasValue) {
      options.sources = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--provenance" && hasValue) {
      options.provenance = argv[++i];
    } else if (arg == "--check" && hasValue) {
      options.check = argv[++i];
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      options.sources.clear();
      break;
    }
  }
  if (options.sources.empty()) {
    std::fprintf(stderr,
                 "usage: pavisto_importer --sources DIR [--output FILE] [--provenance FILE] [--check FILE] [--quiet]\n");
    return 2;
  }
  return importer::Run(options, argc, argv);
}
