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

int& StdoutError() {
  static int error = 0;
  return error;
}

namespace {

void PrintTo(std::FILE* stream, const char* format, va_list args) {
  errno = 0;
  if (std::vfprintf(stream, format, args) < 0 && stream == stdout && StdoutError() == 0) {
    StdoutError() = errno != 0 ? errno : EIO;
  }
}

}  // namespace

void Report(const char* format, ...) {
  if (Messages().quiet) return;
  va_list args;
  va_start(args, format);
  PrintTo(Messages().stdoutIsData ? stderr : stdout, format, args);
  va_end(args);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintTo(stdout, format, args);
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
