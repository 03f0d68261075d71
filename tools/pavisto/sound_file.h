// Sound files through libsndfile, resampling through libsamplerate, and
// output files that are safe to write.
#ifndef PAVISTO_TOOL_SOUND_FILE_H
#define PAVISTO_TOOL_SOUND_FILE_H

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pavisto_tool {

// Limits on one input, checked against what is decoded, not what a header
// claims, so that a small file cannot make the tool take much memory:
// at most 64 channels, a sample rate of 1 000 to 768 000 Hz, 30 minutes and
// 2^27 frames; standard input at most 1 GiB. Reading holds one block of at
// most 65 536 samples besides the mono result (4 bytes a frame); rendering
// a 30-minute input at 44 100 Hz peaks near 1 GB (measured: 320 MB for
// 10 minutes at 44 100 Hz, 434 MB for 10 minutes at 48 kHz).
inline constexpr int kMaxChannels = 64;
inline constexpr int kMinInputRate = 1000;
inline constexpr int kMaxInputRate = 768000;
inline constexpr long kMaxInputSeconds = 1800;
inline constexpr long long kMaxInputFrames = 1LL << 27;
inline constexpr std::size_t kMaxStdinBytes = std::size_t{1} << 30;

struct MonoSound {
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;  // of the file, before the downmix
};

// Reads a whole input that libsndfile can decode ("-" is standard input);
// more than one channel is downmixed by averaging. Fails naming the input
// (exit code 2) when it cannot be read or breaks a limit.
MonoSound ReadMono(const std::string& path);

// The same for a file held in memory; `name` names it in messages.
MonoSound DecodeMono(const void* data, std::size_t size, const std::string& name);

// Samples that are not finite numbers (NaN, infinities): how many, and the
// first one's frame.
struct NonFinite {
  long long count = 0;
  long long firstFrame = -1;
};
NonFinite FindNonFinite(const std::vector<float>& samples);

// Refuses (exit code 2) a sound with non-finite samples, naming how many
// and where; with `zero`, sets them to 0 and warns instead.
void HandleNonFinite(MonoSound& sound, const std::string& name, bool zero);

// Resamples to `rate` with libsamplerate's best sinc converter; returns the
// input unchanged when it is already at that rate. The result may be empty
// (one frame at 96 kHz is none at 44.1 kHz).
std::vector<float> Resample(const std::vector<float>& samples, int from, int to);

// The libsndfile format for an output: the container named by `type` ("wav",
// "flac" ...) or, when it is empty, by the file name's extension; then the
// first sample format the container takes among 32-bit float, 24-bit PCM
// and the lossy codecs (24-bit PCM first with pcm24). Standard output ("-")
// without a type is WAV. Fails (exit code 2) for a container libsndfile
// does not write.
int OutputFormatFor(const std::string& path, const std::string& type, int channels, int rate,
                    bool pcm24);

// "WAV, 32-bit float" and the like.
std::string DescribeFormat(int format);

// Refuses (exit code 2) an output that would replace the input: the same
// file by device and inode, through any link.
void RefuseOutputOverInput(const std::string& output, const std::string& input);

// An output file that only appears when complete. Data goes to a uniquely
// named temporary file in the destination's folder, which Commit renames
// into place; destroyed uncommitted (error) it removes the file, and a
// stop signal removes it too. An existing destination must be a regular
// file; it keeps its permissions (and owner, where allowed); a symbolic
// link is written through, not replaced. "-" is standard output: the data
// is collected in memory and written out on Commit.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsStdout() const { return path_ == "-"; }
  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }      // the temporary file, -1 for stdout
  // The temporary file's name, for writers that open it by name (netCDF)
  // and are done with it before Commit; empty for stdout.
  const std::string& Temporary() const { return temporary_; }
  std::vector<char>& Memory() { return memory_; }  // for stdout
  void WriteAll(const std::string& text);
  // Flushes and closes the temporary file (its descriptor must still be
  // open unless `closed`) and renames it into place, or writes the memory
  // to stdout.
  void Commit(bool closed = false);

 private:
  void Discard();

  std::string path_;         // as given, for messages
  std::string destination_;  // the file to replace, links resolved
  std::string temporary_;
  int fd_ = -1;
  std::vector<char> memory_;
  bool committed_ = false;
};

// A file in memory as libsndfile's virtual I/O sees it, for reading and,
// when `writable` is set, for writing.
struct MemoryFile {
  std::vector<char>* writable = nullptr;
  const char* data = nullptr;
  sf_count_t size = 0;
  sf_count_t position = 0;
};

// A sound written through OutputFile.
class PendingOutput {
 public:
  PendingOutput(std::string path, int format, int channels, int rate);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Writes interleaved frames in blocks.
  void Write(const std::vector<float>& interleaved);
  void Commit();

 private:
  OutputFile file_;
  SNDFILE* sound_ = nullptr;
  int channels_;
  MemoryFile memory_;  // the virtual file of a sound on stdout
};

}  // namespace pavisto_tool

#endif
