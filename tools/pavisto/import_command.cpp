// pavisto import IN.sofa [--set1 OTHER.sofa] -o OUT.hrir
#include "import_command.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cli.h"
#include "commands.h"
#include "interrupt.h"
#include "designer.h"
#include "sets_file.h"
#include "io/sound_file.h"
#include "sofa/user_import.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

namespace {

// What OutputFile would refuse, checked without creating anything: an
// existing folder or special file, a folder that is missing or not
// writable.
void CheckOutputPath(const std::string& path) {
  if (path == "-") return;
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::path target = fs::weakly_canonical(path, ignored);
  if (ignored || target.empty()) target = path;
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) UsageError("cannot write " + path + ": it is a folder");
    if (!S_ISREG(existing.st_mode)) UsageError("cannot write " + path + ": not a regular file (give - for standard output)");
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (access(folder.c_str(), W_OK | X_OK) != 0) Fail("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

int Import(const ImportOptions& options) {
#if defined(__GLIBC__)
  // The import makes and drops many spectra and responses of a few hundred
  // kilobytes: kept in the heap rather than mapped afresh and handed back
  // each time, they cost no new page faults (about a tenth of the run). The
  // peak stays that of the largest set of them alive at once.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  if (options.output.empty()) UsageError("import needs an output: -o OUT.hrir");
  RefuseOutputOverInput(options.output, options.input);
  if (!options.set1.empty()) RefuseOutputOverInput(options.output, options.set1);
  Messages().stdoutIsData = options.output == "-";
  // A folder or a file that cannot be replaced is named before the
  // import's work; the temporary file appears only once there is a block
  // to write, so a stopped or killed import leaves nothing behind.
  CheckOutputPath(options.output);
  importer::UserImport result;
  std::string error;
  if (!importer::ImportUserSets(options.input, options.set1, result, error)) Fail(error, kExitUsage);
  // The block goes through the same checks as any host's LoadSets.
  Designer designer;
  const std::string refused = LoadSetsBlock(designer.operator->(), result.block);
  if (!refused.empty()) Fail("the imported block is refused by LoadSets: " + refused);
  Report("%s\nThe block passes the library's LoadSets checks.\n", result.report.c_str());
  OutputFile output(options.output, Temporaries());
  output.WriteAll(std::string(result.block.begin(), result.block.end()));
  output.Commit();
  Report("wrote %s: a set block of %zu bytes (pavisto design --sets %s)\n",
         options.output == "-" ? "standard output" : options.output.c_str(), result.block.size(),
         options.output.c_str());
  return kExitDone;
}

Command AddImport(CLI::App& tool) {
  auto options = std::make_shared<ImportOptions>();
  CLI::App* app = tool.add_subcommand(
      "import",
      "Makes a set block (both HRIR sets in the built-in layout, 906 576 bytes) from a SOFA file "
      "of the SimpleFreeFieldHRIR convention, such as a listener's own measurement, for --sets "
      "FILE and for the library's IHrirSets::LoadSets. Takes any sample rate (resampled to "
      "44.1 kHz), responses of 64 samples or more, spherical or cartesian positions and any "
      "grid: interpolated to the design grid, with regions without measurements filled from the "
      "built-in sets' shape matched in level at the seam. The grid is a half sphere served by "
      "ear exchange, so each direction is combined with its mirror image. Prints a quality "
      "report (coverage, what was synthesised, the asymmetry averaged away, the ITD fit, the "
      "fidelity at measured directions, the ear check). A bad file gets one line and exit "
      "code 2, and no output.");
  app->add_option("IN", options->input, "SOFA file of set 0")->required()->type_name("IN.sofa");
  app->add_option("-o,--output", options->output, "the set block to write, - for standard output")
      ->required()
      ->type_name("FILE");
  app->add_option("--set1", options->set1,
                  "SOFA file of set 1: set 0 plus the difference between the two measurements "
                  "(default: set 0 plus the built-in sets' set-1 relation)")
      ->type_name("OTHER.sofa");
  return {app, [options] { return Import(*options); }};
}

}  // namespace pavisto_tool
