// Fidelity of built-in responses to the measurement.
#include "fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "itd.h"
#include "plain_math.h"
#include "storage/direction_grid.h"

namespace importer {
namespace {

constexpr std::size_t kFine = 4096;  // 10.8 Hz bins: room for 1/3-octave bands from 200 Hz
constexpr double kFineHz = 44100.0 / static_cast<double>(kFine);

const Fft& FineFft() {
  static const Fft fft(kFine);
  return fft;
}

// Power per bin, 0..kFine/2, of a response zero-padded to kFine points.
std::vector<double> PowerSpectrum(const std::vector<double>& ir, double gainDb = 0.0) {
  std::vector<double> re(kFine, 0.0), im(kFine, 0.0);
  for (std::size_t n = 0; n < ir.size() && n < kFine; ++n) re[n] = ir[n];
  FineFft().Transform(re.data(), im.data(), -1);
  const double g = DbToAmplitude(2.0 * gainDb);
  std::vector<double> p(kFine / 2 + 1);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = g * (re[k] * re[k] + im[k] * im[k]);
  return p;
}

// The measured power spectrum with the equalisation set 0 was given, interpolated
// from the 512-point equalisation curve.
std::vector<double> EqualisedPower(const std::vector<double>& ir, const Equalisation& eq) {
  std::vector<double> p = PowerSpectrum(ir);
  std::vector<double> gain(p.size());
  for (std::size_t k = 0; k < p.size(); ++k) {
    const double x = static_cast<double>(k) * kFineHz / kBinHz;
    const std::size_t i = std::min(static_cast<std::size_t>(x), kBins - 2);
    const double w = x - static_cast<double>(i);
    gain[k] = 2.0 * ((1.0 - w) * eq.eqDb[i] + w * eq.eqDb[i + 1]);
  }
  DbToAmplitudeMany(gain.data(), gain.size());
  for (std::size_t k = 0; k < p.size(); ++k) p[k] *= gain[k];
  return p;
}

// Mean power in [lo, hi) Hz, in dB.
double BandDb(const std::vector<double>& p, double lo, double hi) {
  double sum = 0.0, count = 0.0;
  // The bins' frequencies rise with k: the band's bins are one run, found
  // from two bins below lo (whose frequencies are below it) up to the first
  // at or above hi, and added in the same ascending order.
  const double below = std::floor(lo / kFineHz) - 2.0;
  const std::size_t from = below > 0.0 ? static_cast<std::size_t>(below) : 0;
  for (std::size_t k = from; k < p.size(); ++k) {
    const double f = static_cast<double>(k) * kFineHz;
    if (f >= hi) break;
    if (f >= lo) {
      sum += p[k];
      count += 1.0;
    }
  }
  return PowerToDb(sum / count + 1e-30);
}

std::vector<double> ThirdOctaveDb(const std::vector<double>& p) {
  std::vector<double> out;
  const double sixth = Exp(kLn2Hi / 6.0 + kLn2Lo / 6.0);
  for (int n = -7; n <= 12; ++n) {  // 198 Hz .. 16 kHz
    const double fc = 1000.0 * Exp((kLn2Hi + kLn2Lo) * static_cast<double>(n) / 3.0);
    out.push_back(BandDb(p, fc / sixth, fc * sixth));
  }
  return out;
}

std::vector<double> OctaveDb(const std::vector<double>& p) {
  std::vector<double> out;
  const double half = Exp(kLn2Hi / 2.0 + kLn2Lo / 2.0);
  for (double fc : kIldCentres) out.push_back(BandDb(p, fc / half, fc * half));
  return out;
}

// Measured index at (azimuth 0..360 in this project's convention, elevation), or SIZE_MAX.
std::size_t Find(const SofaFile& f, double azimuth, double elevation) {
  for (std::size_t m = 0; m < f.azimuth.size(); ++m) {
    if (std::fabs(f.elevation[m] - elevation) < 1e-3 &&
        (std::fabs(f.azimuth[m] - azimuth) < 1e-3 || std::fabs(std::fabs(f.azimuth[m] - azimuth) - 360.0) < 1e-3))
      return m;
  }
  return SIZE_MAX;
}

struct Compared {
  int azimuth, elevation;
  std::vector<double> pair[2], measured[2];  // power spectra, far then near
  double itdPair, itdMeasured;
};

}  // namespace

Fidelity MeasureFidelity(const SofaFile& measured, const Equalisation& eq, const PairSource& source,
                         const SofaFile* otherEar) {
  std::vector<Compared> all;
  for (std::int32_t e = -90; e <= 90; e += 6) {
    for (std::int32_t a = 0; a <= 180; a += 3) {
      if (pavisto::IsValidDirection(a, e) == 0) continue;
      // The mirrored head: the far ear is the left ear at a, the near ear the left ear at -a.
      const std::size_t far = Find(measured, a, e);
      const std::size_t near = Find(measured, a == 0 ? 0.0 : 360.0 - a, e);
      if (far == SIZE_MAX || near == SIZE_MAX) continue;
      EarPair pair;
      if (!source(a, e, pair)) continue;
      Compared c{a, e, {PowerSpectrum(pair.farEar), PowerSpectrum(pair.nearEar)},
                 {EqualisedPower(measured.left[far], eq), EqualisedPower(measured.left[near], eq)}, 0.0, 0.0};
      c.itdPair = (MeanGroupDelay(pair.farEar) + pair.farDelay) - (MeanGroupDelay(pair.nearEar) + pair.nearDelay);
      c.itdMeasured = MeanGroupDelay(measured.left[far]) - MeanGroupDelay(measured.left[near]);
      if (otherEar != nullptr) {
        const std::size_t otherFar = Find(*otherEar, a, e);
        const std::size_t otherNear = Find(*otherEar, a == 0 ? 0.0 : 360.0 - a, e);
        if (otherFar != SIZE_MAX && otherNear != SIZE_MAX) {
          const double other = MeanGroupDelay(otherEar->left[otherFar]) - MeanGroupDelay(otherEar->left[otherNear]);
          c.itdMeasured = 0.5 * (c.itdMeasured + other);
        }
      }
      all.push_back(std::move(c));
    }
  }
  Fidelity f;
  f.directions = all.size();
  if (all.empty()) return f;
  // One level offset for everything: the block's gain and the designer's scale.
  std::vector<std::vector<double>> diffs;
  double offset = 0.0, count = 0.0;
  for (const Compared& c : all) {
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const std::vector<double> p = ThirdOctaveDb(c.pair[ear]);
      const std::vector<double> m = ThirdOctaveDb(c.measured[ear]);
      std::vector<double> d(p.size());
      for (std::size_t b = 0; b < p.size(); ++b) {
        d[b] = p[b] - m[b];
        offset += d[b];
        count += 1.0;
      }
      diffs.push_back(std::move(d));
    }
  }
  offset /= count;
  f.offsetDb = offset;
  std::vector<double> lsd;
  for (const std::vector<double>& d : diffs) {
    double s = 0.0;
    for (double v : d) s += (v - offset) * (v - offset);
    lsd.push_back(std::sqrt(s / static_cast<double>(d.size())));
  }
  std::sort(lsd.begin(), lsd.end());
  f.lsdMedian = lsd.size() % 2 == 1 ? lsd[lsd.size() / 2] : 0.5 * (lsd[lsd.size() / 2 - 1] + lsd[lsd.size() / 2]);
  f.lsdP95 = lsd[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(lsd.size()))) - 1];
  f.lsdMax = lsd.back();

  double itdSum = 0.0, itdCount = 0.0, ildCount = 0.0;
  for (const Compared& c : all) {
    if (c.azimuth == 0 || c.azimuth == 180) continue;
    const std::vector<double> pf = OctaveDb(c.pair[0]), pn = OctaveDb(c.pair[1]);
    const std::vector<double> mf = OctaveDb(c.measured[0]), mn = OctaveDb(c.measured[1]);
    for (std::size_t b = 0; b < kIldBands; ++b) {
      const double error = std::fabs((pn[b] - pf[b]) - (mn[b] - mf[b]));
      f.ildMeanError[b] += error;
      f.ildMaxError[b] = std::max(f.ildMaxError[b], error);
    }
    ildCount += 1.0;
    if (c.azimuth == 90 && c.elevation == 0) {
      f.ildLow90 = BandDb(c.pair[1], 20.0, 200.0) - BandDb(c.pair[0], 20.0, 200.0);
      f.ildLowMeasured90 = BandDb(c.measured[1], 20.0, 200.0) - BandDb(c.measured[0], 20.0, 200.0);
      f.itd90 = c.itdPair;
      f.itdMeasured90 = c.itdMeasured;
    }
    const double error = c.itdPair - c.itdMeasured;
    itdSum += error * error;
    itdCount += 1.0;
    if (std::fabs(error) > std::fabs(f.itdMaxError)) {
      f.itdMaxError = error;
      f.itdMaxAzimuth = c.azimuth;
      f.itdMaxElevation = c.elevation;
    }
    if (c.elevation == 0 && c.azimuth >= 75 && c.azimuth <= 105 && std::fabs(error) > std::fabs(f.itdPeakError))
      f.itdPeakError = error;
  }
  for (std::size_t b = 0; b < kIldBands; ++b) f.ildMeanError[b] /= ildCount;
  f.itdRmsError = std::sqrt(itdSum / itdCount);
  return f;
}

std::string FidelityText(const Fidelity& f, const char* what) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line,
                "  %s, %zu directions that coincide with measured ones:\n"
                "    log-spectral distance (1/3 octave, 0.2-16 kHz, both ears, common offset %.2f dB): "
                "%.2f / %.2f / %.2f dB median / p95 / max\n    ILD error per octave band (mean / max dB):",
                what, f.directions, f.offsetDb, f.lsdMedian, f.lsdP95, f.lsdMax);
  text += line;
  for (std::size_t b = 0; b < kIldBands; ++b) {
    std::snprintf(line, sizeof line, " %.0f Hz %.2f/%.2f", kIldCentres[b], f.ildMeanError[b], f.ildMaxError[b]);
    text += line;
  }
  std::snprintf(line, sizeof line,
                "\n    ILD at (90, 0), 20-200 Hz: %.2f dB (measured %.2f dB)\n"
                "    ITD (group delay 0.3-1.5 kHz plus delay, far minus near): error %.3f RMS, largest %+.3f at (%d, %d); "
                "at azimuth 75-105, elevation 0: %+.3f; at (90, 0) %.3f (measured %.3f)\n",
                f.ildLow90, f.ildLowMeasured90, f.itdRmsError, f.itdMaxError, f.itdMaxAzimuth, f.itdMaxElevation,
                f.itdPeakError, f.itd90, f.itdMeasured90);
  text += line;
  return text;
}

double PinkLoudnessDb(const PairSource& source) {
  double total = 0.0, weights = 0.0;
  for (std::int32_t e = -90; e <= 90; e += 6) {
    for (std::int32_t a = 0; a <= 180; a += 3) {
      if (pavisto::IsValidDirection(a, e) == 0) continue;
      EarPair pair;
      if (!source(a, e, pair)) continue;
      double w = 0.0;
      if (e == 90 || e == -90) {
        w = kPi * (1.0 - Cos(Radians(3.0)));  // the polar cap, over half the sphere
      } else {
        const std::int32_t m = std::abs(e) <= 30 ? 3 : std::abs(e) <= 60 ? 6 : 12;
        const double width = (a == 0 || a == 180) ? 0.5 * m : static_cast<double>(m);
        w = Cos(Radians(e)) * Radians(6.0) * Radians(width);
      }
      for (const std::vector<double>* ear : {&pair.farEar, &pair.nearEar}) {
        const std::vector<double> p = PowerSpectrum(*ear);
        double s = 0.0, n = 0.0;
        for (std::size_t k = 1; k < p.size(); ++k) {
          const double hz = static_cast<double>(k) * kFineHz;
          if (hz < 20.0 || hz > 20000.0) continue;
          s += p[k] / hz;
          n += 1.0 / hz;
        }
        total += w * s / n;
        weights += w;
      }
    }
  }
  return PowerToDb(total / weights);
}

}  // namespace importer
