// A set block in a file (from pavisto import) given to a designer through
// its IHrirSets interface.
#ifndef PAVISTO_TOOL_SETS_FILE_H
#define PAVISTO_TOOL_SETS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "pavisto.h"

namespace pavisto_tool {

// LoadSets on the designer's IHrirSets. Empty when the block is accepted,
// else why not.
std::string LoadSetsBlock(IHrtfDesigner* designer, const std::vector<std::uint8_t>& block);

// Reads a set block from path and loads it; a file that cannot be read or a
// block the library refuses ends the run with one line and exit code 2.
void LoadSetsFile(IHrtfDesigner* designer, const std::string& path);

}  // namespace pavisto_tool

#endif
