// Command-line plumbing shared by the subcommands: exit codes, the error
// type that ends a run, and what the user asked to be told (-q, -v).
#ifndef PAVISTO_TOOL_CLI_H
#define PAVISTO_TOOL_CLI_H

#include <cstdio>
#include <string>
#include <string_view>

#include "host/decimal.h"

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

// The host's strict decimal grammar (host/decimal.h); its BadValue ends a
// run as a usage error.
using pavisto_host::CompareDecimal;
using pavisto_host::DecimalRange;
using pavisto_host::FormatReal;
using pavisto_host::ParseInteger;
using pavisto_host::ParseReal;
using pavisto_host::ParseRealIn;

}  // namespace pavisto_tool

#endif
