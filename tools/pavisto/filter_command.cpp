// pavisto filter AZ EL: the filter pair of one grid direction.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "designer.h"
#include "source_path.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto filter AZIMUTH ELEVATION [--json] [options]\n"
    "Prints the delays and Q14 taps (16384 = 1.0) of both ears for one grid\n"
    "direction, left ear first.\n"
    "options:\n"
    "  --json                print JSON instead of text\n";

std::string Taps(const std::int16_t* taps, int length, const char* separator) {
  std::string text;
  for (int k = 0; k < length; ++k) {
    if (k > 0) text += separator;
    text += std::to_string(taps[k]);
  }
  return text;
}

}  // namespace

int RunFilter(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  specs.push_back({"json", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "filter");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (parsed.positionals.size() != 2) UsageError("filter takes AZIMUTH ELEVATION (see pavisto filter --help)");
  const std::string& azimuthText = parsed.positionals[0];
  const std::string& elevationText = parsed.positionals[1];
  const double azimuth = ParseReal(azimuthText, "azimuth");
  const double elevation = ParseReal(elevationText, "elevation");
  CheckAzimuth(azimuth, azimuthText);
  CheckElevation(elevation, elevationText);
  const bool whole = azimuth == std::trunc(azimuth) && elevation == std::trunc(elevation);
  if (!whole || !OnGrid(static_cast<int>(azimuth), static_cast<int>(elevation))) {
    const Direction nearest = NearestOnGrid(azimuth, elevation);
    UsageError("direction (" + azimuthText + ", " + elevationText + ") is not on the grid; " +
               GridRule() + "; nearest is (" + std::to_string(nearest.azimuth) + ", " +
               std::to_string(nearest.elevation) + ")");
  }

  Designer designer;
  designer.Configure(parsed);
  const Direction direction{static_cast<int>(azimuth), static_cast<int>(elevation)};
  const FilterPair pair = designer.Filter(direction);
  const int length = designer.Length();
  if (parsed.Has("json")) {
    std::printf(
        "{\"azimuth\": %d, \"elevation\": %d, \"rate\": %d, \"set\": %d, \"length\": %d, "
        "\"scale\": 16384,\n \"left\": {\"delay\": %d, \"taps\": [%s]},\n"
        " \"right\": {\"delay\": %d, \"taps\": [%s]}}\n",
        direction.azimuth, direction.elevation, designer.Rate(), designer.Set(), length,
        pair.leftDelay, Taps(pair.leftTaps, length, ", ").c_str(), pair.rightDelay,
        Taps(pair.rightTaps, length, ", ").c_str());
  } else {
    std::printf("azimuth %d, elevation %d: set %d, %d Hz, %d taps (Q14, 16384 = 1.0)\n",
                direction.azimuth, direction.elevation, designer.Set(), designer.Rate(), length);
    std::printf("left  delay %d samples\nleft  taps %s\n", pair.leftDelay,
                Taps(pair.leftTaps, length, " ").c_str());
    std::printf("right delay %d samples\nright taps %s\n", pair.rightDelay,
                Taps(pair.rightTaps, length, " ").c_str());
  }
  return 0;
}

}  // namespace pavisto_tool
