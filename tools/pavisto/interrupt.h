// SIGINT, SIGTERM and SIGHUP. Two ways to stop:
// - at once (the default): the handler removes the registered temporary
//   output file, prints "pavisto: stopped" and exits with 128 + signal, so a
//   stop takes effect at once whatever the tool is doing (reading a long
//   input, blocked opening a FIFO, resampling);
// - on request (a design batch): the handler only records the signal; the
//   batch polls it through its progress callback and unwinds, reporting how
//   far it got, with the same exit code.
#ifndef PAVISTO_TOOL_INTERRUPT_H
#define PAVISTO_TOOL_INTERRUPT_H

#include "io/error.h"

namespace pavisto_tool {

// Installs the handlers, then unblocks the three signals in case the
// parent started the tool with them blocked; a signal already pending is
// taken here. With `polled`, signals are recorded for Interrupted().
void InstallStopHandlers(bool polled);

// Blocks the three signals (while a temporary file is created and
// registered) and restores them.
void BlockStopSignals();
void UnblockStopSignals();

// The temporary file the handler removes before it exits. The path is
// copied; a path too long for the handler's buffer is refused (false).
// Call both with the signals blocked, so that creating (or renaming) the
// file and registering (or forgetting) it happen as one step.
bool RegisterTemporary(const char* path);
void ForgetTemporary();

// The watch to give io/'s writers: it registers their temporary files with
// the signals blocked.
pavisto_io::TemporaryWatch* Temporaries();

bool Interrupted();

// Fails with "stopped" (and the detail, if any) and exit code 128 + signal
// once a polled signal has arrived.
void StopIfInterrupted(const char* detail = nullptr);

}  // namespace pavisto_tool

#endif
