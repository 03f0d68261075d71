// The import report.
#include "report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "fidelity.h"
#include "storage/direction_grid.h"

namespace importer {

namespace {
constexpr std::size_t kReportLowBin = 3;     // 258 Hz   (0.2..16 kHz on 512 points)
constexpr std::size_t kReportHighBin = 185;  // 15.9 kHz
}  // namespace

bool Set1BinHolds(std::size_t bin, double mean, double spread) {
  const double hz = static_cast<double>(bin) * kRate / 128.0;
  if (hz < 8000.0) return spread <= kSet1LowSpreadMax;
  if (bin >= 64) return true;  // Nyquist
  if (!(mean <= kSet1HighMeanMax && mean >= kSet1HighMeanMin)) return false;
  if (spread > kSet1HighSpreadMax) return false;
  return hz < kSet1SpreadFromHz || spread >= kSet1HighSpreadMin;
}

std::string MakeReport(const ReportInput& in, bool& formOk) {
  const Equalised& normalEq = in.normal;
  const ItdFit& itdFit = in.itdFit;
  const double measuredAt90 = in.measuredItdAt90;
  const std::vector<Direction>& grid = in.designed.grid;
  const std::vector<float>& itd = in.designed.itd;
  const std::vector<std::uint8_t>& block = in.block.bytes;
  const double kTargetPeakDb = in.targetPeakDb;
  const double peakDb = in.block.peakDbBefore;
  formOk = true;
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
                  "  fit sin(a) cos(e) sum_{k<=%d, l<=%d} c_kl cos(k a) T_l(sin e): residual %.3f RMS, %.3f largest, "
                  "%+.3f largest at azimuth 75..110, elevation -10..20\n"
                  "  measured at (90, 0): %.3f; fitted at (90, 0): %.6f\n"
                  "  largest: %.6f at (%d, %d); positive at every direction off the median plane: %s\n",
                  itdFit.points, kItdAzimuthOrder, kItdElevationOrder, itdFit.rmsResidual, itdFit.maxResidual, itdFit.peakResidual,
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
  std::vector<Spectrum128> spectra(2 * 2222);
  for (std::size_t set = 0; set < 2; ++set) {
    for (std::size_t r = 0; r < 2222; ++r) {
      std::array<double, kHrirLength> x{};
      for (std::size_t n = 0; n < kHrirLength; ++n) x[n] = GetInt16(block, RecordOffset(set, r) + 2 * n) / 16384.0;
      spectra[set * 2222 + r] = PowerSpectrum128(x.data());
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
    // Energy the 100-sample cut takes away from the full minimum-phase response.
    for (std::size_t ear = 0; ear < 2; ++ear) {
      double sum = 0.0, worst = 0.0;
      Direction where{};
      for (const Direction& d : grid) {
        const double lost = in.designed.lost[set * kRecords + d.record + ear];
        sum += lost;
        if (lost > worst) {
          worst = lost;
          where = d;
        }
      }
      std::snprintf(line, sizeof line, "  energy beyond sample 100, %s ear: %.3f %% on average, %.3f %% at most at (%d, %d)\n",
                    ear == 0 ? "far " : "near", 100.0 * sum / static_cast<double>(grid.size()), 100.0 * worst,
                    where.azimuth, where.elevation);
      say(line);
    }
  }

  // Set 1 minus set 0 per 128-point bin: mean and spread (standard deviation) over all records.
  {
    say("\nSet 1 minus set 0, 128-point bins of all 2222 record pairs (dB: mean, standard deviation):\n");
    std::array<double, 65> mean{}, spread{};
    std::size_t set1Misses = 0;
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
      if (!Set1BinHolds(k, mean[k], spread[k])) {
        formOk = false;
        set1Misses += 1;
      }
    }
    std::snprintf(line, sizeof line,
                  "\n  bins outside the relation (below 8 kHz spread at most %.1f dB; above it mean %.0f to %.0f dB, "
                  "spread at most %.1f dB, and at least %.0f dB from %.0f kHz; Nyquist exempt): %zu\n",
                  kSet1LowSpreadMax, kSet1HighMeanMax, kSet1HighMeanMin, kSet1HighSpreadMax, kSet1HighSpreadMin,
                  kSet1SpreadFromHz / 1000.0, set1Misses);
    say(line);
    say("  by band (mean of the bin means, largest bin spread):\n");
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

  // Fidelity of set 0's records to the measurement, and loudness of both sets.
  {
    const auto records = [&block](int set) {
      return PairSource([&block, set](int azimuth, int elevation, EarPair& pair) {
        const std::size_t d = pavisto::RecordIndexOf(azimuth, elevation);
        pair.farEar.assign(kHrirLength, 0.0);
        pair.nearEar.assign(kHrirLength, 0.0);
        for (std::size_t n = 0; n < kHrirLength; ++n) {
          pair.farEar[n] = GetInt16(block, RecordOffset(static_cast<std::size_t>(set), d) + 2 * n) / 16384.0;
          pair.nearEar[n] = GetInt16(block, RecordOffset(static_cast<std::size_t>(set), d + 1) + 2 * n) / 16384.0;
        }
        float value = 0.0f;
        std::memcpy(&value, block.data() + RecordOffset(static_cast<std::size_t>(set), d) + offsetof(pavisto::HrirRecord, itd),
                    sizeof value);
        pair.farDelay = value;
        return true;
      });
    };
    say("\nFidelity of set 0 to the normal-pinna measurement (the filters designed from it: pavisto_fidelity):\n");
    say(FidelityText(MeasureFidelity(in.measured, in.normal.equalisation, records(0)), "records").c_str());
    std::snprintf(line, sizeof line,
                  "Pink-noise loudness of the records (diffuse average, both ears): set 0 %.2f dB, set 1 %.2f dB\n",
                  PinkLoudnessDb(records(0)), PinkLoudnessDb(records(1)));
    say(line);
  }

  std::snprintf(line, sizeof line, "\nForm rules: %s\n", formOk ? "all hold" : "VIOLATED");
  say(line);
  return report;
}

}  // namespace importer
