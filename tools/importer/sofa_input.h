// Reading measured HRIRs from SOFA files.
#ifndef PAVISTO_TOOLS_IMPORTER_SOFA_INPUT_H
#define PAVISTO_TOOLS_IMPORTER_SOFA_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace importer {

struct SofaFile {
  std::string path;
  std::vector<std::uint8_t> bytes;  // for the checksum
  std::size_t length = 0;           // samples per response
  std::vector<double> azimuth;      // SOFA degrees, 0..360, positive to the left
  std::vector<double> elevation;
  std::vector<std::vector<double>> left;
  std::vector<std::vector<double>> right;
};

// Reads a whole file.
bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads the raw responses with mysofa_load (no resampling, no normalisation).
bool LoadSofa(const std::string& path, SofaFile& file);

}  // namespace importer

#endif
