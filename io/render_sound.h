// A whole sound rendered from a file to an output, as `pavisto render` and
// Python's batch render one: read in blocks, checked for samples that are not
// numbers, rendered on a RenderStream, its peak measured; with a target
// peak, measured in a first pass and rendered scaled in a second; an output
// that would exceed full scale rendered again scaled to the headroom.
#ifndef PAVISTO_IO_RENDER_SOUND_H
#define PAVISTO_IO_RENDER_SOUND_H

#include <optional>

#include "pavisto_headphone_eq.h"
#include "render_stream.h"
#include "sound_file.h"

namespace pavisto_io {

inline constexpr double kHeadroom = 0.8912509381337456;  // -1 dBFS

// Where the stereo output goes: interleaved frames, left ear first, and a
// way to drop what was written for a second rendering.
class SoundSink {
 public:
  virtual void Write(const float* interleaved, long frames) = 0;
  virtual void Restart() = 0;

 protected:
  ~SoundSink() = default;
};

// Told how far the render is, and when it starts again scaled.
class SoundRenderEvents {
 public:
  // `frames` of the input read in pass `pass` (0, or 1 for the second pass
  // of a normalised render).
  virtual void Read(long long frames, int pass) = 0;
  // The output would peak at `peak`; it is rendered again, scaled by
  // `reduction`.
  virtual void Rescaling(double peak, double reduction) = 0;

 protected:
  ~SoundRenderEvents() = default;
};

struct SoundRenderOptions {
  double gain = 1.0;                  // linear, on the output: the stream's own (StreamSettings::gain)
  std::optional<double> normalizeTo;  // a peak (linear) to scale the output to
  bool zeroNonFinite = false;         // replace samples that are not numbers by 0
  PavistoHeadphoneEq* headphoneEq = nullptr;  // the last filter of the output, reset at each pass
};

struct SoundRenderResult {
  long long inputFrames = 0;
  double peak = 0.0;        // of the output written
  double gain = 1.0;        // applied in the end
  double reduction = 1.0;   // below 1 when the output was scaled to the headroom
  NonFinite nonFinite;      // samples that are not numbers
  bool refused = false;     // there were some and they were not replaced: nothing was finished
};

// Renders the reader's sound through the stream into the sink. An output
// that overflows to infinity fails (Cause::kInput); input samples that are
// not numbers end the render (refused) unless they are replaced.
SoundRenderResult RenderSound(SoundReader& reader, RenderStream& stream, const SoundRenderOptions& options,
                              SoundSink& sink, SoundRenderEvents* events = nullptr);

}  // namespace pavisto_io

#endif
