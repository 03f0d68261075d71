#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "cli.h"

namespace pavisto_tool {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t received = 0;  // the signal number, 0 for none
volatile std::sig_atomic_t polled = 0;

// The registered temporary file; written only with the signals blocked.
char temporary[4096];
volatile std::sig_atomic_t haveTemporary = 0;

extern "C" void OnStopSignal(int signal) {
  received = signal;
  if (polled != 0) return;
  // Only async-signal-safe calls from here on.
  if (haveTemporary != 0) unlink(temporary);
  constexpr char kMessage[] = "pavisto: stopped\n";
  const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  _exit(kExitSignal + signal);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void InstallStopHandlers(bool poll) {
  polled = poll ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // While one stop is handled the others wait: the handler runs once.
  action.sa_mask = StopSet();
  for (int s : kStopSignals) sigaction(s, &action, nullptr);
  UnblockStopSignals();
}

void BlockStopSignals() {
  const sigset_t set = StopSet();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignals() {
  const sigset_t set = StopSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool RegisterTemporary(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= sizeof temporary) return false;
  std::memcpy(temporary, path, length + 1);
  haveTemporary = 1;
  return true;
}

void ForgetTemporary() {
  haveTemporary = 0;
  temporary[0] = '\0';
}

pavisto_io::TemporaryWatch* Temporaries() {
  struct Watch final : pavisto_io::TemporaryWatch {
    void Begin() override { BlockStopSignals(); }
    bool Hold(const char* path) override { return RegisterTemporary(path); }
    void Release() override { ForgetTemporary(); }
    void End() override { UnblockStopSignals(); }
  };
  static Watch watch;
  return &watch;
}

bool Interrupted() { return received != 0; }

void StopIfInterrupted(const char* detail) {
  if (!Interrupted()) return;
  std::string message = "stopped";
  if (detail != nullptr) message += std::string(" ") + detail;
  Fail(message, kExitSignal + received);
}

}  // namespace pavisto_tool
