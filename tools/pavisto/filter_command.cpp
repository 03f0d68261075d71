// pavisto filter AZ EL: the filter pair of one grid direction.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "designer.h"
#include "sound_file.h"
#include "source_path.h"

namespace pavisto_tool {

namespace {

std::string Taps(const std::int16_t* taps, int length, const char* separator) {
  std::string text;
  for (int k = 0; k < length; ++k) {
    if (k > 0) text += separator;
    text += std::to_string(taps[k]);
  }
  return text;
}

struct FilterOptions {
  std::string azimuth, elevation, output = "-";
  bool json = false;
  DesignOptions design;
};

int RunFilter(const FilterOptions& o) {
  const std::string& azimuthText = o.azimuth;
  const std::string& elevationText = o.elevation;
  const double azimuth = ParseReal(azimuthText, "azimuth");
  const double elevation = ParseReal(elevationText, "elevation");
  CheckAzimuth(azimuthText);
  CheckElevation(elevationText);
  const bool whole = azimuth == std::trunc(azimuth) && elevation == std::trunc(elevation);
  if (!whole || !OnGrid(static_cast<int>(azimuth), static_cast<int>(elevation))) {
    const Direction nearest = NearestOnGrid(azimuth, elevation);
    UsageError("direction (" + azimuthText + ", " + elevationText + ") is not on the grid; " +
               GridRule() + "; nearest is (" + std::to_string(nearest.azimuth) + ", " +
               std::to_string(nearest.elevation) + ")");
  }
  Messages().stdoutIsData = o.output == "-";
  OutputFile output(o.output);

  Designer designer;
  designer.Configure(o.design);
  const Direction direction{static_cast<int>(azimuth), static_cast<int>(elevation)};
  const FilterPair pair = designer.Filter(direction);
  const int length = designer.Length();
  char line[256];
  std::string text;
  if (o.json) {
    std::snprintf(line, sizeof line,
                  "{\"azimuth\": %d, \"elevation\": %d, \"rate\": %d, \"set\": %d, \"length\": %d, "
                  "\"scale\": 16384,\n",
                  direction.azimuth, direction.elevation, designer.Rate(), designer.Set(), length);
    text = line;
    text += " \"left\": {\"delay\": " + std::to_string(pair.leftDelay) + ", \"taps\": [" +
            Taps(pair.leftTaps, length, ", ") + "]},\n";
    text += " \"right\": {\"delay\": " + std::to_string(pair.rightDelay) + ", \"taps\": [" +
            Taps(pair.rightTaps, length, ", ") + "]}}\n";
  } else {
    std::snprintf(line, sizeof line, "azimuth %d, elevation %d: set %d, %d Hz, %d taps (Q14, 16384 = 1.0)\n",
                  direction.azimuth, direction.elevation, designer.Set(), designer.Rate(), length);
    text = line;
    text += "left  delay " + std::to_string(pair.leftDelay) + " samples\nleft  taps " +
            Taps(pair.leftTaps, length, " ") + "\n";
    text += "right delay " + std::to_string(pair.rightDelay) + " samples\nright taps " +
            Taps(pair.rightTaps, length, " ") + "\n";
  }
  output.WriteAll(text);
  output.Commit();
  if (o.output != "-") Report("wrote %s\n", o.output.c_str());
  return 0;
}

}  // namespace

Command AddFilter(CLI::App& tool) {
  auto options = std::make_shared<FilterOptions>();
  CLI::App* app = tool.add_subcommand(
      "filter",
      "Prints the delays and Q14 taps (16384 = 1.0) of both ears for one grid direction, left "
      "ear first. The grid: elevations -90 to 90 in steps of 6; azimuth steps of 3 up to "
      "|elevation| 30, 6 up to 60, 12 up to 84, azimuth 0 alone at +-90.");
  app->add_option("AZIMUTH", options->azimuth, "degrees, -180 to 180, positive to the right")
      ->required();
  app->add_option("ELEVATION", options->elevation, "degrees, -90 to 90, positive up")->required();
  app->add_flag("--json", options->json, "print JSON instead of text");
  app->add_option("-o,--output", options->output, "write to FILE instead of standard output")
      ->type_name("FILE");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunFilter(*options); }};
}

}  // namespace pavisto_tool
