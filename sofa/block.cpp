// Minimum-phase responses and the block.
#include "block.h"

#include <cstddef>

#include <algorithm>
#include <cstring>

#include "alternate_set.h"
#include "parallel.h"
#include "storage/direction_grid.h"

namespace importer {

namespace {

constexpr std::size_t kFadeLength = 8;
// Far-ear spectra are power-averaged over 3 bins (258 Hz) from 1 kHz up
// before the minimum-phase step. Lateral and low far ears carry fine comb-like
// detail, finer than 100 samples can hold (441 Hz); kept, it lengthens the
// minimum-phase response, and the cut at sample 100 then takes away up to 4 %
// of its energy and leaves those ears up to 2 dB low at 8-16 kHz. The average
// keeps every band's power.
constexpr std::size_t kFarHalfWidth = 1;
constexpr double kFarSmoothFromHz = 1000.0;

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
  PolarMany(re.data(), im.data(), kFftSize);
  Fft512().Transform(re.data(), im.data(), 1);
  return re;
}

}  // namespace

void HoldLowBandPair(Spectrum& farEar, Spectrum& nearEar) {
  const double mean = 0.5 * (farEar[kLowHoldBin] + nearEar[kLowHoldBin]);
  for (std::size_t k = 0; k < kLowHoldBin; ++k) {
    // The 86 Hz bin's difference stands for 0 Hz too: the DC of the
    // measurements is mostly noise.
    const std::size_t from = k == 0 ? 1 : k;
    const double difference = nearEar[from] - farEar[from];
    farEar[k] = mean - 0.5 * difference;
    nearEar[k] = mean + 0.5 * difference;
  }
}

Spectrum SmoothFine(const Spectrum& db, std::size_t halfWidth, double fromHz) {
  Spectrum power{};
  for (std::size_t k = 0; k < kBins; ++k) power[k] = 2.0 * db[k];
  DbToAmplitudeMany(power.data(), kBins);
  Spectrum out = db;
  std::size_t first = kBins;  // the bins from fromHz up are smoothed
  for (std::size_t k = 0; k < kBins; ++k) {
    const double hz = static_cast<double>(k) * kBinHz;
    if (hz < fromHz) continue;
    first = std::min(first, k);
    double sum = 0.0, count = 0.0;
    for (std::size_t j = k >= halfWidth ? k - halfWidth : 0; j <= k + halfWidth && j < kBins; ++j) {
      sum += power[j];
      count += 1.0;
    }
    out[k] = sum / count + kFloorPower;
  }
  if (first < kBins) PowerToDbMany(out.data() + first, kBins - first);
  return out;
}

Response MinimumPhase100(const Spectrum& db, double* lost) {
  const std::vector<double> full = MinimumPhaseFull(db);
  if (lost != nullptr) {
    double total = 0.0, tail = 0.0;
    for (std::size_t n = 0; n < full.size(); ++n) {
      total += full[n] * full[n];
      if (n >= kHrirLength) tail += full[n] * full[n];
    }
    *lost = tail / total;
  }
  Response h{};
  for (std::size_t n = 0; n < kHrirLength; ++n) h[n] = full[n];
  for (std::size_t i = 0; i < kFadeLength; ++i) {
    const double w = 0.5 * (1.0 + Cos(kPi * static_cast<double>(i + 1) / static_cast<double>(kFadeLength + 1)));
    h[kHrirLength - kFadeLength + i] *= w;
  }
  return h;
}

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

std::vector<Direction> GridDirections() {
  std::vector<Direction> out;
  for (std::int32_t e = -90; e <= 90; e += 6) {
    for (std::int32_t a = 180; a >= 0; a -= 3) {
      if (pavisto::IsValidDirection(a, e) != 0) out.push_back({a, e, pavisto::RecordIndexOf(a, e)});
    }
  }
  return out;
}

Designed DesignResponses(const Head& normalHead, const Head& largeHead, const ItdFit& itdFit) {
  return DesignResponses([&normalHead](double a, double e) { return normalHead.At(a, e); },
                         [&largeHead](const Spectrum& normal, double a, double e) {
                           return Set1Spectrum(normal, largeHead.At(a, e));
                         },
                         itdFit);
}

Designed DesignResponses(const HeadAt& set0, const Set1Of& set1, const ItdFit& itdFit) {
  Designed out;
  out.grid = GridDirections();
  out.responses.assign(2 * kRecords, Response{});
  out.itd.assign(kRecords, 0.0f);
  out.lost.assign(2 * kRecords, 0.0);
  std::vector<Response>& responses = out.responses;
  std::vector<float>& itd = out.itd;
  // Each direction writes only its own records.
  ParallelFor(out.grid.size(), [&](std::size_t index) {
    const Direction& d = out.grid[index];
    const double a = d.azimuth;
    const double e = d.elevation;
    // The head is mirrored: the near (right) ear of direction a is the left
    // ear of direction -a; the far ear is the left ear of direction a.
    Spectrum nearNormal = set0(360.0 - a, e);
    double* lost = out.lost.data();
    Response near0{}, near1{}, far0{}, far1{};
    if (OnMedianPlane(d)) {
      HoldLowBand(nearNormal);
      near0 = MinimumPhase100(nearNormal, &lost[d.record + 1]);
      near1 = MinimumPhase100(set1(nearNormal, 360.0 - a, e), &lost[kRecords + d.record + 1]);
      far0 = near0;
      far1 = near1;
    } else {
      Spectrum farNormal = set0(a, e);
      HoldLowBandPair(farNormal, nearNormal);
      near0 = MinimumPhase100(nearNormal, &lost[d.record + 1]);
      near1 = MinimumPhase100(set1(nearNormal, 360.0 - a, e), &lost[kRecords + d.record + 1]);
      far0 = MinimumPhase100(SmoothFine(farNormal, kFarHalfWidth, kFarSmoothFromHz), &lost[d.record]);
      far1 = MinimumPhase100(SmoothFine(set1(farNormal, a, e), kFarHalfWidth, kFarSmoothFromHz),
                             &lost[kRecords + d.record]);
      itd[d.record] = static_cast<float>(std::max(0.0, ItdAt(itdFit, a, e)));
    }
    if (OnMedianPlane(d)) {
      lost[d.record] = lost[d.record + 1];
      lost[kRecords + d.record] = lost[kRecords + d.record + 1];
    }
    responses[d.record] = far0;
    responses[d.record + 1] = near0;
    responses[2222 + d.record] = far1;
    responses[2222 + d.record + 1] = near1;
  });
  return out;
}

Block WriteBlock(const Designed& designed, double targetPeakDb) {
  Block out;
  double peakDb = -1e300;
  for (const Response& h : designed.responses) {
    const auto db = PowerSpectrum128(h.data());
    for (double v : db) peakDb = std::max(peakDb, v);
  }
  out.peakDbBefore = peakDb;
  out.gainDb = targetPeakDb - peakDb;
  const double gain = DbToAmplitude(targetPeakDb - peakDb) * 16384.0;
  out.bytes.assign(kBlockBytes, 0);
  std::vector<std::uint8_t>& block = out.bytes;
  for (std::size_t set = 0; set < 2; ++set) {
    for (std::size_t r = 0; r < kRecords; ++r) {
      const Response& h = designed.responses[set * kRecords + r];
      for (std::size_t n = 0; n < kHrirLength; ++n) {
        PutInt16(block, RecordOffset(set, r) + 2 * n, static_cast<std::int32_t>(RoundHalfAway(gain * h[n])));
      }
      PutFloat(block, RecordOffset(set, r) + offsetof(pavisto::HrirRecord, itd), r % 2 == 0 ? designed.itd[r] : 0.0f);
    }
  }
  return out;
}

}  // namespace importer
