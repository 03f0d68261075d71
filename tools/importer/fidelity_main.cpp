// pavisto_fidelity: how close the library's built-in set 0, and the filters
// the library designs from it, are to the measurement they were made from.
//
//   pavisto_fidelity --sources DIR [--length N]
//
// DIR is the importer's sources folder. Prints the log-spectral distance, the
// ILD per octave band and the ITD of the built-in records and of designed
// N-tap filters (default 64, at 44.1 kHz, default shaping) at the directions
// that coincide with measured ones, and the pink-noise loudness of both sets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/hrir_data.h"
#include "sofa/equalisation.h"
#include "sofa/fidelity.h"
#include "pavisto.h"
#include "sofa/sofa_input.h"
#include "storage/direction_grid.h"

namespace {

importer::PairSource Records(int set) {
  return [set](int azimuth, int elevation, importer::EarPair& pair) {
    const std::int32_t d = static_cast<std::int32_t>(pavisto::RecordIndexOf(azimuth, elevation));
    const pavisto::HrirRecord& far = pavisto::HrirRecordOf(set, d);
    const pavisto::HrirRecord& near = pavisto::HrirRecordOf(set, d + 1);
    pair.farEar.assign(pavisto::kHrirLength, 0.0);
    pair.nearEar.assign(pavisto::kHrirLength, 0.0);
    for (std::int32_t n = 0; n < pavisto::kHrirLength; ++n) {
      pair.farEar[n] = far.samples[n] / 16384.0;
      pair.nearEar[n] = near.samples[n] / 16384.0;
    }
    pair.farDelay = far.itd;
    pair.nearDelay = 0.0;
    return true;
  };
}

importer::PairSource Designed(IHrtfDesigner* hrtf) {
  return [hrtf](int azimuth, int elevation, importer::EarPair& pair) {
    std::int16_t leftDelay = 0, rightDelay = 0;
    const std::int16_t *left = nullptr, *right = nullptr;
    if (hrtf->GetFilter(azimuth, elevation, &leftDelay, &left, &rightDelay, &right) != PAVISTO_S_OK) return false;
    const std::int32_t n = hrtf->GetFilterLength();
    // Azimuth 0..180: the source is on the right, the left ear is the far ear.
    pair.farEar.assign(left, left + n);
    pair.nearEar.assign(right, right + n);
    for (double& v : pair.farEar) v /= 16384.0;
    for (double& v : pair.nearEar) v /= 16384.0;
    pair.farDelay = leftDelay;
    pair.nearDelay = rightDelay;
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string sources;
  int length = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--sources") sources = argv[i + 1];
    if (arg == "--length") length = std::atoi(argv[i + 1]);
  }
  if (sources.empty()) {
    std::fprintf(stderr, "usage: pavisto_fidelity --sources DIR [--length N]\n");
    return 2;
  }
  importer::SofaFile normal;
  std::string error;
  if (!importer::LoadSofa(sources + "/mit-kemar/MIT_KEMAR_normal_pinna.sofa", normal, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const importer::Equalisation eq = importer::DiffuseFieldEqualisation(normal);
  IHrtfDesigner* hrtf = CreatePavisto();
  if (hrtf == nullptr || hrtf->SetFilterLength(length) != PAVISTO_S_OK || hrtf->SetSampleRate(44100) != PAVISTO_S_OK) {
    std::fprintf(stderr, "cannot set up a designer\n");
    return 2;
  }
  std::printf("Fidelity of set 0 to the normal-pinna measurement:\n%s",
              importer::FidelityText(importer::MeasureFidelity(normal, eq, Records(0)), "records").c_str());
  const std::string designed = "designed " + std::to_string(length) + "-tap filters at 44.1 kHz";
  std::printf("%s", importer::FidelityText(importer::MeasureFidelity(normal, eq, Designed(hrtf)), designed.c_str()).c_str());
  std::printf("Pink-noise loudness (diffuse average, both ears):\n");
  for (int set = 0; set < 2; ++set) {
    hrtf->SetAlternateSet(set);
    std::printf("  set %d: records %.2f dB, %s %.2f dB\n", set, importer::PinkLoudnessDb(Records(set)),
                designed.c_str(), importer::PinkLoudnessDb(Designed(hrtf)));
  }
  hrtf->Release();
  return 0;
}
