// Ctrl-C: the handler only raises a flag; long work polls it and unwinds
// cleanly (a design batch through its progress callback, rendering and
// writing between blocks).
#ifndef PAVISTO_TOOL_INTERRUPT_H
#define PAVISTO_TOOL_INTERRUPT_H

namespace pavisto_tool {

// Installs the SIGINT handler, then unblocks SIGINT in case the parent
// started the tool with it blocked; a signal already pending is caught.
void InstallInterruptHandler();

bool Interrupted();

// Fails with "stopped" and exit code 130 once SIGINT has arrived.
void StopIfInterrupted();

}  // namespace pavisto_tool

#endif
