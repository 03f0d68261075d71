// Minimum-phase responses and the block.
#include "block.h"

#include <cstddef>

#include <algorithm>
#include <cstring>

#include "alternate_set.h"
#include "storage/direction_grid.h"

namespace importer {

namespace {

constexpr std::size_t kFadeLength = 8;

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

}  // namespace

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
  Designed out;
  out.grid = GridDirections();
  out.responses.assign(2 * kRecords, Response{});
  out.itd.assign(kRecords, 0.0f);
  std::vector<Response>& responses = out.responses;
  std::vector<float>& itd = out.itd;
  for (const Direction& d : out.grid) {
    const double a = d.azimuth;
    const double e = d.elevation;
    // The head is mirrored: the near (right) ear of direction a is the left
    // ear of direction -a; the far ear is the left ear of direction a.
    const Spectrum nearNormal = normalHead.At(360.0 - a, e);
    const Spectrum nearLarge = largeHead.At(360.0 - a, e);
    const Response near0 = MinimumPhase100(nearNormal);
    const Response near1 = MinimumPhase100(Set1Spectrum(nearNormal, nearLarge));
    Response far0 = near0, far1 = near1;
    if (!OnMedianPlane(d)) {
      const Spectrum farNormal = normalHead.At(a, e);
      const Spectrum farLarge = largeHead.At(a, e);
      far0 = MinimumPhase100(farNormal);
      far1 = MinimumPhase100(Set1Spectrum(farNormal, farLarge));
      itd[d.record] = static_cast<float>(std::max(0.0, ItdAt(itdFit, a, e)));
    }
    responses[d.record] = far0;
    responses[d.record + 1] = near0;
    responses[2222 + d.record] = far1;
    responses[2222 + d.record + 1] = near1;
  }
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
