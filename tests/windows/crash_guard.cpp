// Linked into every Windows test program: an unhandled exception (a crash)
// ends the program with exit status 3 after one line on stderr. Left to
// itself, wine starts its debugger and the process may end with status 0,
// which would read as a pass.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI ReportAndFail(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "unhandled exception 0x%08lX at %p\n", info->ExceptionRecord->ExceptionCode,
               info->ExceptionRecord->ExceptionAddress);
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = [] {
  SetUnhandledExceptionFilter(&ReportAndFail);
  return true;
}();

}  // namespace
