// Reading a listener's own SOFA file: any sample rate, response length,
// position form and azimuth range, with every fault it may carry named.
#ifndef PAVISTO_TOOLS_IMPORTER_ANY_SOFA_H
#define PAVISTO_TOOLS_IMPORTER_ANY_SOFA_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sofa_contents.h"
#include "sofa_input.h"

namespace importer {

inline constexpr double kLowestRate = 8000.0;     // Hz; outside this a sample rate is taken as absurd
inline constexpr double kHighestRate = 384000.0;
inline constexpr std::size_t kShortestResponse = 64;  // samples at the file's rate
inline constexpr std::size_t kFewestDirections = 50;  // measured directions, after merging duplicates
// Horizontal-plane coverage: measurements within this many degrees of the
// horizontal plane, taken with their mirror images, must leave no azimuth
// gap wider than kWidestHorizontalGap.
inline constexpr double kHorizontalBand = 10.0;
inline constexpr double kWidestHorizontalGap = 30.0;

// What the file held before it was brought to this project's form.
struct SofaFacts {
  double sampleRate = 0.0;
  std::size_t samples = 0;     // response length at the file's rate
  std::size_t measured = 0;    // directions in the file
  std::size_t duplicates = 0;  // of them at a position already read (the first one is kept)
  bool cartesian = false;
  double lowestElevation = 0.0, highestElevation = 0.0;
  double sofaAzimuthMin = 0.0, sofaAzimuthMax = 0.0;  // as the file stores them
  bool hadDelays = false;
};

// Reads a SimpleFreeFieldHRIR file (with libmysofa in a child process, see
// sofa_contents.h, so that a file that crashes it is only refused): positions made spherical (cartesian
// ones converted), azimuths turned to positive-right, elevations and
// azimuths rounded to 0.01 degree, duplicates dropped, delays applied as
// leading zeros, the responses resampled to 44.1 kHz (libsamplerate, best
// sinc) and cut to 512 samples from shortly before the earliest onset, and
// the ears decided from the data. On failure error is one line saying what
// is wrong with the file.
bool LoadAnySofa(const std::string& path, SofaFile& file, SofaFacts& facts, std::string& error);

// The same from the file's bytes; path only names it in messages, and
// readerSeconds, when above 0, is the reader's time limit (ReadSofaContents).
bool LoadAnySofaBytes(const std::string& path, std::vector<std::uint8_t> bytes, SofaFile& file, SofaFacts& facts,
                      std::string& error, double readerSeconds = 0.0);

// Everything after the reading: the checks of dimensions, rates, positions,
// delays and samples, and the conversion, from what the reader sent.
bool SofaFromContents(const std::string& path, const SofaContents& contents, SofaFile& file, SofaFacts& facts,
                      std::string& error);

}  // namespace importer

#endif
