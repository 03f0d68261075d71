// Minimum-phase responses and the block in the record layout of the
// library's built-in data.
#ifndef PAVISTO_TOOLS_IMPORTER_BLOCK_H
#define PAVISTO_TOOLS_IMPORTER_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include "itd.h"
#include "spectra.h"
#include "sphere.h"

namespace importer {

// Holds a pair flat below 344 Hz: the mean of the two ears at the level of
// the 344 Hz bin, their difference as measured (the loudspeaker's missing
// bass cancels in it), so the level difference falls toward low frequencies
// as it does on the head instead of staying at its 344 Hz value.
void HoldLowBandPair(Spectrum& farEar, Spectrum& nearEar);

// Power average over 2 halfWidth + 1 bins, from fromHz up.
Spectrum SmoothFine(const Spectrum& db, std::size_t halfWidth, double fromHz);

// Minimum-phase response of a dB magnitude by the folded real cepstrum,
// cut to 100 samples with the last 8 faded. lost, when given, receives the
// share of the full response's energy that lies beyond the cut.
Response MinimumPhase100(const Spectrum& db, double* lost = nullptr);

struct Direction {
  std::int32_t azimuth = 0;
  std::int32_t elevation = 0;
  std::uint32_t record = 0;
};

// The 1111 grid directions in the order of the record index.
std::vector<Direction> GridDirections();

inline bool OnMedianPlane(const Direction& d) { return d.azimuth == 0 || d.azimuth == 180; }


inline constexpr std::size_t kRecordBytes = static_cast<std::size_t>(pavisto::kHrirRecordBytes);
inline constexpr std::size_t kSetBytes = static_cast<std::size_t>(pavisto::kHrirSetBytes);
inline constexpr std::size_t kBlockBytes = static_cast<std::size_t>(pavisto::kHrirBlockBytes);
inline constexpr std::size_t kRecords = static_cast<std::size_t>(pavisto::kRecordCount);

inline std::size_t RecordOffset(std::size_t set, std::size_t record) { return set * kSetBytes + record * kRecordBytes; }

void PutInt16(std::vector<std::uint8_t>& block, std::size_t at, std::int32_t value);
void PutFloat(std::vector<std::uint8_t>& block, std::size_t at, float value);
std::int32_t GetInt16(const std::vector<std::uint8_t>& block, std::size_t at);

// Both ears of every grid direction in both sets, as minimum-phase responses
// (index set * 2222 + record), and the ITD of every far-ear record.
struct Designed {
  std::vector<Direction> grid;
  std::vector<Response> responses;
  std::vector<float> itd;
  std::vector<double> lost;  // share of each response's energy beyond sample 100
};
Designed DesignResponses(const Head& normal, const Head& large, const ItdFit& fit);

// The same from any head: set0 gives the left-ear spectrum of a direction
// (azimuth 0..360, positive to the right), set1 the set-1 spectrum of a
// direction from set 0's, already held flat below 344 Hz.
using HeadAt = std::function<Spectrum(double azimuth, double elevation)>;
using Set1Of = std::function<Spectrum(const Spectrum& set0, double azimuth, double elevation)>;
Designed DesignResponses(const HeadAt& set0, const Set1Of& set1, const ItdFit& fit);

// The block: one gain for both sets so that the largest 128-point bin of any
// record is targetPeakDb, rounded to Q14.
struct Block {
  std::vector<std::uint8_t> bytes;
  double peakDbBefore = 0.0;  // largest 128-point bin before the gain
  double gainDb = 0.0;
};
Block WriteBlock(const Designed& designed, double targetPeakDb);

}  // namespace importer

#endif
