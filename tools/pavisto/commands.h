// The subcommands. Each takes the arguments after its name and returns the
// exit code; failures are thrown as ToolError.
#ifndef PAVISTO_TOOL_COMMANDS_H
#define PAVISTO_TOOL_COMMANDS_H

#include <span>

namespace pavisto_tool {

int RunDesign(std::span<char* const> args);
int RunFilter(std::span<char* const> args);
int RunRender(std::span<char* const> args);
int RunGenerate(std::span<char* const> args);
int RunExport(std::span<char* const> args);
int RunPlot(std::span<char* const> args);

}  // namespace pavisto_tool

#endif
