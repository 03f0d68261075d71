#include "sofa_export.h"

#include <fcntl.h>
#include <netcdf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "io/error.h"
#include "sound_file.h"

namespace pavisto_io {


namespace {

constexpr char kLicence[] =
    "Filters designed from the built-in HRIR sets of Pavisto, which derive from the MIT Media "
    "Lab KEMAR measurements (Copyright 1994 MIT Media Laboratory; free with no restrictions on "
    "use, provided the authors are cited when the data is used in any research or commercial "
    "application) and, below -40 degrees elevation, from the HUTUBS database (Audio "
    "Communication Group, TU Berlin; Huawei Munich Research Center; Sennheiser; licensed under "
    "CC BY 4.0, https://creativecommons.org/licenses/by/4.0/). Keep this attribution with the "
    "file.";

constexpr char kReferences[] =
    "W. G. Gardner and K. D. Martin, \"HRTF measurements of a KEMAR,\" J. Acoust. Soc. Am. "
    "97(6), 3907-3908 (1995). W. G. Gardner and K. D. Martin, \"HRTF Measurements of a KEMAR "
    "Dummy-Head Microphone,\" MIT Media Lab Perceptual Computing Technical Report #280 (1994). "
    "F. Brinkmann, M. Dinakaran, R. Pelzer, P. Grosche, D. Voss, S. Weinzierl, \"A "
    "Cross-Evaluated Database of Measured and Simulated HRTFs Including 3D Head Meshes, "
    "Anthropometric Features, and Headphone Impulse Responses,\" J. Audio Eng. Soc. 67(9), "
    "705-718 (2019).";

constexpr char kOrigin[] =
    "MIT Media Lab KEMAR measurements (normal and large pinna), lower cap from HUTUBS subjects "
    "pp91 and pp69; resampled onto the designer's grid, equalised and reduced to minimum phase, "
    "then shaped and designed by Pavisto.";

}  // namespace

std::string SofaDateNow() {
  std::time_t when = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    if (end != epoch && *end == '\0' && value >= 0) when = static_cast<std::time_t>(value);
  }
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

namespace {

// One netCDF-4 file being written by name. It runs only in the writer's
// child process (WriteSofa), which simply ends on a failure: after an HDF5
// error (a full disk, an allocation failure) netCDF's state may be broken,
// and closing or aborting the file can crash.
class NetcdfFile {
 public:
  explicit NetcdfFile(const std::string& path) {
    errno = 0;
    Check(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &id_));
  }
  NetcdfFile(const NetcdfFile&) = delete;
  NetcdfFile& operator=(const NetcdfFile&) = delete;

  // netCDF reports a write that the system refused as "HDF error": the
  // system's reason, when it gave one, says more.
  static void Check(int status) {
    if (status == NC_NOERR) return;
    const int system = errno;
    for (int known : {ENOSPC, EDQUOT, EFBIG, ENOMEM, EIO, EROFS, EACCES}) {
      if (system == known) throw WriterFailure{std::strerror(system)};
    }
    throw WriterFailure{nc_strerror(status)};
  }
  int Dimension(const char* name, std::size_t size) const {
    int dimension = 0;
    errno = 0;
    Check(nc_def_dim(id_, name, size, &dimension));
    return dimension;
  }
  void Text(int variable, const char* name, const std::string& value) const {
    errno = 0;
    Check(nc_put_att_text(id_, variable, name, value.size(), value.c_str()));
  }
  int Variable(const char* name, std::initializer_list<int> dimensions) const {
    int variable = 0;
    const std::vector<int> list(dimensions);
    errno = 0;
    Check(nc_def_var(id_, name, NC_DOUBLE, static_cast<int>(list.size()), list.data(), &variable));
    return variable;
  }
  // Shuffled and deflated: Q14 taps stored as doubles pack to about a
  // seventh of their size (333 kB for 64 taps), and HDF5-based readers
  // (libmysofa, netCDF, h5py) all inflate them.
  void Compress(int variable) const {
    errno = 0;
    Check(nc_def_var_deflate(id_, variable, 1, 1, 5));
  }
  void Put(int variable, const std::vector<double>& values) const {
    errno = 0;
    Check(nc_put_var_double(id_, variable, values.data()));
  }
  void EndDefinitions() const {
    errno = 0;
    Check(nc_enddef(id_));
  }
  void Close() const {
    errno = 0;
    Check(nc_close(id_));
  }

  // Why the writer stopped, for the message.
  struct WriterFailure {
    std::string reason;
  };

 private:
  int id_ = 0;
};

// A position variable with its coordinate type and units.
int Position(const NetcdfFile& file, const char* name, std::initializer_list<int> dimensions,
             const char* type, const char* units) {
  const int variable = file.Variable(name, dimensions);
  file.Text(variable, "Type", type);
  file.Text(variable, "Units", units);
  return variable;
}

}  // namespace

double SofaAzimuth(int azimuth) {
  const int counterClockwise = -azimuth;
  return counterClockwise < 0 ? counterClockwise + 360.0 : static_cast<double>(counterClockwise);
}

SofaAttributes SofaGlobalAttributes(const TableSettings& settings, const SofaFileInfo& info) {
  const std::string date = info.date.empty() ? SofaDateNow() : info.date;
  const std::string set = std::to_string(settings.set);
  // Loaded sets are the listener's own: named as such, with no licence or
  // citation of the built-in data, unless the host gives them.
  const bool loaded = !settings.sets.empty();
  const std::string own = "the listener's own HRIR sets " + settings.sets;
  auto given = [&](const std::string& value, std::string builtIn, std::string ofLoaded) {
    return !value.empty() ? value : (loaded ? ofLoaded : builtIn);
  };
  auto notGiven = [&](const char* what) { return "not given: " + own + " came without " + what; };
  // "4.9.0 of <build date> $": the version alone.
  std::string netcdf = nc_inq_libvers();
  netcdf = netcdf.substr(0, netcdf.find(' '));
  return {
      {"Conventions", "SOFA"},
      {"Version", "2.1"},
      {"SOFAConventions", "SimpleFreeFieldHRIR"},
      {"SOFAConventionsVersion", "1.0"},
      {"APIName", "pavisto (netCDF-4 C library " + netcdf + ")"},
      {"APIVersion", info.applicationVersion},
      {"ApplicationName", "pavisto"},
      {"ApplicationVersion", info.applicationVersion},
      {"AuthorContact", "The Pavisto developers"},
      {"Organization", "The Pavisto developers"},
      {"License", given(info.licence, kLicence, notGiven("a licence"))},
      {"DataType", "FIR"},
      {"RoomType", "free field"},
      {"Title", "Pavisto HRTF filters, " +
                    given(info.listener, "built-in set " + set, own + ", set " + set)},
      {"DatabaseName", given(info.listener, "Pavisto built-in HRIR sets", own)},
      {"ListenerShortName", given(info.listener, "KEMAR set " + set, settings.sets + " set " + set)},
      {"ListenerDescription",
       given(info.listener,
             set == "0" ? "KEMAR, normal pinna" : "KEMAR, normal pinna with large-pinna spectra",
             own + ", set " + set)},
      {"ReceiverDescription", "receiver 0 left ear, receiver 1 right ear"},
      {"SourceDescription", "every direction of the designer's grid on the full sphere"},
      {"EmitterDescription", "point source"},
      {"DateCreated", date},
      {"DateModified", date},
      {"History", "Designed by pavisto export"},
      {"References", given(info.references, kReferences, notGiven("references"))},
      {"Origin", given(info.origin, kOrigin,
                       own + ", loaded into the designer (IHrirSets::LoadSets), then shaped and designed by "
                             "Pavisto.")},
      {"Comment", "Minimum-phase filters quantised to Q14 (16384 = 1.0); the interaural delay "
                  "in whole samples sits in Data.Delay of the far ear. Settings: " +
                      DescribeSettings(settings) + "."},
  };
}

namespace {

// The whole file, written under the temporary name; throws WriterFailure.
void WriteNetcdf(const DesignedTable& table, const std::string& temporary, const SofaFileInfo& info) {
  const std::size_t count = table.directions.size();
  const auto length = static_cast<std::size_t>(table.settings.length);
  NetcdfFile file(temporary);
  for (const auto& [name, value] : SofaGlobalAttributes(table.settings, info)) {
    file.Text(NC_GLOBAL, name.c_str(), value);
  }

  const int dimI = file.Dimension("I", 1);
  const int dimC = file.Dimension("C", 3);
  const int dimR = file.Dimension("R", 2);
  const int dimE = file.Dimension("E", 1);
  const int dimN = file.Dimension("N", length);
  const int dimM = file.Dimension("M", count);

  const int listenerPosition =
      Position(file, "ListenerPosition", {dimI, dimC}, "cartesian", "metre");
  const int listenerUp = Position(file, "ListenerUp", {dimI, dimC}, "cartesian", "metre");
  const int listenerView = Position(file, "ListenerView", {dimI, dimC}, "cartesian", "metre");
  const int receiverPosition =
      Position(file, "ReceiverPosition", {dimR, dimC, dimI}, "cartesian", "metre");
  const int sourcePosition =
      Position(file, "SourcePosition", {dimM, dimC}, "spherical", "degree, degree, metre");
  const int emitterPosition =
      Position(file, "EmitterPosition", {dimE, dimC, dimI}, "cartesian", "metre");
  const int samplingRate = file.Variable("Data.SamplingRate", {dimI});
  file.Text(samplingRate, "Units", "hertz");
  const int delay = file.Variable("Data.Delay", {dimM, dimR});
  const int impulseResponse = file.Variable("Data.IR", {dimM, dimR, dimN});
  file.Compress(impulseResponse);
  file.EndDefinitions();

  file.Put(listenerPosition, {0.0, 0.0, 0.0});
  file.Put(listenerUp, {0.0, 0.0, 1.0});
  file.Put(listenerView, {1.0, 0.0, 0.0});
  // [R][C][I]: left ear on +y (SOFA's y points to the listener's left).
  file.Put(receiverPosition, {0.0, kSofaEarOffset, 0.0, 0.0, -kSofaEarOffset, 0.0});
  file.Put(emitterPosition, {0.0, 0.0, 0.0});
  file.Put(samplingRate, {static_cast<double>(table.settings.rate)});

  std::vector<double> sources;
  std::vector<double> delays;
  std::vector<double> taps;
  sources.reserve(count * 3);
  delays.reserve(count * 2);
  taps.reserve(count * 2 * length);
  for (const DirectionFilters& d : table.directions) {
    sources.insert(sources.end(),
                   {SofaAzimuth(d.azimuth), static_cast<double>(d.elevation), kSofaSourceDistance});
    delays.insert(delays.end(), {static_cast<double>(d.leftDelay), static_cast<double>(d.rightDelay)});
    for (const std::vector<std::int16_t>* ear : {&d.left, &d.right}) {
      for (std::size_t k = 0; k < length; ++k) taps.push_back((*ear)[k] / kQ14Unit);
    }
  }
  file.Put(sourcePosition, sources);
  file.Put(delay, delays);
  file.Put(impulseResponse, taps);
  file.Close();
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The writer: writes the file and sends back why it failed (nothing when
// it did not), then ends without returning, flushing the parent's stdio
// buffers or running its exit handlers. It dies with the parent. It keeps
// the signal handling it inherited: a host's stop handler that removes the
// held temporary file does the right thing here too, and whatever ends the
// writer is read from its wait status by the parent.
[[noreturn]] void RunWriter(const DesignedTable& table, const std::string& temporary, const SofaFileInfo& info,
                            int fd, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(3);
  // HDF5 may print its error stack: the parent's message is the one line.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  std::string reason;
  try {
    WriteNetcdf(table, temporary, info);
  } catch (const NetcdfFile::WriterFailure& failure) {
    reason = failure.reason;
  } catch (const std::bad_alloc&) {
    reason = std::strerror(ENOMEM);
  } catch (...) {
    reason = "the netCDF writer failed";
  }
  if (reason.empty()) _exit(0);
  _exit(WriteAll(fd, reason.data(), reason.size()) ? 1 : 4);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Writes the file in a child process: "" when it did, else the reason.
std::string WriteInChild(const DesignedTable& table, const std::string& temporary, const SofaFileInfo& info) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::string("the writer cannot be started: ") + std::strerror(errno);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int saved = errno;
    close(ends[0]);
    close(ends[1]);
    return std::string("the writer cannot be started: ") + std::strerror(saved);
  }
  if (child == 0) {
    close(ends[0]);
    RunWriter(table, temporary, info, ends[1], parent);
  }
  close(ends[1]);

  // Its reason, up to the end of the pipe or the deadline.
  const double deadline = Now() + kSofaWriterSeconds;
  std::string reason;
  bool timedOut = false;
  for (;;) {
    const double left = deadline - Now();
    if (left <= 0.0) {
      timedOut = true;
      break;
    }
    pollfd p{ends[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
    if (ready <= 0) continue;
    char chunk[512];
    const ssize_t n = read(ends[0], chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (reason.size() < 1024) reason.append(chunk, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return "the netCDF writer took longer than " + std::to_string(kSofaWriterSeconds) + " s";
  if (WIFSIGNALED(status)) {
    // A file size limit ends a writer that does not ignore SIGXFSZ.
    if (WTERMSIG(status) == SIGXFSZ) return std::strerror(EFBIG);
    // What HDF5 does when an allocation fails on its way in.
    return std::string("the netCDF writer crashed (") + strsignal(WTERMSIG(status)) + "), out of memory?";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return reason.empty() ? "the netCDF writer failed" : reason;
}

}  // namespace

void WriteSofa(const DesignedTable& table, const std::string& path, const SofaFileInfo& info,
               TemporaryWatch* watch) {
  if (table.directions.empty() || table.settings.length <= 0) Fail("cannot write " + path + ": no filters");
  // netCDF writes by file name, so not to a stream.
  if (path == "-") BadInput("a SOFA file cannot go to standard output; give a file name");
  OutputFile output(path, watch);
  const std::string reason = WriteInChild(table, output.Temporary(), info);
  if (!reason.empty()) Fail("cannot write " + path + ": " + reason);
  output.Commit();
}

}  // namespace pavisto_io
