// Plots of designed filters with cairo, as PNG or SVG by the file's
// extension: the magnitude response of one direction (both ears, with
// overlaid variants), ITD and ILD maps over the sphere, and the horizontal
// plane as a frequency x azimuth image. Each has axes with units, a legend
// or colour bar, and a title stating the settings.
#ifndef PAVISTO_TOOL_PLOT_H
#define PAVISTO_TOOL_PLOT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "designed_table.h"
#include "io/error.h"

namespace pavisto_io {

enum class PlotFormat { kPng, kSvg };

// By extension, ignoring case: .png or .svg; nullopt for anything else.
std::optional<PlotFormat> PlotFormatFor(const std::string& path);

struct PlotRect {
  double x, y, width, height;  // pixels (PNG) or points (SVG) from the top left
};

// Where the data went: one rectangle per panel (two for the horizontal
// plane, one ear each), for callers that check what was drawn.
struct PlotLayout {
  int width = 0;
  int height = 0;
  std::vector<PlotRect> panels;
};

inline constexpr int kPlotWidth = 960;
inline constexpr int kPlotHeight = 600;

// One variant of a direction's pair in a response plot.
struct ResponseCurve {
  std::string label;  // "set 0", "flattening 0.5", ...
  int rate = 0;
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;
};

struct ResponsePlot {
  int azimuth = 0;
  int elevation = 0;
  std::string settings;               // second title line
  std::vector<ResponseCurve> curves;  // the first is the base
};

// Each writes `path` ("-": standard output) as the tool writes every
// output, through a temporary file renamed into place (nothing appears on
// failure), and fails (pavisto_io::Error) with "cannot write PATH: reason".
PlotLayout PlotResponse(const ResponsePlot& plot, const std::string& path,
                       TemporaryWatch* watch = nullptr);
PlotLayout PlotItdMap(const DesignedTable& table, const std::string& path,
                     TemporaryWatch* watch = nullptr);
PlotLayout PlotIldMap(const DesignedTable& table, const std::string& path,
                     TemporaryWatch* watch = nullptr);
PlotLayout PlotHorizontalPlane(const DesignedTable& table, const std::string& path,
                              TemporaryWatch* watch = nullptr);

// A binaural room impulse response: both ears' samples at `rate`, the
// reverberation time the room was built for (for the decay line) and the
// title's second line.
struct RoomResponsePlot {
  int rate = 44100;
  std::vector<float> left, right;
  double reverbTime = 0.0;
  double direct = 0.0;  // seconds: the direct sound's arrival
  std::string settings;
};

// Two panels: the first 60 ms of both ears' waveforms (the direct sound
// and the early reflections), and both ears' level in 2 ms windows over
// the whole response in dB against the peak window, with the decay line
// of the reverberation time.
PlotLayout PlotRoomResponse(const RoomResponsePlot& plot, const std::string& path,
                            TemporaryWatch* watch = nullptr);

}  // namespace pavisto_io

#endif
