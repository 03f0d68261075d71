#include "cli.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace pavisto_tool {

void Fail(std::string message, int code) { throw ToolError{std::move(message), code}; }

void UsageError(std::string message) { Fail(std::move(message), kExitUsage); }

Verbosity& Messages() {
  static Verbosity verbosity;
  return verbosity;
}

void Report(const char* format, ...) {
  if (Messages().quiet) return;
  std::FILE* stream = Messages().stdoutIsData ? stderr : stdout;
  va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
}

void Detail(const char* format, ...) {
  if (!Messages().verbose) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

void Warn(const char* format, ...) {
  std::fputs("pavisto: warning: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace pavisto_tool
