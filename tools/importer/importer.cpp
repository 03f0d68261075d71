// pavisto_importer: builds the two built-in HRIR sets from measured SOFA files.
//
//   pavisto_importer --sources DIR [--output FILE] [--provenance FILE] [--check FILE] [--quiet]
//
// DIR holds mit-kemar/MIT_KEMAR_normal_pinna.sofa, mit-kemar/MIT_KEMAR_large_pinna.sofa,
// hutubs/pp91_HRIRs_measured.sofa and hutubs/pp69_HRIRs_measured_smoothed_6.sofa.
// --output writes the 906 576-byte block, --provenance a text with the arguments and
// the SHA-256 of every input and of the block, --check compares the regenerated block
// byte for byte with FILE (exit 0 when equal, 1 when not, 77 when DIR is missing).
// The quality report goes to standard output.
//
// The pipeline, one stage per file (data/README.md has the long form), per ear
// on 512-point dB magnitude spectra at 44.1 kHz:
//  0. sofa_input: read each file, decide its ears from the data, azimuths
//     positive to the right.
//  1. equalisation: the normal pinna's diffuse-field equalisation, applied to
//     both KEMAR files.
//  2-3. sphere: interpolation to the grid down to -40; below it the HUTUBS
//     donors' change added to KEMAR's -40 ring.
//  4. alternate_set: set 1 from set 0, the common curve and the pinna deviation.
//  5. block: low band held per pair, far ears smoothed, minimum phase, 100 samples.
//  6. itd: excess-phase group delay, far minus near, a smooth least-squares fit.
//  7. block: one gain, Q14, the record layout of data/hrir_data.h.
//  report: the form rules (a block that breaks one is not written), the
//     set-1 relation, the energy the cut loses and the fidelity figures.
//
// Every step is plain double arithmetic in a fixed order (plain_math.h), so the same
// inputs give the same bytes on every machine.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sofa/block.h"
#include "sofa/equalisation.h"
#include "sofa/itd.h"
#include "sofa/report.h"
#include "sha256.h"
#include "sofa/sofa_input.h"
#include "sofa/sphere.h"

namespace importer {
namespace {

constexpr double kTargetPeakDb = 1.5;  // largest 128-point bin after the gain

struct Options {
  std::string sources;
  std::string output;
  std::string provenance;
  std::string check;
  bool quiet = false;
};

std::string EarLine(const std::string& name, const EarCheck& ears) {
  char line[512];
  const std::string metadata = ears.metadataLeftChannel < 0 ? std::string("cannot tell")
                               : "left at receiver " + std::to_string(ears.metadataLeftChannel);
  std::snprintf(line, sizeof line,
                "  %s: left ear at receiver %zu (at %.0f, %.0f: %.1f dB louder, %.0f samples earlier); receiver positions: %s%s\n",
                name.c_str(), ears.leftChannel, ears.azimuth, ears.elevation, ears.levelDifferenceDb,
                ears.arrivalDifference, metadata.c_str(), ears.MetadataAgrees() ? "" : " (DISAGREE: the data decides)");
  return line;
}

struct Sources {
  SofaFile normal, large, donorA, donorB;
  std::string earReport;
};

// Stage 0: reads the four files, with the ears decided from the data.
// 0 when all are read, 77 when the folder has no sources, 2 on a bad file.
int ReadSources(const std::string& folder, Sources& s) {
  const std::pair<const char*, SofaFile*> files[] = {{"mit-kemar/MIT_KEMAR_normal_pinna.sofa", &s.normal},
                                                     {"mit-kemar/MIT_KEMAR_large_pinna.sofa", &s.large},
                                                     {"hutubs/pp91_HRIRs_measured.sofa", &s.donorA},
                                                     {"hutubs/pp69_HRIRs_measured_smoothed_6.sofa", &s.donorB}};
  if (!std::ifstream(folder + "/" + files[0].first, std::ios::binary)) {
    std::printf("SKIPPED: no HRIR sources at %s\n", folder.c_str());
    return 77;
  }
  s.earReport = "\nEars, decided from the data (at SOFA azimuth +90, the listener's left, the left ear is louder and earlier):\n";
  for (const auto& [name, file] : files) {
    std::string error;
    if (!LoadSofa(folder + "/" + name, *file, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    s.earReport += EarLine(name, file->ears);
    if (!file->ears.MetadataAgrees()) {
      std::fprintf(stderr, "warning: %s: the receiver positions put the left ear at receiver %d, the data at receiver %zu; "
                           "the data decides\n", name, file->ears.metadataLeftChannel, file->ears.leftChannel);
    }
  }
  return 0;
}

std::string Provenance(const Options& options, int argc, char** argv, const Sources& s, const std::string& blockSha,
                       const std::string& report) {
  std::string text = "Provenance of data/hrir_sets.bin\n\nGenerator: tools/importer (pavisto_importer)\nArguments:";
  // The sources folder is named by its role, not by where it sat on the
  // machine that ran the import: its files are identified by their digests.
  for (int i = 1; i < argc; ++i) {
    const bool sourcesValue = i > 1 && std::string(argv[i - 1]) == "--sources";
    text += std::string(" ") + (sourcesValue ? "SOURCES" : argv[i]);
  }
  text += "\n\nSHA-256 of the inputs (paths relative to the sources folder):\n";
  for (const SofaFile* f : {&s.normal, &s.large, &s.donorA, &s.donorB}) {
    text += Sha256Hex(f->bytes) + "  " + f->path.substr(options.sources.size() + 1) + "\n";
  }
  return text + "\nSHA-256 of the output:\n" + blockSha + "  hrir_sets.bin\n\n" + report;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// 0 when the block equals the file byte for byte, else 1.
int CompareWith(const std::string& path, const std::vector<std::uint8_t>& block) {
  std::vector<std::uint8_t> expected;
  if (!ReadBytes(path, expected)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  if (expected != block) {
    std::size_t first = 0;
    while (first < expected.size() && first < block.size() && expected[first] == block[first]) ++first;
    std::printf("DIFFERENT: the regenerated block differs from %s (first difference at byte %zu)\n", path.c_str(), first);
    return 1;
  }
  std::printf("IDENTICAL: the regenerated block equals %s byte for byte\n", path.c_str());
  return 0;
}

int Run(const Options& options, int argc, char** argv) {
  Sources s;
  if (const int read = ReadSources(options.sources, s); read != 0) return read;

  // 1-3: both KEMAR sets equalised with the normal pinna's diffuse field; the donor below -40.
  const Equalised normalEq = Equalise(s.normal, DiffuseFieldEqualisation(s.normal));
  const Equalised largeEq = Equalise(s.large, normalEq.equalisation);
  SphereData donor;
  if (!BuildDonor(s.donorA, s.donorB, donor)) {
    std::fprintf(stderr, "the two HUTUBS files must share one symmetric grid\n");
    return 2;
  }
  const DonorCap donorCap(donor);
  if (!donorCap.Valid()) {
    std::fprintf(stderr, "the HUTUBS files have no ring at %.0f degrees\n", kDonorFloor);
    return 2;
  }
  const Head normalHead(normalEq.sphere, donorCap);
  const Head largeHead(largeEq.sphere, donorCap);

  // 4-7: the ITD fit, both sets' responses, the block.
  double measuredAt90 = 0.0;
  const ItdFit itdFit = FitItd(s.normal, measuredAt90);
  const Designed designed = DesignResponses(normalHead, largeHead, itdFit);
  const Block written = WriteBlock(designed, kTargetPeakDb);
  const std::vector<std::uint8_t>& block = written.bytes;

  bool formOk = true;
  std::string report = MakeReport({s.normal, normalEq, itdFit, measuredAt90, designed, written, kTargetPeakDb}, formOk);
  report.insert(report.find('\n', report.find("Common gain")) + 1, s.earReport);
  const std::string blockSha = Sha256Hex(block);
  report += "Block SHA-256: " + blockSha + "\n";
  if (!options.quiet) std::fputs(report.c_str(), stdout);
  if (!formOk) {
    std::fprintf(stderr, "the block breaks a form rule (see the report): nothing written\n");
    return 3;
  }
  if (!options.output.empty() && !WriteFile(options.output, std::string(block.begin(), block.end()))) return 2;
  if (!options.provenance.empty() &&
      !WriteFile(options.provenance, Provenance(options, argc, argv, s, blockSha, report)))
    return 2;
  return options.check.empty() ? 0 : CompareWith(options.check, block);
}

}  // namespace
}  // namespace importer

int main(int argc, char** argv) {
  importer::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--sources" && hasValue) {
      options.sources = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--provenance" && hasValue) {
      options.provenance = argv[++i];
    } else if (arg == "--check" && hasValue) {
      options.check = argv[++i];
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      options.sources.clear();
      break;
    }
  }
  if (options.sources.empty()) {
    std::fprintf(stderr,
                 "usage: pavisto_importer --sources DIR [--output FILE] [--provenance FILE] [--check FILE] [--quiet]\n");
    return 2;
  }
  return importer::Run(options, argc, argv);
}