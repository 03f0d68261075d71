// How io/ fails and what it asks of its host. Its readers and writers throw
// Error, naming the file and the reason; the host decides what that means to
// its user (the tool: an exit code; Python: OSError or ValueError). io/ sets
// up no signal handling and keeps no process-wide state: a host that must
// remove a half-written file when a signal ends the process gives the
// writers a TemporaryWatch.
#ifndef PAVISTO_IO_ERROR_H
#define PAVISTO_IO_ERROR_H

#include <stdexcept>
#include <string>

namespace pavisto_io {

enum class Cause {
  kSystem,  // the system failed: writing, memory, a library underneath
  kInput,   // what was given is wrong: a file that cannot be read, a bad name or format
};

class Error : public std::runtime_error {
 public:
  Error(const std::string& message, Cause cause) : std::runtime_error(message), cause_(cause) {}
  Cause cause() const { return cause_; }

 private:
  Cause cause_;
};

[[noreturn]] void Fail(const std::string& message);
[[noreturn]] void BadInput(const std::string& message);

// Told of the temporary file an output is written to, so that a host can
// remove it if the process is ended before the file is renamed into place
// or removed. Begin and End bracket each creation, rename and removal
// together with the Hold or Release that goes with it, so that a host can
// make the two one step for its signal handler (the tool blocks its stop
// signals in between).
class TemporaryWatch {
 public:
  virtual void Begin() = 0;
  // The temporary file now exists; false when the host cannot keep its name.
  virtual bool Hold(const char* path) = 0;
  // It is gone or renamed into place.
  virtual void Release() = 0;
  virtual void End() = 0;

 protected:
  ~TemporaryWatch() = default;
};

}  // namespace pavisto_io

#endif
