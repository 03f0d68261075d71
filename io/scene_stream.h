// Ambisonic scenes of a whole sound in blocks, as render_stream.h does for
// sources: a scene decoded to binaural on the Ambisonic decoder
// (include/pavisto_ambisonics.h), resampled to the table rate and back, the
// head turned per update period and the decoder's latency taken out so that
// the output lines up with the input; and a mono sound encoded into an AmbiX
// scene along a path. Memory is bounded by the block size.
#ifndef PAVISTO_IO_SCENE_STREAM_H
#define PAVISTO_IO_SCENE_STREAM_H

#include <memory>
#include <vector>

#include "pavisto.h"
#include "pavisto_ambisonics.h"
#include "host/source_path.h"

namespace pavisto_io {

class Resampler;

struct SceneSettings {
  int inputRate = 44100;
  int tableRate = 44100;  // the designer's rate is set to it
  PavistoAmbisonicSettings decoder{};  // order, method, format ...; maxBlock is set here
  pavisto_host::SourcePath head{0.0, 0.0};  // yaw (first angle) and pitch over time
  double roll = 0.0;
  int converter = 1;  // libsamplerate converter
  double gain = 1.0;
};

class SceneDecodeStream {
 public:
  // Designs the decoder from the designer's table at the table rate. Fails
  // naming the call that failed.
  SceneDecodeStream(IHrtfDesigner* designer, const SceneSettings& settings);
  ~SceneDecodeStream();
  SceneDecodeStream(const SceneDecodeStream&) = delete;
  SceneDecodeStream& operator=(const SceneDecodeStream&) = delete;

  // Decodes `frames` interleaved frames of (order + 1)^2 channels and
  // appends what is ready of the stereo output (interleaved, left first,
  // at the input rate) to `out`.
  void Push(const float* interleaved, long frames, std::vector<float>& out);
  // Ends the input: the filters ring out, the resamplers drain.
  void Finish(std::vector<float>& out);
  // Back to the start with another output gain, for a second pass.
  void Restart(double gain);

  int Length() const { return length_; }
  int Latency() const { return latency_; }

 private:
  void Decode(bool end, std::vector<float>& out);

  SceneSettings settings_;
  PavistoAmbisonicDecoder* decoder_ = nullptr;
  int channels_ = 0;
  int length_ = 0;
  int latency_ = 0;
  int update_ = 0;
  long long decoded_ = 0;
  std::size_t hint_ = 0;
  bool started_ = false;
  std::vector<std::vector<float>> field_;
  std::vector<const float*> pointers_;
  std::vector<float> left_, right_, pending_, stereo_;
  std::unique_ptr<Resampler> in_, out_;
};

class SceneEncodeStream {
 public:
  SceneEncodeStream(int order, int rate, const pavisto_host::SourcePath& path, double gain);
  ~SceneEncodeStream();
  SceneEncodeStream(const SceneEncodeStream&) = delete;
  SceneEncodeStream& operator=(const SceneEncodeStream&) = delete;

  // Encodes `frames` mono frames and appends the scene's frames
  // (interleaved, (order + 1)^2 channels) to `out`.
  void Push(const float* mono, long frames, std::vector<float>& out);
  void Finish(std::vector<float>& out);
  void Restart(double gain);

 private:
  void Encode(bool end, std::vector<float>& out);

  int order_, rate_, channels_, update_;
  pavisto_host::SourcePath path_;
  double gain_;
  PavistoAmbisonicEncoder* encoder_ = nullptr;
  long long encoded_ = 0;
  std::size_t hint_ = 0;
  std::vector<float> pending_;
  std::vector<std::vector<float>> field_;
  std::vector<float*> pointers_;
};

}  // namespace pavisto_io

#endif
