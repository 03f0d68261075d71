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

#include "block.h"
#include "equalisation.h"
#include "itd.h"
#include "report.h"
#include "sha256.h"
#include "sofa_input.h"
#include "sphere.h"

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

int Run(const Options& options, int argc, char** argv) {
  const std::string normalName = "mit-kemar/MIT_KEMAR_normal_pinna.sofa";
  const std::string largeName = "mit-kemar/MIT_KEMAR_large_pinna.sofa";
  const std::string donorNames[2] = {"hutubs/pp91_HRIRs_measured.sofa", "hutubs/pp69_HRIRs_measured_smoothed_6.sofa"};
  SofaFile normal, large, donorA, donorB;
  {
    std::ifstream probe(options.sources + "/" + normalName, std::ios::binary);
    if (!probe) {
      std::printf("SKIPPED: no HRIR sources at %s\n", options.sources.c_str());
      return 77;
    }
  }
  // 1: reading, with the ears decided from the data.
  std::string earReport = "\nEars, decided from the data (at SOFA azimuth +90, the listener's left, the left ear is louder and earlier):\n";
  const std::pair<const std::string*, SofaFile*> files[] = {
      {&normalName, &normal}, {&largeName, &large}, {&donorNames[0], &donorA}, {&donorNames[1], &donorB}};
  for (const auto& [name, file] : files) {
    std::string error;
    if (!LoadSofa(options.sources + "/" + *name, *file, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    earReport += EarLine(*name, file->ears);
    if (!file->ears.MetadataAgrees()) {
      std::fprintf(stderr, "warning: %s: the receiver positions put the left ear at receiver %d, the data at receiver %zu; "
                           "the data decides\n", name->c_str(), file->ears.metadataLeftChannel, file->ears.leftChannel);
    }
  }

  // 2-3: both KEMAR sets equalised with the normal pinna's diffuse field; the donor below -40.
  const Equalised normalEq = Equalise(normal, DiffuseFieldEqualisation(normal));
  const Equalised largeEq = Equalise(large, normalEq.equalisation);
  SphereData donor;
  if (!BuildDonor(donorA, donorB, donor)) {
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

  // 6: the ITD fit.
  double measuredAt90 = 0.0;
  const ItdFit itdFit = FitItd(normal, measuredAt90);
  const Designed designed = DesignResponses(normalHead, largeHead, itdFit);
  const Block written = WriteBlock(designed, kTargetPeakDb);
  const std::vector<std::uint8_t>& block = written.bytes;

  bool formOk = true;
  std::string report = MakeReport({normal, normalEq, itdFit, measuredAt90, designed, written, kTargetPeakDb}, formOk);
  report.insert(report.find('\n', report.find("Common gain")) + 1, earReport);
  const std::string blockSha = Sha256Hex(block);
  report += "Block SHA-256: " + blockSha + "\n";
  if (!options.quiet) std::fputs(report.c_str(), stdout);

  if (!formOk) {
    std::fprintf(stderr, "the block breaks a form rule (see the report): nothing written\n");
    return 3;
  }
  if (!options.output.empty()) {
    std::ofstream out(options.output, std::ios::binary);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", options.output.c_str());
      return 2;
    }
  }
  if (!options.provenance.empty()) {
    std::string text = "Provenance of data/hrir_sets.bin\n\nGenerator: tools/importer (pavisto_importer)\nArguments:";
    // The sources folder is named by its role, not by where it sat on the
    // machine that ran the import: its files are identified by their digests.
    for (int i = 1; i < argc; ++i) {
      const bool sourcesValue = i > 1 && std::string(argv[i - 1]) == "--sources";
      text += std::string(" ") + (sourcesValue ? "SOURCES" : argv[i]);
    }
    text += "\n\nSHA-256 of the inputs (paths relative to the sources folder):\n";
    for (const SofaFile* f : {&normal, &large, &donorA, &donorB}) {
      text += Sha256Hex(f->bytes) + "  " + f->path.substr(options.sources.size() + 1) + "\n";
    }
    text += "\nSHA-256 of the output:\n" + blockSha + "  hrir_sets.bin\n\n" + report;
    std::ofstream out(options.provenance, std::ios::binary);
    out << text;
  }
  if (!options.check.empty()) {
    std::vector<std::uint8_t> expected;
    if (!ReadBytes(options.check, expected)) {
      std::fprintf(stderr, "cannot read %s\n", options.check.c_str());
      return 1;
    }
    if (expected != block) {
      std::size_t first = 0;
      while (first < expected.size() && first < block.size() && expected[first] == block[first]) ++first;
      std::printf("DIFFERENT: the regenerated block differs from %s (first difference at byte %zu)\n",
                  options.check.c_str(), first);
      return 1;
    }
    std::printf("IDENTICAL: the regenerated block equals %s byte for byte\n", options.check.c_str());
  }
  return formOk ? 0 : 3;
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