// Command-line plumbing shared by the subcommands: the error type that ends
// a run, option parsing and strict number parsing.
#ifndef PAVISTO_TOOL_CLI_H
#define PAVISTO_TOOL_CLI_H

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pavisto_tool {

// Exit codes of the tool.
inline constexpr int kExitFailure = 1;   // the run failed (input, output, designer)
inline constexpr int kExitUsage = 2;     // the command line is wrong
inline constexpr int kExitStopped = 130; // stopped by SIGINT

// Ends a run: main prints "pavisto: <message>" on stderr and exits with code.
struct ToolError {
  std::string message;
  int code = kExitFailure;
};

[[noreturn]] void Fail(std::string message, int code = kExitFailure);
[[noreturn]] void UsageError(std::string message);

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string, std::less<>> values;  // options with a value; flags map to ""
  bool help = false;

  bool Has(std::string_view name) const { return values.find(name) != values.end(); }
  const std::string* Find(std::string_view name) const;
};

// Parses "--name value", "--name=value", flags, -h/--help and positionals.
// An argument that looks like a negative number ("-90", "-.5") is a
// positional; "--" ends the options. Unknown options are usage errors.
ParsedArgs ParseArgs(std::span<char* const> args, std::span<const OptionSpec> specs,
                     std::string_view command);

// Strict parsers: the whole text must be the number. `what` names the value
// in the error message ("--length", "azimuth").
long long ParseInteger(const std::string& text, std::string_view what);
double ParseReal(const std::string& text, std::string_view what);

// Shortest readable form of a real number ("0.5", "2", "1e+10").
std::string FormatReal(double value);

}  // namespace pavisto_tool

#endif
