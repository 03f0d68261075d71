// pavisto render IN OUT: a mono sound (channels averaged) placed at one
// direction or moved along a path, written as binaural stereo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "designer.h"
#include "interrupt.h"
#include "renderer.h"
#include "sound_file.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto render IN OUT [--azimuth A --elevation E | --path T:A:E,...] [options]\n"
    "Renders IN (any file libsndfile reads; channels averaged to mono, other rates\n"
    "resampled to the table rate) to binaural stereo OUT (left ear first), format\n"
    "by extension: 32-bit float where the container takes it, else 24-bit PCM.\n"
    "Directions between grid points take the nearest grid direction; changes of\n"
    "direction are crossfaded. If the output would exceed full scale it is scaled\n"
    "down to peak at -1 dBFS and the tool says so; it never clips.\n"
    "options:\n"
    "  --azimuth A           degrees, -180..180, positive to the right (default 0)\n"
    "  --elevation E         degrees, -90..90, positive up (default 0)\n"
    "  --path T:A:E,...      moving source: points at T seconds, linear in between,\n"
    "                        azimuth the shorter way round\n"
    "  --crossfade MS        crossfade length on a change of direction (default 5;\n"
    "                        0 switches at once)\n"
    "  --gain DB             gain applied to the output (default 0)\n"
    "  --pcm24               24-bit PCM even where float is possible\n";

constexpr double kHeadroom = 0.8912509381337456;  // -1 dBFS

double Decibels(double value) { return 20.0 * std::log10(value); }

}  // namespace

int RunRender(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  for (const char* name : {"azimuth", "elevation", "path", "crossfade", "gain"}) specs.push_back({name, true});
  specs.push_back({"pcm24", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "render");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (parsed.positionals.size() != 2) UsageError("render takes IN OUT (see pavisto render --help)");
  const std::string& inPath = parsed.positionals[0];
  const std::string& outPath = parsed.positionals[1];

  std::optional<SourcePath> path;
  if (const std::string* text = parsed.Find("path")) {
    if (parsed.Has("azimuth") || parsed.Has("elevation")) {
      UsageError("--path replaces --azimuth and --elevation; give one or the other");
    }
    path = SourcePath::Parse(*text);
  } else {
    double azimuth = 0.0;
    double elevation = 0.0;
    if (const std::string* azimuthText = parsed.Find("azimuth")) {
      azimuth = ParseReal(*azimuthText, "azimuth");
      CheckAzimuth(azimuth, *azimuthText);
    }
    if (const std::string* elevationText = parsed.Find("elevation")) {
      elevation = ParseReal(*elevationText, "elevation");
      CheckElevation(elevation, *elevationText);
    }
    path.emplace(azimuth, elevation);
  }
  double crossfadeMs = 5.0;
  if (const std::string* text = parsed.Find("crossfade")) {
    crossfadeMs = ParseReal(*text, "--crossfade");
    if (!(crossfadeMs >= 0.0 && crossfadeMs <= 1000.0)) {
      UsageError("--crossfade " + *text + " is out of range (0..1000 ms)");
    }
  }
  double gainDb = 0.0;
  if (const std::string* text = parsed.Find("gain")) {
    gainDb = ParseReal(*text, "--gain");
    if (!(gainDb >= -120.0 && gainDb <= 60.0)) UsageError("--gain " + *text + " is out of range (-120..60 dB)");
  }

  Designer designer;
  designer.Configure(parsed);
  const int rate = designer.Rate();
  const int format = OutputFormatFor(outPath, 2, rate, parsed.Has("pcm24"));

  const MonoSound input = ReadMono(inPath);
  PendingOutput output(outPath, format, 2, rate);
  StopIfInterrupted();
  const std::vector<float> mono = Resample(input.samples, input.rate, rate);
  StopIfInterrupted();
  RenderResult rendered = Render(designer, mono, *path, crossfadeMs);

  double gain = std::pow(10.0, gainDb / 20.0);
  float peak = 0.0f;
  for (float v : rendered.stereo) peak = std::max(peak, std::fabs(v));
  double outputPeak = peak * gain;
  if (outputPeak > 1.0) {
    const double reduction = kHeadroom / outputPeak;
    std::fprintf(stderr,
                 "pavisto: the output would peak at %+.1f dBFS; scaled by %.1f dB to peak at "
                 "-1.0 dBFS\n",
                 Decibels(outputPeak), Decibels(reduction));
    gain *= reduction;
    outputPeak = kHeadroom;
  }
  if (gain != 1.0) {
    for (float& v : rendered.stereo) v = static_cast<float>(v * gain);
  }
  output.Write(rendered.stereo);
  output.Commit();

  const double seconds = static_cast<double>(rendered.stereo.size() / 2) / rate;
  char peakText[32] = "silent";
  if (outputPeak > 0.0) std::snprintf(peakText, sizeof peakText, "peak %.1f dBFS", Decibels(outputPeak));
  std::printf("wrote %s: %.2f s stereo at %d Hz (%s), %d grid direction%s, %s\n", outPath.c_str(),
              seconds, rate, DescribeFormat(format).c_str(), rendered.directions,
              rendered.directions == 1 ? "" : "s", peakText);
  if (input.rate != rate || input.channels != 1) {
    std::printf("  input %d Hz, %d channel%s%s%s\n", input.rate, input.channels,
                input.channels == 1 ? "" : "s", input.channels == 1 ? "" : ", averaged to mono",
                input.rate == rate ? "" : ", resampled");
  }
  return 0;
}

}  // namespace pavisto_tool
