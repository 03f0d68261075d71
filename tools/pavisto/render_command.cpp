// pavisto render IN OUT: a mono sound (channels averaged) placed at one
// direction or moved along a path, written as binaural stereo.
#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "source_path.h"
#include "designer.h"
#include "renderer.h"
#include "sound_file.h"

namespace pavisto_tool {

namespace {

constexpr double kHeadroom = 0.8912509381337456;  // -1 dBFS

double Decibels(double value) { return 20.0 * std::log10(value); }

struct RenderOptions {
  std::string input, output, outputOption, azimuth, elevation, path, crossfade, gain, type;
  bool pcm24 = false;
  bool zeroNonFinite = false;
  DesignOptions design;
};

int RunRender(const RenderOptions& o) {
  if (!o.output.empty() && !o.outputOption.empty()) {
    UsageError("give the output once: as OUT or with -o");
  }
  const std::string& inPath = o.input;
  const std::string outPath = o.output.empty() ? o.outputOption : o.output;
  if (outPath.empty()) UsageError("render needs an output: OUT or -o FILE (- for standard output)");
  Messages().stdoutIsData = outPath == "-";

  std::optional<SourcePath> path;
  if (!o.path.empty()) {
    if (!o.azimuth.empty() || !o.elevation.empty()) {
      UsageError("--path replaces --azimuth and --elevation; give one or the other");
    }
    path = SourcePath::Parse(o.path);
  } else {
    double azimuth = 0.0;
    double elevation = 0.0;
    if (!o.azimuth.empty()) {
      azimuth = ParseReal(o.azimuth, "azimuth");
      CheckAzimuth(o.azimuth);
    }
    if (!o.elevation.empty()) {
      elevation = ParseReal(o.elevation, "elevation");
      CheckElevation(o.elevation);
    }
    path.emplace(azimuth, elevation);
  }
  const double crossfadeMs =
      o.crossfade.empty() ? 5.0 : ParseRealIn(o.crossfade, "--crossfade", {"0", "1000"}, " ms");
  const double gainDb = o.gain.empty() ? 0.0 : ParseRealIn(o.gain, "--gain", {"-120", "60"}, " dB");

  Designer designer;
  designer.Configure(o.design);
  const int rate = designer.Rate();
  const int format = OutputFormatFor(outPath, o.type, 2, rate, o.pcm24);

  RefuseOutputOverInput(outPath, inPath);
  // The output is opened first, so that an unwritable output fails before
  // a long input is read.
  PendingOutput output(outPath, format, 2, rate);
  MonoSound input = ReadMono(inPath);
  const std::string inputName = inPath == "-" ? "standard input" : inPath;
  HandleNonFinite(input, inputName, o.zeroNonFinite);
  Detail("input: %zu frames at %d Hz, %d channel%s\n", input.samples.size(), input.rate,
         input.channels, input.channels == 1 ? "" : "s");
  // At the table rate already, the decoded samples are used as they are
  // rather than copied.
  const std::vector<float> mono =
      input.rate == rate ? std::move(input.samples) : Resample(input.samples, input.rate, rate);
  // Finite samples near the float limit (1e38) overflow in resampling or
  // filtering; say so rather than write infinities or NaN.
  const std::string overflow = "the level of " + inputName +
                               " is too high to process without overflow; lower it";
  if (FindNonFinite(mono).count > 0) Fail(overflow, kExitUsage);
  RenderResult rendered = Render(designer, mono, *path, crossfadeMs);
  if (FindNonFinite(rendered.stereo).count > 0) Fail(overflow, kExitUsage);

  double gain = std::pow(10.0, gainDb / 20.0);
  float peak = 0.0f;
  for (float v : rendered.stereo) peak = std::max(peak, std::fabs(v));
  double outputPeak = peak * gain;
  if (outputPeak > 1.0) {
    const double reduction = kHeadroom / outputPeak;
    Warn("the output would peak at %+.1f dBFS; scaled by %.1f dB to peak at -1.0 dBFS\n",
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
  Report("wrote %s: %.2f s stereo at %d Hz (%s), %d grid direction%s, %s\n",
         outPath == "-" ? "standard output" : outPath.c_str(), seconds, rate,
         DescribeFormat(format).c_str(), rendered.directions, rendered.directions == 1 ? "" : "s",
         peakText);
  if (input.rate != rate || input.channels != 1) {
    Report("  input %d Hz, %d channel%s%s%s\n", input.rate, input.channels,
           input.channels == 1 ? "" : "s", input.channels == 1 ? "" : ", averaged to mono",
           input.rate == rate ? "" : ", resampled");
  }
  return 0;
}

}  // namespace

Command AddRender(CLI::App& tool) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* app = tool.add_subcommand(
      "render",
      "Renders IN to binaural stereo OUT (left ear first). IN is any file libsndfile reads, or - "
      "for standard input; its channels are averaged to mono and other rates resampled to the "
      "table rate. OUT's format follows its extension or --type (- is standard output, WAV "
      "unless --type says otherwise): 32-bit float where the container takes it, else 24-bit "
      "PCM. Directions between grid points take the nearest grid direction; changes of "
      "direction are crossfaded. Output that would exceed full scale is scaled down to peak at "
      "-1 dBFS, with a warning; it is never clipped. An existing OUT is replaced only once the "
      "new one is complete, keeping its permissions; OUT may not be IN. Inputs: at most 64 "
      "channels, 1 000 to 768 000 Hz, 30 minutes and 2^27 frames.");
  app->add_option("IN", options->input, "input sound, - for standard input")->required();
  app->add_option("OUT", options->output, "output sound (or -o), - for standard output");
  app->add_option("-o,--output", options->outputOption, "output sound, - for standard output")
      ->type_name("FILE");
  app->add_option("--azimuth", options->azimuth,
                  "degrees, -180 to 180, 0 ahead, positive to the right (default 0)")
      ->type_name("A");
  app->add_option("--elevation", options->elevation, "degrees, -90 to 90, positive up (default 0)")
      ->type_name("E");
  app->add_option("--path", options->path,
                  "moving source: points at T seconds, linear in between, azimuth the shorter "
                  "way round; replaces --azimuth and --elevation")
      ->type_name("T:A:E,...");
  app->add_option("--crossfade", options->crossfade,
                  "crossfade on a change of direction, 0 to 1000 ms (default 5; 0 switches at once)")
      ->type_name("MS");
  app->add_option("--gain", options->gain, "gain applied to the output, -120 to 60 dB (default 0)")
      ->type_name("DB");
  app->add_option("--type", options->type,
                  "output container by name (wav, flac, aiff, caf, w64, ogg ...) instead of OUT's "
                  "extension")
      ->type_name("NAME");
  app->add_flag("--pcm24", options->pcm24, "24-bit PCM even where float is possible");
  app->add_flag("--zero-non-finite", options->zeroNonFinite,
                "replace NaN and infinite input samples by 0 with a warning, instead of refusing "
                "the input");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunRender(*options); }};
}

}  // namespace pavisto_tool
