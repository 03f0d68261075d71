// pavisto filter AZ EL | --all: the filter pair of one direction (the
// nearest grid direction to any direction asked for), or the whole table.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "designed_table.h"
#include "designer.h"
#include "source_path.h"
#include "table_json.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto filter AZIMUTH ELEVATION [--json] [options]\n"
    "       pavisto filter --all [--json] [options]\n"
    "Prints the delays and Q14 taps (16384 = 1.0) of both ears, left ear first,\n"
    "for the grid direction nearest to AZIMUTH ELEVATION (any direction; the one\n"
    "used is reported), or with --all for every direction of the full sphere.\n"
    "options:\n"
    "  --all                 the whole table: rings from -90 up, azimuth -177..180\n"
    "  --json                print JSON instead of text\n";

std::string Taps(const std::vector<std::int16_t>& taps, const char* separator) {
  std::string text;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (k > 0) text += separator;
    text += std::to_string(taps[k]);
  }
  return text;
}

DirectionFilters Copy(const Designer& designer, Direction direction) {
  const FilterPair pair = designer.Filter(direction);
  const auto length = static_cast<std::size_t>(designer.Length());
  return {direction.azimuth, direction.elevation, pair.leftDelay, pair.rightDelay,
          {pair.leftTaps, pair.leftTaps + length}, {pair.rightTaps, pair.rightTaps + length}};
}

int PrintAll(const ParsedArgs& parsed) {
  Designer designer;
  designer.Configure(parsed);
  const DesignedTable table = CopyTable(designer.operator->());
  if (parsed.Has("json")) {
    std::printf("%s\n", TableJson(table).dump().c_str());
    return 0;
  }
  std::printf("# %s; %zu directions; taps in Q14 (16384 = 1.0)\n",
              DescribeSettings(table.settings).c_str(), table.directions.size());
  std::printf("# azimuth elevation left_delay right_delay | left taps | right taps\n");
  for (const DirectionFilters& d : table.directions) {
    std::printf("%d %d %d %d | %s | %s\n", d.azimuth, d.elevation, d.leftDelay, d.rightDelay,
                Taps(d.left, " ").c_str(), Taps(d.right, " ").c_str());
  }
  return 0;
}

}  // namespace

int RunFilter(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  specs.push_back({"json", false});
  specs.push_back({"all", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "filter");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (parsed.Has("all")) {
    if (!parsed.positionals.empty()) UsageError("filter --all takes no direction");
    return PrintAll(parsed);
  }
  if (parsed.positionals.size() != 2) {
    UsageError("filter takes AZIMUTH ELEVATION or --all (see pavisto filter --help)");
  }
  const std::string& azimuthText = parsed.positionals[0];
  const std::string& elevationText = parsed.positionals[1];
  const double azimuth = ParseReal(azimuthText, "azimuth");
  const double elevation = ParseReal(elevationText, "elevation");
  CheckAzimuth(azimuth, azimuthText);
  CheckElevation(elevation, elevationText);
  const bool whole = azimuth == std::trunc(azimuth) && elevation == std::trunc(elevation);
  const bool onGrid = whole && OnGrid(static_cast<int>(azimuth), static_cast<int>(elevation));
  const Direction direction = onGrid
                                  ? Direction{static_cast<int>(azimuth), static_cast<int>(elevation)}
                                  : NearestOnGrid(azimuth, elevation);

  Designer designer;
  designer.Configure(parsed);
  const DirectionFilters d = Copy(designer, direction);
  const int length = designer.Length();
  const bool moved = !onGrid;
  if (parsed.Has("json")) {
    Json document{{"azimuth", d.azimuth},
                  {"elevation", d.elevation},
                  {"rate", designer.Rate()},
                  {"set", designer.Set()},
                  {"length", length},
                  {"scale", static_cast<int>(kQ14Unit)}};
    if (moved) document["requested"] = Json{{"azimuth", azimuth}, {"elevation", elevation}};
    document["left"] = Json{{"delay", d.leftDelay}, {"taps", d.left}};
    document["right"] = Json{{"delay", d.rightDelay}, {"taps", d.right}};
    std::printf("%s\n", document.dump().c_str());
    return 0;
  }
  std::printf("azimuth %d, elevation %d: set %d, %d Hz, %d taps (Q14, 16384 = 1.0)\n",
              d.azimuth, d.elevation, designer.Set(), designer.Rate(), length);
  if (moved) {
    std::printf("(nearest grid direction to azimuth %s, elevation %s)\n", azimuthText.c_str(),
                elevationText.c_str());
  }
  std::printf("left  delay %d samples\nleft  taps %s\n", d.leftDelay, Taps(d.left, " ").c_str());
  std::printf("right delay %d samples\nright taps %s\n", d.rightDelay, Taps(d.right, " ").c_str());
  return 0;
}

}  // namespace pavisto_tool
