// What the importer takes from a listener's SOFA file, read by libmysofa in a
// child process. libmysofa is not hardened against hostile files (it can
// overrun or crash on a damaged HDF5 structure), so it never runs in the
// tool's own process: the child parses the file and sends back exactly the
// arrays and attributes below over a pipe, and the parent checks every size
// on the way in. A child that crashes, runs out of time or memory, or sends
// anything malformed means the file is not readable; the parent carries on.
#ifndef PAVISTO_TOOLS_IMPORTER_SOFA_CONTENTS_H
#define PAVISTO_TOOLS_IMPORTER_SOFA_CONTENTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace importer {

// Limits of what a SOFA file may hold: the responses 2^25 samples in all
// (for example 8192 measurements of 2048 samples at both ears), also once
// their delays are applied and they are resampled to 44.1 kHz, at most
// 20 000 measurements and 65 536 samples per response. At these limits an
// import takes about 400 MB.
//
// What libmysofa itself reads bounds this further: a dataset stored whole
// (contiguous) of up to 256 MiB, so the 2^25 samples as doubles when the
// responses are not compressed; but it refuses an object header continued
// beyond the first 32 MiB of the file, so a larger file reads only where
// netCDF put its structure first. Deflated responses in chunks, as most
// tools write them, are read up to about 2^22 samples (32 MiB); beyond
// that, depending on the layout, libmysofa refuses the file, and the import
// says "too large for the SOFA reader".
inline constexpr std::size_t kMostResponseSamples = std::size_t{1} << 25;
inline constexpr std::size_t kMostMeasurements = 20000;
inline constexpr std::size_t kMostResponseLength = 65536;
inline constexpr std::size_t kMostTextLength = 4096;  // an attribute the importer reads
// A file the importer reads at all: the responses' 2^25 samples as doubles
// with room for the rest. Larger files are refused before they are read.
inline constexpr std::size_t kMostFileBytes = (std::size_t{1} << 28) + (std::size_t{1} << 24);
// libmysofa's own bound on where a file's structure may lie.
inline constexpr std::size_t kMysofaStructureBytes = std::size_t{1} << 25;
// The reader's time for a file: a base and a share per megabyte.
inline constexpr double kReaderSeconds = 20.0;
inline constexpr double kReaderSecondsPerMegabyte = 1.0;
// The reader's address space beyond what it starts with.
inline constexpr std::size_t kReaderMemoryBytes = std::size_t{3} << 30;

struct SofaContents {
  std::uint32_t M = 0, R = 0, N = 0, C = 0;  // measurements, receivers, samples, coordinates
  std::string convention;                    // global attribute SOFAConventions
  std::vector<float> sampleRate;             // Data.SamplingRate
  std::vector<float> sourcePosition;         // SourcePosition
  std::string sourceType;                    // its Type attribute
  std::vector<float> receiverPosition;       // ReceiverPosition
  std::string receiverType;                  // its Type attribute
  std::vector<float> ir;                     // Data.IR
  std::vector<float> delay;                  // Data.Delay
};

// The message the reader sends: a libmysofa error code, and on success the
// contents. Encoding and decoding are exact inverses; Decode accepts only a
// message whose every count lies within the limits above and which ends
// where its last array ends. On failure error says what is malformed.
std::vector<std::uint8_t> EncodeSofaContents(int mysofaError, const SofaContents& contents);
bool DecodeSofaContents(const std::uint8_t* data, std::size_t size, int& mysofaError, SofaContents& contents,
                        std::string& error);

// Reads the file's bytes with libmysofa in a child process, which is killed
// after `seconds` (0: kReaderSeconds plus kReaderSecondsPerMegabyte per
// megabyte). On failure error is the end of a one-line message ("a damaged
// or truncated SOFA file (...)", or "too large for the SOFA reader: ..."
// when libmysofa ran out of memory or refused the file's size) that the
// caller prefixes with the file's name.
bool ReadSofaContents(const std::vector<std::uint8_t>& bytes, SofaContents& contents, std::string& error,
                      double seconds = 0.0);

}  // namespace importer

#endif
