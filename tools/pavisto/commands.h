// The subcommands. Each adds itself, with its options and help, to the
// top-level parser and hands back what runs it once the command line is
// parsed; failures are thrown as ToolError.
#ifndef PAVISTO_TOOL_COMMANDS_H
#define PAVISTO_TOOL_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>

namespace pavisto_tool {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  bool polledStop = false;  // stops through Interrupted() rather than at once
};

Command AddDesign(CLI::App& tool);
Command AddFilter(CLI::App& tool);
Command AddRender(CLI::App& tool);
Command AddGenerate(CLI::App& tool);
Command AddAbout(CLI::App& tool);
Command AddImport(CLI::App& tool);  // where the tool is built with the importer

// The licence and the data attribution, embedded from LICENSE and NOTICE.
extern const char kLicenseText[];
extern const char kNoticeText[];
Command AddExport(CLI::App& tool);
Command AddPlot(CLI::App& tool);
Command AddExportDecoder(CLI::App& tool);

}  // namespace pavisto_tool

#endif
