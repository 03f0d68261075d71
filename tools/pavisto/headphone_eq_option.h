// render's --headphone-eq FILE: the correction read, made for the output
// rate, and a warning when it boosts.
#ifndef PAVISTO_TOOL_HEADPHONE_EQ_OPTION_H
#define PAVISTO_TOOL_HEADPHONE_EQ_OPTION_H

#include <CLI/CLI.hpp>

#include <string>

#include "io/headphone_correction.h"

namespace pavisto_tool {

void AddHeadphoneEqOption(CLI::App& render, std::string& path);

// Null when `path` is empty. A bad file fails with exit code 2 naming the
// file (and its line); a correction that boosts anywhere is a warning, as
// the output needs that much headroom.
pavisto_io::HeadphoneEqPointer LoadHeadphoneEq(const std::string& path, int rate);

}  // namespace pavisto_tool

#endif
