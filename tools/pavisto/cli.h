// Command-line plumbing shared by the subcommands: exit codes, the error
// type that ends a run, what the user asked to be told (-q, -v), and exact
// number parsing.
#ifndef PAVISTO_TOOL_CLI_H
#define PAVISTO_TOOL_CLI_H

#include <cstdio>
#include <string>
#include <string_view>

namespace pavisto_tool {

// Exit codes of the tool, as the top-level help documents them.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;  // the run failed: writing, the designer, the system
inline constexpr int kExitUsage = 2;    // bad usage or bad input: arguments, input files
inline constexpr int kExitSignal = 128; // plus the signal number: 130 SIGINT, 143 SIGTERM, 129 SIGHUP

// Ends a run: main prints "pavisto: <message>" on stderr and exits with code.
struct ToolError {
  std::string message;
  int code = kExitFailure;
};

[[noreturn]] void Fail(std::string message, int code = kExitFailure);
[[noreturn]] void UsageError(std::string message);

// What the user asked to see. Reports (what was written, what was designed)
// go to stdout unless stdout carries a sound; -q silences them and the
// progress display; -v adds detail on stderr. Errors and warnings are
// always printed, on stderr.
struct Verbosity {
  bool quiet = false;
  bool verbose = false;
  bool stdoutIsData = false;  // a sound or filter is written to stdout
};
Verbosity& Messages();

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the user asked to see on standard output (JSON, help, the licence),
// printed whatever -q says.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The reason (errno) of the first failed write to standard output through
// Report or Print, 0 while none failed; main turns it into exit code 1.
int& StdoutError();
void Detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A closed range of decimal numbers, bounds written as the user would.
struct DecimalRange {
  std::string_view low;
  std::string_view high;
};

// Strict decimal parsers: the whole text must be the number, in decimal
// ("12", "-0.5", "1e3"); hex, "inf", "nan", blanks and trailing text are
// refused. `what` names the value in the message ("--length", "azimuth").
long long ParseInteger(const std::string& text, std::string_view what);
double ParseReal(const std::string& text, std::string_view what);

// ParseReal plus a range check on the number exactly as written, before
// any rounding: "0.49999999999" is below 0.5 and "2.0000000000000001"
// above 2. `unit` follows the range in the message (" ms", "").
double ParseRealIn(const std::string& text, std::string_view what, DecimalRange range,
                   std::string_view unit = "");

// Compares two decimal numbers exactly as written: -1, 0 or 1. Both must
// pass the decimal grammar.
int CompareDecimal(std::string_view a, std::string_view b);

// Shortest readable form of a real number ("0.5", "2", "1e+10").
std::string FormatReal(double value);

}  // namespace pavisto_tool

#endif
