// pavisto: designs, inspects and listens to the designer's HRTF filters,
// using the library only through its public header and shared library.
#include <cstdio>
#include <cstring>
#include <exception>
#include <span>
#include <string_view>

#include "cli.h"
#include "commands.h"
#include "interrupt.h"

namespace {

constexpr char kUsage[] =
    "usage: pavisto COMMAND [options]   (pavisto COMMAND --help for more)\n"
    "commands:\n"
    "  design [--all-tables]                  design one table or all six, then summarise\n"
    "  filter AZIMUTH ELEVATION [--json]      print the filter pair of the nearest grid direction\n"
    "  filter --all [--json]                  print every direction of the table\n"
    "  export OUT.sofa [--json]               write the table as a SOFA file\n"
    "  plot KIND OUT.png|OUT.svg              plot responses, ITD/ILD maps, the horizontal plane\n"
    "  render IN OUT [--azimuth A --elevation E | --path T:A:E,...]\n"
    "                                         render a sound to binaural stereo\n"
    "  generate OUT [--signal bursts|chirps]  write a mono test sound\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace pavisto_tool;
  InstallInterruptHandler();
  const std::span<char* const> all(argv, static_cast<std::size_t>(argc));
  try {
    if (all.size() < 2) UsageError("no command given (design, filter, render, generate, export, plot; see pavisto --help)");
    const std::string_view command = all[1];
    const auto rest = all.subspan(2);
    if (command == "--help" || command == "-h" || command == "help") {
      std::printf("%s", kUsage);
      return 0;
    }
    if (command == "--version") {
      std::printf("pavisto %s\n", PAVISTO_TOOL_VERSION);
      return 0;
    }
    if (command == "design") return RunDesign(rest);
    if (command == "filter") return RunFilter(rest);
    if (command == "render") return RunRender(rest);
    if (command == "generate") return RunGenerate(rest);
    if (command == "export") return RunExport(rest);
    if (command == "plot") return RunPlot(rest);
    UsageError("unknown command '" + std::string(command) +
               "' (design, filter, render, generate, export, plot; see pavisto --help)");
  } catch (const ToolError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "pavisto: %s\n", error.message.c_str());
    return error.code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pavisto: %s\n", error.what());
    return kExitFailure;
  }
}
