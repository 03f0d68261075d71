// Sound files through libsndfile, and resampling through libsamplerate.
#ifndef PAVISTO_TOOL_SOUND_FILE_H
#define PAVISTO_TOOL_SOUND_FILE_H

#include <sndfile.h>

#include <string>
#include <vector>

namespace pavisto_tool {

struct MonoSound {
  std::vector<float> samples;
  int rate = 0;
  int channels = 0;  // of the file, before the downmix
};

// Reads a whole file that libsndfile can decode; more than one channel is
// downmixed by averaging. Fails naming the file when it cannot be read.
MonoSound ReadMono(const std::string& path);

// Resamples to `rate` with libsamplerate's best sinc converter; returns the
// input unchanged when it is already at that rate.
std::vector<float> Resample(const std::vector<float>& samples, int from, int to);

// The libsndfile format for a file name: container by extension, then the
// first sample format the container takes among 32-bit float, 24-bit PCM
// and the lossy codecs (24-bit PCM first with pcm24). Fails for an
// extension libsndfile does not write.
int OutputFormatFor(const std::string& path, int channels, int rate, bool pcm24);

// "WAV float", "FLAC 24-bit" and the like.
std::string DescribeFormat(int format);

// An output file that only appears when complete: frames go to a uniquely
// named temporary file in the destination's folder, which Commit renames
// into place. Destroyed uncommitted (error, SIGINT), it removes the file.
class PendingOutput {
 public:
  PendingOutput(std::string path, int format, int channels, int rate);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Writes interleaved frames in blocks, stopping on SIGINT.
  void Write(const std::vector<float>& interleaved);
  void Commit();

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  SNDFILE* file_ = nullptr;
  int channels_;
  bool committed_ = false;
};

}  // namespace pavisto_tool

#endif
