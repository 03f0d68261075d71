#include "sound_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli.h"
#include "interrupt.h"

namespace pavisto_tool {

namespace {

std::string SndfileError(SNDFILE* file) {
  std::string text = sf_strerror(file);
  constexpr std::string_view kSystemPrefix = "System error : ";
  if (text.rfind(kSystemPrefix, 0) == 0) text.erase(0, kSystemPrefix.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // libsndfile's messages can span lines; keep the error on one.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

constexpr sf_count_t kBlockFrames = 65536;

}  // namespace

MonoSound ReadMono(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) Fail("cannot read " + path + ": " + SndfileError(nullptr));
  MonoSound sound;
  sound.rate = info.samplerate;
  sound.channels = info.channels;
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    Fail("cannot read " + path + ": no audio channels");
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> block(static_cast<std::size_t>(kBlockFrames) * channels);
  for (;;) {
    if (Interrupted()) {
      sf_close(file);
      StopIfInterrupted();
    }
    const sf_count_t got = sf_readf_float(file, block.data(), kBlockFrames);
    if (got <= 0) break;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(got); ++frame) {
      double sum = 0.0;
      for (std::size_t c = 0; c < channels; ++c) sum += block[frame * channels + c];
      sound.samples.push_back(static_cast<float>(sum / static_cast<double>(channels)));
    }
  }
  const int error = sf_error(file);
  const std::string message = SndfileError(file);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) Fail("cannot decode " + path + ": " + message);
  if (sound.samples.empty()) Fail(path + " holds no audio");
  return sound;
}

std::vector<float> Resample(const std::vector<float>& samples, int from, int to) {
  if (from == to) return samples;
  const double ratio = static_cast<double>(to) / static_cast<double>(from);
  if (src_is_valid_ratio(ratio) == 0) {
    Fail("cannot resample from " + std::to_string(from) + " Hz to " + std::to_string(to) + " Hz");
  }
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  if (state == nullptr) Fail(std::string("resampling failed: ") + src_strerror(error));
  // Block by block, so that Ctrl-C is noticed on long inputs.
  constexpr long kBlock = 65536;
  std::vector<float> out;
  std::vector<float> block(static_cast<std::size_t>(std::ceil(kBlock * ratio)) + 256);
  const long size = static_cast<long>(samples.size());
  long position = 0;
  for (;;) {
    if (Interrupted()) {
      src_delete(state);
      StopIfInterrupted();
    }
    SRC_DATA data{};
    const long count = std::min(kBlock, size - position);
    data.data_in = samples.data() + position;
    data.input_frames = count;
    data.data_out = block.data();
    data.output_frames = static_cast<long>(block.size());
    data.end_of_input = position + count >= size ? 1 : 0;
    data.src_ratio = ratio;
    error = src_process(state, &data);
    if (error != 0) {
      src_delete(state);
      Fail(std::string("resampling failed: ") + src_strerror(error));
    }
    position += data.input_frames_used;
    out.insert(out.end(), block.begin(), block.begin() + data.output_frames_gen);
    if (data.end_of_input != 0 && data.input_frames_used == count && data.output_frames_gen == 0) break;
  }
  src_delete(state);
  return out;
}

int OutputFormatFor(const std::string& path, int channels, int rate, bool pcm24) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "aif") extension = "aiff";
  if (extension == "ogg") extension = "oga";

  int major = 0;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count && major == 0 && !extension.empty(); ++i) {
    SF_FORMAT_INFO format{};
    format.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof format);
    if (format.extension != nullptr && extension == format.extension) major = format.format;
  }
  if (major == 0) {
    Fail("cannot tell the output format of " + path +
         " from its extension (use .wav, .flac, .aiff, .caf, .w64, .ogg ...)", kExitUsage);
  }
  const int floatFirst[] = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_VORBIS, SF_FORMAT_OPUS};
  const int pcmFirst[] = {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_VORBIS, SF_FORMAT_OPUS};
  for (int subtype : pcm24 ? pcmFirst : floatFirst) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = major | subtype;
    if (sf_format_check(&info) != 0) return info.format;
  }
  Fail("libsndfile cannot write " + std::to_string(channels) + " channels at " +
           std::to_string(rate) + " Hz to " + path,
       kExitUsage);
}

std::string DescribeFormat(int format) {
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
  std::string subtype;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT: subtype = "32-bit float"; break;
    case SF_FORMAT_PCM_24: subtype = "24-bit PCM"; break;
    case SF_FORMAT_VORBIS: subtype = "Vorbis"; break;
    case SF_FORMAT_OPUS: subtype = "Opus"; break;
    default: subtype = "?"; break;
  }
  return std::string(major.name != nullptr ? major.name : "?") + ", " + subtype;
}

PendingOutput::PendingOutput(std::string path, int format, int channels, int rate)
    : path_(std::move(path)), channels_(channels) {
  const std::filesystem::path target(path_);
  std::error_code ignored;
  if (std::filesystem::is_directory(target, ignored)) Fail("cannot write " + path_ + ": it is a folder");
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) Fail("cannot write " + path_ + ": " + std::strerror(errno));
  temporary_ = pattern;
  // mkstemp creates the file private; give the result the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));

  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = format;
  file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file_ == nullptr) {
    const std::string message = SndfileError(nullptr);
    close(fd);
    Discard();
    Fail("cannot write " + path_ + ": " + message);
  }
  // Never wrap around on integer formats; the caller keeps the level below
  // full scale anyway.
  sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

PendingOutput::~PendingOutput() {
  if (!committed_) Discard();
}

void PendingOutput::Discard() {
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void PendingOutput::Write(const std::vector<float>& interleaved) {
  const auto channels = static_cast<sf_count_t>(channels_);
  const auto frames = static_cast<sf_count_t>(interleaved.size()) / channels;
  for (sf_count_t start = 0; start < frames; start += kBlockFrames) {
    StopIfInterrupted();
    const sf_count_t count = std::min(kBlockFrames, frames - start);
    const sf_count_t written =
        sf_writef_float(file_, interleaved.data() + start * channels, count);
    if (written != count) Fail("cannot write " + path_ + ": " + SndfileError(file_));
  }
}

void PendingOutput::Commit() {
  StopIfInterrupted();
  const int error = sf_close(file_);
  file_ = nullptr;
  if (error != 0) Fail("cannot write " + path_ + ": " + SndfileError(nullptr));
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }
  temporary_.clear();
  committed_ = true;
}

}  // namespace pavisto_tool
