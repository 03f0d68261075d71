// Reading a SOFA file with libmysofa in a child process, and the message the
// child sends back.
#include "sofa_contents.h"

#include <fcntl.h>
#include <mysofa.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace importer {

namespace {

// Parses a SOFA file's bytes in a forked child and brings the result back over a pipe as one flat
// message. ReadSofaContents forks; in the child, RunReader calls libmysofa, copies the arrays into
// a SofaContents, encodes it and writes it out. The parent collects the bytes up to a deadline and
// a size limit, reaps the child, and decodes only if the child exited with 0. EncodeSofaContents
// and DecodeSofaContents must list the same fields in the same order, and what Copy and
// AttributeOf let through must stay within the limits Reader checks.
constexpr std::uint32_t kMagic = 0x31435350;  // "PSC1"
// Small arrays (sample rates, receiver positions, delays) may not exceed this.
constexpr std::size_t kMostSmallArray = std::size_t{1} << 20;
// Four bytes per float: the responses, three coordinates per measurement, and three small arrays
// (sample rate, receiver position, delay); then three texts. The last 4096 bytes leave ample room
// for the 14 four-byte words of magic, error code, dimensions and counts. In all 147,057,024
// bytes, about 140 MiB.
constexpr std::size_t kMostMessageBytes = 4 * (kMostResponseSamples + 3 * kMostMeasurements + 3 * kMostSmallArray) +
                                          3 * kMostTextLength + 4096;

// Host byte order is enough, since both ends of the pipe are the same program. memcpy is used
// because the offset need not be a multiple of 4 once a text has been written.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}
void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
// The count is in elements, not bytes, and Reader::Floats relies on that.
void PutFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values) {
  PutU32(out, static_cast<std::uint32_t>(values.size()));
  const std::size_t at = out.size();
  out.resize(at + 4 * values.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(out.data() + at, values.data(), 4 * values.size());
}

// Reads the message in order; every count is checked against its limit
// before anything is allocated for it.
class Reader {
 public:
  // Keeps only a pointer, so the message must outlive the Reader. A failed call may already have
  // consumed the count, so reading must stop at the first false.
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool U32(std::uint32_t& v) {
    if (left_ < 4) return false;
    std::memcpy(&v, data_, 4);
    data_ += 4;
    left_ -= 4;
    return true;
  }
  bool Text(std::string& text) {
    std::uint32_t n = 0;
    if (!U32(n) || n > kMostTextLength || n > left_) return false;
    text.assign(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    left_ -= n;
    return true;
  }
  bool Floats(std::vector<float>& values, std::size_t most) {
    std::uint32_t n = 0;
    // Dividing what is left, rather than multiplying n, cannot overflow: with 10 bytes left, 10 /
    // 4 = 2, so a count of 3 is refused.
    if (!U32(n) || n > most || n > left_ / 4) return false;
    values.resize(n);
    if (n != 0) std::memcpy(values.data(), data_, 4 * std::size_t{n});
    data_ += 4 * std::size_t{n};
    left_ -= 4 * std::size_t{n};
    return true;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

std::vector<float> Copy(const MYSOFA_ARRAY& array, std::size_t most) {
  if (array.values == nullptr || array.elements > most) return {};
  return std::vector<float>(array.values, array.values + array.elements);
}

// A missing attribute gives an empty string. A longer one is cut to kMostTextLength, the most that
// Reader::Text accepts, so it cannot make the whole message malformed.
std::string AttributeOf(MYSOFA_ATTRIBUTE* attributes, const char* name) {
  const char* value = mysofa_getAttribute(attributes, const_cast<char*>(name));
  if (value == nullptr) return {};
  return std::string(value, strnlen(value, kMostTextLength));
}

// A pipe may take only part of a large message per call, so this continues from where the last
// write stopped.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The address space the process has now, bytes (0 when it cannot tell).
std::size_t AddressSpace() {
  // The first field of statm is the total program size in pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  return read ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The child: parses the file and writes the message to fd, then ends. It
// never returns, never flushes the parent's stdio buffers (it ends with
// _exit) and dies with the parent.
[[noreturn]] void RunReader(const std::vector<std::uint8_t>& bytes, int fd, pid_t parent, unsigned seconds) {
  // The death signal must be requested before the parent is checked. If the parent died between
  // fork and prctl, no signal would come, but getppid then no longer matches.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(3);
  // The parent's handlers are not the child's: a stop signal, a fault or a
  // late alarm simply ends it.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    signal(s, SIG_DFL);
  }
  // The signal mask is inherited through fork, so a signal blocked in the parent, SIGALRM for
  // instance, would otherwise stay blocked here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // What the reader has to say goes to the parent through the pipe only.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  if (const std::size_t now = AddressSpace(); now != 0) {
    // The forked child starts with the parent's mappings, so the limit is set on top of the
    // present size; a fixed limit could already be used up.
    const rlimit limit{now + kReaderMemoryBytes, now + kReaderMemoryBytes};
    setrlimit(RLIMIT_AS, &limit);
  }
  // A backstop behind the parent's deadline. The added second makes up for the truncated fraction
  // (20.5 s arrives as 20 and gives 21) and keeps the argument from being 0, which would set no
  // alarm.
  alarm(seconds + 1);

  int err = 0;
  MYSOFA_HRTF* h = mysofa_load_data(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &err);
  SofaContents c;
  if (h != nullptr && err == MYSOFA_OK) {
    c.M = h->M;
    c.R = h->R;
    c.N = h->N;
    c.C = h->C;
    c.convention = AttributeOf(h->attributes, "SOFAConventions");
    c.sourceType = AttributeOf(h->SourcePosition.attributes, "Type");
    c.receiverType = AttributeOf(h->ReceiverPosition.attributes, "Type");
    // Arrays beyond the limits are not sent: the dimensions say why.
    c.sampleRate = Copy(h->DataSamplingRate, kMostSmallArray);
    c.sourcePosition = Copy(h->SourcePosition, 3 * kMostMeasurements);
    c.receiverPosition = Copy(h->ReceiverPosition, kMostSmallArray);
    c.ir = Copy(h->DataIR, kMostResponseSamples);
    c.delay = Copy(h->DataDelay, kMostSmallArray);
  } else if (err == MYSOFA_OK) {
    // No handle and yet no error: report a failure, so that the parent does not take empty
    // contents for a success.
    err = MYSOFA_INTERNAL_ERROR;
  }
  const std::vector<std::uint8_t> message = EncodeSofaContents(err, c);
  // Exit code 4 tells the parent that the message is incomplete.
  _exit(WriteAll(fd, message.data(), message.size()) ? 0 : 4);
}

// The monotonic clock keeps the deadlines unaffected by changes to the system time.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

std::vector<std::uint8_t> EncodeSofaContents(int mysofaError, const SofaContents& c) {
  std::vector<std::uint8_t> out;
  out.reserve(64 + 4 * (c.sampleRate.size() + c.sourcePosition.size() + c.receiverPosition.size() + c.ir.size() +
                        c.delay.size()));
  PutU32(out, kMagic);
  // The code travels as unsigned and is cast back in DecodeSofaContents, so negative codes
  // survive.
  PutU32(out, static_cast<std::uint32_t>(mysofaError));
  // On an error the message is just these 8 bytes, and the decoder refuses anything after them.
  if (mysofaError != MYSOFA_OK) return out;
  for (std::uint32_t v : {c.M, c.R, c.N, c.C}) PutU32(out, v);
  PutText(out, c.convention);
  PutFloats(out, c.sampleRate);
  PutFloats(out, c.sourcePosition);
  PutText(out, c.sourceType);
  PutFloats(out, c.receiverPosition);
  PutText(out, c.receiverType);
  PutFloats(out, c.ir);
  PutFloats(out, c.delay);
  return out;
}

// True means only that the message is well formed: mysofaError may still be set, with c left
// empty, so the caller has to check both.
bool DecodeSofaContents(const std::uint8_t* data, std::size_t size, int& mysofaError, SofaContents& c,
                        std::string& error) {
  c = SofaContents{};
  mysofaError = MYSOFA_OK;
  Reader in(data, size);
  std::uint32_t magic = 0, err = 0;
  if (!in.U32(magic) || magic != kMagic || !in.U32(err)) {
    error = "the reader's message is malformed";
    return false;
  }
  mysofaError = static_cast<int>(err);
  if (mysofaError != MYSOFA_OK) {
    if (!in.AtEnd()) {
      error = "the reader's message is malformed";
      return false;
    }
    return true;
  }
  // The && chain reads left to right and stops at the first failure, so its order is the message's
  // order.
  const bool whole = in.U32(c.M) && in.U32(c.R) && in.U32(c.N) && in.U32(c.C) && in.Text(c.convention) &&
                     in.Floats(c.sampleRate, kMostSmallArray) && in.Floats(c.sourcePosition, 3 * kMostMeasurements) &&
                     in.Text(c.sourceType) && in.Floats(c.receiverPosition, kMostSmallArray) &&
                     in.Text(c.receiverType) && in.Floats(c.ir, kMostResponseSamples) &&
                     in.Floats(c.delay, kMostSmallArray) && in.AtEnd();
  if (!whole) {
    c = SofaContents{};
    error = "the reader's message is malformed";
    return false;
  }
  return true;
}

// Contents are filled only when this returns true; on every failure they are left empty.
bool ReadSofaContents(const std::vector<std::uint8_t>& bytes, SofaContents& contents, std::string& error,
                      double seconds) {
  contents = SofaContents{};
  // Written as a negation so that NaN also gets the default. A 10 MiB file gets 20 + 10 = 30 s.
  if (!(seconds > 0.0)) {
    seconds = kReaderSeconds + kReaderSecondsPerMegabyte * static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  }
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("the SOFA reader cannot be started (pipe: ") + std::strerror(errno) + ")";
    return false;
  }
  // Taken before the fork, so that the child can compare it with getppid.
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    error = std::string("the SOFA reader cannot be started (fork: ") + std::strerror(errno) + ")";
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    RunReader(bytes, pipeEnds[1], parent, static_cast<unsigned>(seconds));
  }
  // The parent must drop its copy of the write end, or read would never report the end of the
  // message.
  close(pipeEnds[1]);
  const int fd = pipeEnds[0];

  // The message, read against the deadline and the size limit.
  const double deadline = Now() + seconds;
  std::vector<std::uint8_t> message;
  bool timedOut = false, tooLarge = false, ended = false;
  while (!ended) {
    const double left = deadline - Now();
    if (left <= 0.0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // One millisecond is added because the cast rounds down: with 0.4 ms left, a timeout of 0
    // would make the loop spin.
    const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing ready: the check at the top of the loop decides whether time is up.
    if (ready <= 0) continue;
    const std::size_t at = message.size();
    const std::size_t chunk = std::size_t{1} << 20;
    // Grown by 1 MiB for the read, then cut back to what arrived.
    message.resize(at + chunk);
    const ssize_t n = read(fd, message.data() + at, chunk);
    if (n < 0) {
      message.resize(at);
      if (errno == EINTR || errno == EAGAIN) continue;
      ended = true;
    } else {
      message.resize(at + static_cast<std::size_t>(n));
      ended = n == 0;
    }
    if (message.size() > kMostMessageBytes) {
      tooLarge = true;
      break;
    }
  }
  close(fd);

  // The child's end: it has closed the pipe, so it exits now or is made to.
  int status = 0;
  bool exited = false;
  // Polls once a millisecond against the same deadline, since a child may close its pipe and still
  // not exit.
  while (!timedOut && !tooLarge) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      exited = true;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (Now() >= deadline) {
      timedOut = true;
      break;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (!exited) {
    kill(child, SIGKILL);
    // The killed child is still waited for, so that no zombie remains.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  const std::string damaged = "a damaged or truncated SOFA file";
  // Timeout and excess size are tested before the status: in those cases the child was killed
  // here, and its SIGKILL would otherwise read as a crash.
  if (timedOut) {
    char text[128];
    std::snprintf(text, sizeof text, " (its reader took longer than %.3g s)", seconds);
    error = damaged + text;
    return false;
  }
  const std::string tooLargeFor = "too large for the SOFA reader: ";
  if (tooLarge) {
    error = tooLargeFor + "its reader sent more than the import takes";
    return false;
  }
  if (!exited || WIFSIGNALED(status)) {
    error = damaged + " (its reader crashed on it" +
            (exited ? std::string(": ") + strsignal(WTERMSIG(status)) : std::string()) + ")";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = damaged + " (its reader failed on it, exit code " + std::to_string(WEXITSTATUS(status)) + ")";
    return false;
  }
  int mysofaError = 0;
  std::string malformed;
  if (!DecodeSofaContents(message.data(), message.size(), mysofaError, contents, malformed)) {
    error = damaged + " (" + malformed + ")";
    return false;
  }
  // The child runs under an address space limit, so running out of memory is reported as a matter
  // of size, not of damage.
  if (mysofaError == MYSOFA_NO_MEMORY) {
    error = tooLargeFor + "libmysofa ran out of memory or refused to allocate what the file asks for (libmysofa "
                          "error " + std::to_string(mysofaError) + ")";
    return false;
  }
  // The same two codes from a file of at most 32 MiB fall through to the damaged-file message
  // below.
  if (mysofaError != MYSOFA_OK && bytes.size() > kMysofaStructureBytes &&
      (mysofaError == MYSOFA_INVALID_FORMAT || mysofaError == MYSOFA_UNSUPPORTED_FORMAT)) {
    error = tooLargeFor + "libmysofa refused a file of " + std::to_string(bytes.size() >> 20) +
            " MiB (libmysofa error " + std::to_string(mysofaError) +
            "); it reads a file's structure only within its first 32 MiB, and compressed responses up to about "
            "2^22 samples: store them uncompressed, or in fewer measurements";
    return false;
  }
  if (mysofaError != MYSOFA_OK) {
    error = damaged + " (libmysofa error " + std::to_string(mysofaError) + ")";
    return false;
  }
  return true;
}

}  // namespace importer
