// Reading measured HRIRs from SOFA files.
#ifndef PAVISTO_TOOLS_IMPORTER_SOFA_INPUT_H
#define PAVISTO_TOOLS_IMPORTER_SOFA_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace importer {

// Which receiver is the left ear: decided from the responses of a source at
// the listener's left (SOFA azimuth +90, elevation 0, or the measurement
// nearest to it), where the left ear is louder and earlier (or arrives with
// the other ear, in responses already made minimum phase), and checked
// against the mirror direction on the right. The receiver positions of the
// file (SOFA y positive to the left) are reported next to it.
struct EarCheck {
  std::size_t leftChannel = 0;    // receiver holding the left ear, from the data
  int metadataLeftChannel = -1;   // receiver whose position is on the left; -1 when it cannot tell
  double azimuth = 0.0;           // direction used, SOFA degrees
  double elevation = 0.0;
  double levelDifferenceDb = 0.0;   // left minus right energy there
  double arrivalDifference = 0.0;   // right minus left onset there, samples
  bool MetadataAgrees() const { return metadataLeftChannel == static_cast<int>(leftChannel); }
};

// Measured responses in this project's convention: azimuth in degrees 0..360
// positive to the listener's RIGHT (the negative of SOFA's), elevation up, and
// the ears assigned by EarCheck, whatever the receiver order of the file.
struct SofaFile {
  std::string path;
  std::vector<std::uint8_t> bytes;  // for the checksum
  std::size_t length = 0;           // samples per response
  std::vector<double> azimuth;      // 0..360, positive to the right
  std::vector<double> elevation;
  std::vector<std::vector<double>> left;
  std::vector<std::vector<double>> right;
  EarCheck ears;
};

// Reads a whole file.
bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads the raw responses with mysofa_load (no resampling, no normalisation),
// decides the ears from the data and converts the azimuths. On failure error
// says why (unreadable file, unexpected form, ears that cannot be told apart).
bool LoadSofa(const std::string& path, SofaFile& file, std::string& error);

// Decides the left ear from two-channel responses (SOFA azimuths, channels in
// file order). False when the ears cannot be told apart: no measurement near
// either side, or level and arrival pointing at different channels.
bool CheckEars(const std::vector<double>& sofaAzimuth, const std::vector<double>& elevation,
               const std::vector<std::vector<double>>& channel0, const std::vector<std::vector<double>>& channel1,
               EarCheck& ears);

}  // namespace importer

#endif
