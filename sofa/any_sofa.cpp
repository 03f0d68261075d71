// Reading a listener's own SOFA file (libmysofa in a child process), resampled with libsamplerate.
#include "any_sofa.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "spectra.h"

namespace importer {

namespace {

std::string Degrees(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

// SOFA files are netCDF-4, which is HDF5: its signature sits at offset 0 or,
// after a user block, at 512, 1024, 2048 ...
constexpr std::uint8_t kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

bool HasHdf5Signature(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 0; at + 8 <= bytes.size(); at = at == 0 ? 512 : 2 * at) {
    if (std::memcmp(bytes.data() + at, kHdf5Signature, 8) == 0) return true;
  }
  return false;
}

std::string NotSofa(const std::string& path, bool classic) {
  return path + (classic ? ": a netCDF-3 file; SOFA files are netCDF-4 (HDF5)"
                         : ": not a SOFA file (no netCDF-4/HDF5 signature)");
}

// Reads the file's bytes once its kind and size allow it: a regular file
// of at most kMostFileBytes with the HDF5 signature where HDF5 puts it.
// Only the signature's few bytes are read before that.
bool ReadSofaBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": cannot be read (not a regular file)";
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto readAt = [fd](void* into, std::size_t count, std::uint64_t at) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = pread(fd, static_cast<char*>(into) + done, count - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  bool signature = false;
  for (std::uint64_t at = 0; !signature && at + 8 <= size; at = at == 0 ? 512 : 2 * at) {
    std::uint8_t head[8];
    if (!readAt(head, 8, at)) break;
    signature = std::memcmp(head, kHdf5Signature, 8) == 0;
  }
  if (!signature) {
    char head[3] = {};
    error = NotSofa(path, size >= 4 && readAt(head, 3, 0) && std::memcmp(head, "CDF", 3) == 0);
    return false;
  }
  if (size > kMostFileBytes) {
    error = path + ": too large for the SOFA reader: " + std::to_string(size) + " bytes; at most " +
            std::to_string(kMostFileBytes) + " are read";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  if (!readAt(bytes.data(), bytes.size(), 0)) {
    error = path + ": cannot be read (" + (errno != 0 ? std::strerror(errno) : "it changed while read") + ")";
    bytes.clear();
    return false;
  }
  return true;
}

// A text from the file in single quotes for a message: printable ASCII as
// it is, any other byte as \xNN (a line break or a terminal escape in an
// attribute must not reach the terminal), at most 64 characters.
std::string Quoted(const std::string& text) {
  constexpr std::size_t kLongest = 64;
  std::string out = "'";
  for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    }
  }
  out += text.size() > kLongest ? "'..." : "'";
  return out;
}

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// Resamples one response to 44.1 kHz; the input is padded with zeros so
// that the filter's tail comes out too.
bool Resample(const std::vector<double>& in, double rate, std::vector<double>& out) {
  const double ratio = kRate / rate;
  const std::size_t padded = in.size() + 256;
  std::vector<float> x(padded, 0.0f);
  for (std::size_t n = 0; n < in.size(); ++n) x[n] = static_cast<float>(in[n]);
  const auto frames = static_cast<std::size_t>(std::ceil(static_cast<double>(padded) * ratio)) + 16;
  std::vector<float> y(frames, 0.0f);
  SRC_DATA data{};
  data.data_in = x.data();
  data.data_out = y.data();
  data.input_frames = static_cast<long>(padded);
  data.output_frames = static_cast<long>(frames);
  data.src_ratio = ratio;
  if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) return false;
  const auto keep = static_cast<std::size_t>(std::lround(static_cast<double>(in.size()) * ratio));
  out.assign(keep, 0.0);
  for (std::size_t n = 0; n < keep && n < static_cast<std::size_t>(data.output_frames_gen); ++n) out[n] = y[n];
  return true;
}

// First sample that reaches a tenth of the response's largest magnitude.
std::size_t OnsetOf(const std::vector<double>& ir) {
  double peak = 0.0;
  for (double v : ir) peak = std::max(peak, std::fabs(v));
  for (std::size_t n = 0; n < ir.size(); ++n) {
    if (std::fabs(ir[n]) >= 0.1 * peak) return n;
  }
  return 0;
}

// Largest azimuth gap, degrees, of the measurements near the horizontal
// plane, with their mirror images (the other ear's view).
double HorizontalGap(const std::vector<double>& azimuth, const std::vector<double>& elevation) {
  std::vector<double> azimuths;
  for (std::size_t m = 0; m < azimuth.size(); ++m) {
    if (std::fabs(elevation[m]) <= kHorizontalBand) {
      azimuths.push_back(azimuth[m]);
      azimuths.push_back(azimuth[m] == 0.0 ? 0.0 : 360.0 - azimuth[m]);
    }
  }
  if (azimuths.empty()) return 360.0;
  std::sort(azimuths.begin(), azimuths.end());
  double gap = azimuths.front() + 360.0 - azimuths.back();
  for (std::size_t i = 1; i < azimuths.size(); ++i) gap = std::max(gap, azimuths[i] - azimuths[i - 1]);
  return gap;
}

constexpr std::size_t kLeadIn = 32;  // samples kept before the earliest onset when a response is cut
constexpr std::size_t kCutFade = 32; // half-cosine fade at the end of a cut response

}  // namespace

bool LoadAnySofa(const std::string& path, SofaFile& file, SofaFacts& facts, std::string& error) {
  file = SofaFile{};
  facts = SofaFacts{};
  std::vector<std::uint8_t> bytes;
  if (!ReadSofaBytes(path, bytes, error)) return false;
  return LoadAnySofaBytes(path, std::move(bytes), file, facts, error);
}

bool LoadAnySofaBytes(const std::string& path, std::vector<std::uint8_t> bytes, SofaFile& file, SofaFacts& facts,
                      std::string& error, double readerSeconds) {
  file = SofaFile{};
  facts = SofaFacts{};
  if (!HasHdf5Signature(bytes)) {
    error = NotSofa(path, bytes.size() >= 4 && std::memcmp(bytes.data(), "CDF", 3) == 0);
    return false;
  }
  if (bytes.size() > kMostFileBytes) {
    error = path + ": too large for the SOFA reader: " + std::to_string(bytes.size()) + " bytes; at most " +
            std::to_string(kMostFileBytes) + " are read";
    return false;
  }
  SofaContents contents;
  if (!ReadSofaContents(bytes, contents, error, readerSeconds)) {
    error = path + ": " + error;
    return false;
  }
  // The file's bytes are not kept: only the built-in data's importer
  // checksums its sources.
  return SofaFromContents(path, contents, file, facts, error);
}

bool SofaFromContents(const std::string& path, const SofaContents& h, SofaFile& file, SofaFacts& facts,
                      std::string& error) {
  file = SofaFile{};
  facts = SofaFacts{};
  file.path = path;
  const std::string& convention = h.convention;
  if (convention != "SimpleFreeFieldHRIR") {
    error = path + ": convention " + (convention.empty() ? std::string("missing") : Quoted(convention)) +
            ", not SimpleFreeFieldHRIR";
    return false;
  }
  if (h.R != 2) {
    error = path + ": " + std::to_string(h.R) + " receiver" + (h.R == 1 ? "" : "s") +
            "; an HRIR set needs exactly two (the ears)";
    return false;
  }
  if (h.sampleRate.empty()) {
    error = path + ": no sample rate";
    return false;
  }
  const double rate = h.sampleRate[0];
  if (!(rate >= kLowestRate && rate <= kHighestRate)) {
    error = path + ": absurd sample rate " + Degrees(rate) + " Hz (8 to 384 kHz accepted)";
    return false;
  }
  if (h.M > kMostMeasurements) {
    error = path + ": " + std::to_string(h.M) + " measurements; at most " + std::to_string(kMostMeasurements) +
            " are taken";
    return false;
  }
  if (h.N > kMostResponseLength) {
    error = path + ": responses of " + std::to_string(h.N) + " samples; at most " +
            std::to_string(kMostResponseLength) + " are taken";
    return false;
  }
  const std::uint64_t samples = std::uint64_t{2} * h.M * h.N;
  if (samples > kMostResponseSamples) {
    error = path + ": responses of " + std::to_string(samples) + " samples in all; at most " +
            std::to_string(kMostResponseSamples) + " are taken";
    return false;
  }
  if (h.C != 3 || h.M == 0 || h.sourcePosition.size() != std::uint64_t{3} * h.M || h.ir.size() != samples) {
    error = path + ": the source positions or the responses do not match the file's dimensions";
    return false;
  }
  if (h.N < kShortestResponse) {
    error = path + ": responses of " + std::to_string(h.N) + " samples; at least 64 are needed";
    return false;
  }
  for (std::size_t i = 0; i < h.ir.size(); ++i) {
    if (!std::isfinite(h.ir[i])) {
      error = path + ": the responses hold NaN or infinite samples (measurement " + std::to_string(i / (2 * h.N)) + ")";
      return false;
    }
  }
  for (float v : h.sourcePosition) {
    if (!std::isfinite(v)) {
      error = path + ": a source position is NaN or infinite";
      return false;
    }
  }
  // Delays per receiver (I x R) or per measurement and receiver (M x R), in samples.
  const bool perMeasurement = h.delay.size() == std::size_t{2} * h.M;
  if (!h.delay.empty() && h.delay.size() != 2 && !perMeasurement) {
    error = path + ": Data.Delay matches neither one delay per receiver nor one per measurement and receiver";
    return false;
  }
  for (const float v : h.delay) {
    const double d = v;
    if (!(d >= 0.0 && d <= 4.0 * h.N)) {
      error = path + ": a delay of " + Degrees(d) + " samples (0 to 4 response lengths accepted)";
      return false;
    }
    if (d != 0.0) facts.hadDelays = true;
  }
  const std::string& type = h.sourceType;
  facts.cartesian = type == "cartesian";
  if (!facts.cartesian && type != "spherical") {
    error = path + ": source positions of type " + Quoted(type) + " (spherical or cartesian expected)";
    return false;
  }
  // What the responses come to once delayed and resampled, before they are
  // cut: a small file of low rate and long delays must not take gigabytes.
  {
    const double ratio = rate == kRate ? 1.0 : kRate / rate;
    double total = 0.0;
    for (std::size_t i = 0; i < std::size_t{2} * h.M; ++i) {
      const double delay = h.delay.empty() ? 0.0 : h.delay[perMeasurement ? i : i % 2];
      total += std::ceil((static_cast<double>(h.N) + std::round(delay)) * ratio);
    }
    if (total > static_cast<double>(kMostResponseSamples)) {
      char text[160];
      std::snprintf(text, sizeof text, "%.0f samples in all, delays included, at 44.1 kHz; at most %zu are taken",
                    total, kMostResponseSamples);
      error = path + ": responses of " + text;
      return false;
    }
  }
  facts.sampleRate = rate;
  facts.samples = h.N;
  facts.measured = h.M;
  facts.lowestElevation = 90.0;
  facts.highestElevation = -90.0;
  facts.sofaAzimuthMin = 1e9;
  facts.sofaAzimuthMax = -1e9;

  // Receiver positions: SOFA's y axis points to the listener's left.
  const std::string& receiverType = h.receiverType;
  if (h.receiverPosition.size() >= 6 && std::isfinite(h.receiverPosition[1]) && std::isfinite(h.receiverPosition[4])) {
    double y0 = h.receiverPosition[1], y1 = h.receiverPosition[4];
    if (receiverType == "spherical") {  // azimuth, elevation, radius: y = r cos(e) sin(a)
      const auto y = [&](std::size_t at) {
        const float* p = h.receiverPosition.data() + at;
        return static_cast<double>(p[2]) * std::cos(p[1] * kPi / 180.0) * std::sin(p[0] * kPi / 180.0);
      };
      y0 = y(0);
      y1 = y(3);
    }
    if (y0 > 0.0 && y1 < 0.0) file.ears.metadataLeftChannel = 0;
    if (y1 > 0.0 && y0 < 0.0) file.ears.metadataLeftChannel = 1;
  }

  std::vector<double> sofaAzimuth;
  std::set<std::pair<double, double>> seen;  // positions read, rounded
  std::vector<std::vector<double>> channel[2];
  for (std::uint32_t m = 0; m < h.M; ++m) {
    const float* p = h.sourcePosition.data() + std::size_t{3} * m;
    double azimuth = p[0], elevation = p[1];
    if (facts.cartesian) {
      const double x = p[0], y = p[1], z = p[2];
      if (x == 0.0 && y == 0.0 && z == 0.0) {
        error = path + ": a source at the listener's centre (cartesian 0, 0, 0)";
        return false;
      }
      azimuth = std::atan2(y, x) * 180.0 / kPi;
      elevation = std::atan2(z, std::sqrt(x * x + y * y)) * 180.0 / kPi;
    }
    facts.sofaAzimuthMin = std::min(facts.sofaAzimuthMin, azimuth);
    facts.sofaAzimuthMax = std::max(facts.sofaAzimuthMax, azimuth);
    if (!(elevation >= -90.0 - 1e-3 && elevation <= 90.0 + 1e-3)) {
      error = path + ": a source at elevation " + Degrees(elevation) + " degrees";
      return false;
    }
    elevation = Round2(std::clamp(elevation, -90.0, 90.0));
    azimuth = Round2(WrapAzimuth(azimuth));
    if (azimuth >= 360.0) azimuth -= 360.0;
    if (std::fabs(elevation) == 90.0) azimuth = 0.0;  // the poles have one position
    facts.lowestElevation = std::min(facts.lowestElevation, elevation);
    facts.highestElevation = std::max(facts.highestElevation, elevation);
    if (!seen.emplace(azimuth, elevation).second) {
      ++facts.duplicates;
      continue;
    }
    std::vector<double> ir[2];
    for (unsigned r = 0; r < 2; ++r) {
      const float* x = h.ir.data() + (std::size_t{2} * m + r) * h.N;
      double energy = 0.0;
      for (unsigned n = 0; n < h.N; ++n) energy += static_cast<double>(x[n]) * x[n];
      if (!(energy > 0.0)) {
        error = path + ": the response of receiver " + std::to_string(r) + " at SOFA azimuth " + Degrees(p[0]) +
                ", elevation " + Degrees(p[1]) + " is all zeros";
        return false;
      }
      const double delay = h.delay.empty() ? 0.0 : h.delay[perMeasurement ? std::size_t{2} * m + r : r];
      ir[r].assign(static_cast<std::size_t>(std::lround(delay)), 0.0);
      ir[r].insert(ir[r].end(), x, x + h.N);
      if (rate != kRate) {
        std::vector<double> resampled;
        if (!Resample(ir[r], rate, resampled)) {
          error = path + ": the responses cannot be resampled to 44.1 kHz";
          return false;
        }
        ir[r] = std::move(resampled);
      }
      channel[r].push_back(std::move(ir[r]));
    }
    sofaAzimuth.push_back(azimuth);
    file.elevation.push_back(elevation);
  }
  if (sofaAzimuth.size() < kFewestDirections) {
    error = path + ": " + std::to_string(sofaAzimuth.size()) + " distinct directions; at least " +
            std::to_string(kFewestDirections) + " are needed";
    return false;
  }

  if (const double gap = HorizontalGap(sofaAzimuth, file.elevation); gap > kWidestHorizontalGap) {
    char text[256];
    std::snprintf(text, sizeof text,
                  ": no horizontal-plane coverage (an azimuth gap of %.0f degrees within %.0f degrees of the horizontal "
                  "plane, mirror images included; at most %.0f accepted)",
                  gap, kHorizontalBand, kWidestHorizontalGap);
    error = path + text;
    return false;
  }

  // One length for all, at most the 512 points the spectra are taken on:
  // longer responses are cut from shortly before the earliest onset of any
  // of them (the same cut for all, so the interaural delays stay).
  std::size_t longest = 0, earliest = SIZE_MAX;
  for (const auto& c : channel) {
    for (const auto& ir : c) {
      longest = std::max(longest, ir.size());
      earliest = std::min(earliest, OnsetOf(ir));
    }
  }
  const std::size_t start = longest > kFftSize && earliest > kLeadIn ? earliest - kLeadIn : 0;
  file.length = std::min(longest - start, kFftSize);
  for (auto& c : channel) {
    for (auto& ir : c) {
      std::vector<double> cut(file.length, 0.0);
      for (std::size_t n = 0; n < file.length && start + n < ir.size(); ++n) cut[n] = ir[start + n];
      if (longest - start > kFftSize) {
        for (std::size_t i = 0; i < kCutFade; ++i) {
          const double w = 0.5 * (1.0 + Cos(kPi * static_cast<double>(i + 1) / static_cast<double>(kCutFade + 1)));
          cut[file.length - kCutFade + i] *= w;
        }
      }
      ir = std::move(cut);
    }
  }

  if (!CheckEars(sofaAzimuth, file.elevation, channel[0], channel[1], file.ears)) {
    error = path + ": the two ears cannot be told apart (with a source within 30 degrees of the listener's left, "
                   "one receiver must be 3 dB louder and not later, and at the right the other)";
    return false;
  }
  for (double a : sofaAzimuth) {
    double ours = Round2(WrapAzimuth(-a));
    if (ours >= 360.0) ours -= 360.0;
    file.azimuth.push_back(ours);
  }
  file.left = std::move(channel[file.ears.leftChannel]);
  file.right = std::move(channel[1 - file.ears.leftChannel]);
  return true;
}

}  // namespace importer
