// The tool's help as the user reads it: wrapped to the terminal, with
// examples per command, suggestions for mistyped commands and options, and
// the build named in the version text. Both programs (pavisto and
// pavisto-all) format their help through here.
#ifndef PAVISTO_TOOL_HELP_H
#define PAVISTO_TOOL_HELP_H

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pavisto_tool {

// Columns of the terminal on standard output, 80 where it is no terminal.
std::size_t HelpWidth();

// Text in lines of at most width columns, broken only between words (a word
// longer than a line stands alone on its own): the first line starts with
// firstIndent spaces, every other line with indent spaces. Line breaks in the
// text start new paragraphs, indented alike.
std::string Wrap(std::string_view text, std::size_t width, std::size_t indent, std::size_t firstIndent);

// The help formatter of every command: descriptions, options and footers
// wrapped to width, and each command's examples before its footer.
std::shared_ptr<CLI::Formatter> MakeHelpFormatter(std::size_t width);

// A command line and what it does; command "" is the tool itself.
struct Example {
  const char* line;
  const char* what;
};
const std::vector<Example>& ExamplesOf(const std::string& command);

// The candidate closest to word (a typo: few letters apart, or a prefix of
// just one candidate), empty when none is close.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);

// ", did you mean 'X'?" for the first word of argv that looks like an option
// but names none of command's (or the tool's) options; empty when there is
// none or nothing is close.
std::string OptionHint(const CLI::App& tool, const CLI::App* command, int argc, char** argv);

// The build: "commit C, B build".
std::string BuildText();

// pavisto-all alone: the versions of the file libraries it runs on
// ("libsndfile 1.2.0, libsamplerate 0.2.2, libmysofa 1.3.1, netCDF 4.9.0").
std::string LibraryVersions();

// pavisto-all alone: `pavisto-all __generate KIND [FILE]` prints (or writes
// to FILE) the manual page (man), the bash completion (bash), the reference
// page (markdown) or the examples of the help, one command line a line
// (examples).
inline constexpr char kGenerateDocs[] = "__generate";
bool GenerateDocs(const CLI::App& tool, const std::string& kind, const char* path);

}  // namespace pavisto_tool

#endif
