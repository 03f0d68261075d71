// Reading measured HRIRs from SOFA files with libmysofa.
#include "sofa_input.h"

#include <mysofa.h>

#include <cstring>
#include <fstream>

#include "spectra.h"

namespace importer {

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

}  // namespace importer
