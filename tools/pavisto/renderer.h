// Binaural rendering: a mono signal through the designer's filter pair and
// integer delay per ear, the direction following a source path. Each change
// of grid direction is an equal-gain (linear) crossfade between the outputs
// of the old and the new filter pair, so a moving source does not click.
#ifndef PAVISTO_TOOL_RENDERER_H
#define PAVISTO_TOOL_RENDERER_H

#include <vector>

#include "designer.h"
#include "source_path.h"

namespace pavisto_tool {

struct RenderResult {
  std::vector<float> stereo;  // interleaved, channel 0 = left ear
  int directions = 0;         // distinct grid directions used
};

// Renders `mono` (at the designer's rate) along `path`. The direction is
// looked up once per crossfade length (once per millisecond with no
// crossfade) and snapped to the nearest grid direction. The output runs on
// past the input by the longest delay plus the filter length, so nothing
// of the filters' tails is cut. Polls SIGINT between blocks.
RenderResult Render(const Designer& designer, const std::vector<float>& mono,
                    const SourcePath& path, double crossfadeMs);

}  // namespace pavisto_tool

#endif
