// pavisto import: a listener's own SOFA file made into a set block.
#ifndef PAVISTO_TOOL_IMPORT_COMMAND_H
#define PAVISTO_TOOL_IMPORT_COMMAND_H

#include <string>

namespace pavisto_tool {

struct ImportOptions {
  std::string input;   // SOFA file of set 0
  std::string set1;    // SOFA file of set 1; empty: set 0 with the built-in set-1 relation
  std::string output;  // the set block, - for standard output
};

// Imports, checks the block with the library's LoadSets, reports (unless -q)
// and writes the block through a temporary file in the output's folder that
// is renamed into place. A bad input file ends the run with one line and
// exit code 2, and no output.
int Import(const ImportOptions& options);

}  // namespace pavisto_tool

#endif
