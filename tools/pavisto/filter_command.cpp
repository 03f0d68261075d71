// pavisto filter AZ EL | --all: the filter pair of one direction (the
// nearest grid direction to any direction asked for), or the whole table.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "io/designed_table.h"
#include "designer.h"
#include "io/sound_file.h"
#include "host/source_path.h"
#include "io/table_json.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

using pavisto_host::CheckAzimuth;
using pavisto_host::CheckElevation;

namespace {

std::string Taps(const std::vector<std::int16_t>& taps, const char* separator) {
  std::string text;
  for (std::size_t k = 0; k < taps.size(); ++k) {
    if (k > 0) text += separator;
    text += std::to_string(taps[k]);
  }
  return text;
}

struct FilterOptions {
  std::string azimuth, elevation, output = "-";
  bool json = false;
  bool all = false;
  DesignOptions design;
};

std::string WholeTable(const FilterOptions& o) {
  Designer designer;
  designer.Configure(o.design);
  const DesignedTable table = CopyTable(designer.operator->(), designer.SetsName());
  if (o.json) return TableJson(table).dump() + "\n";
  std::string text = "# " + DescribeSettings(table.settings) + "; " +
                     std::to_string(table.directions.size()) +
                     " directions; taps in Q14 (16384 = 1.0)\n"
                     "# azimuth elevation left_delay right_delay | left taps | right taps\n";
  for (const DirectionFilters& d : table.directions) {
    text += std::to_string(d.azimuth) + " " + std::to_string(d.elevation) + " " +
            std::to_string(d.leftDelay) + " " + std::to_string(d.rightDelay) + " | " +
            Taps(d.left, " ") + " | " + Taps(d.right, " ") + "\n";
  }
  return text;
}

std::string OneDirection(const FilterOptions& o) {
  const double azimuth = ParseReal(o.azimuth, "azimuth");
  const double elevation = ParseReal(o.elevation, "elevation");
  CheckAzimuth(o.azimuth);
  CheckElevation(o.elevation);
  const bool whole = azimuth == std::trunc(azimuth) && elevation == std::trunc(elevation);
  const bool onGrid = whole && OnGrid(static_cast<int>(azimuth), static_cast<int>(elevation));
  const Direction direction = onGrid
                                  ? Direction{static_cast<int>(azimuth), static_cast<int>(elevation)}
                                  : NearestOnGrid(azimuth, elevation);
  Designer designer;
  designer.Configure(o.design);
  const FilterPair pair = designer.Filter(direction);
  const auto length = static_cast<std::size_t>(designer.Length());
  const std::vector<std::int16_t> left(pair.leftTaps, pair.leftTaps + length);
  const std::vector<std::int16_t> right(pair.rightTaps, pair.rightTaps + length);
  if (o.json) {
    Json document{{"azimuth", direction.azimuth},
                  {"elevation", direction.elevation},
                  {"rate", designer.Rate()},
                  {"set", designer.Set()},
                  {"length", designer.Length()},
                  {"scale", static_cast<int>(kQ14Unit)}};
    if (!onGrid) document["requested"] = Json{{"azimuth", azimuth}, {"elevation", elevation}};
    document["left"] = Json{{"delay", pair.leftDelay}, {"taps", left}};
    document["right"] = Json{{"delay", pair.rightDelay}, {"taps", right}};
    return document.dump() + "\n";
  }
  std::string text = "azimuth " + std::to_string(direction.azimuth) + ", elevation " +
                     std::to_string(direction.elevation) + ": set " +
                     std::to_string(designer.Set()) + ", " + std::to_string(designer.Rate()) +
                     " Hz, " + std::to_string(length) + " taps (Q14, 16384 = 1.0)\n";
  if (!onGrid) {
    text += "(nearest grid direction to azimuth " + o.azimuth + ", elevation " + o.elevation + ")\n";
  }
  text += "left  delay " + std::to_string(pair.leftDelay) + " samples\nleft  taps " +
          Taps(left, " ") + "\n";
  text += "right delay " + std::to_string(pair.rightDelay) + " samples\nright taps " +
          Taps(right, " ") + "\n";
  return text;
}

int RunFilter(const FilterOptions& o) {
  if (o.all && (!o.azimuth.empty() || !o.elevation.empty())) {
    UsageError("filter --all takes no direction");
  }
  if (!o.all && (o.azimuth.empty() || o.elevation.empty())) {
    UsageError("filter takes AZIMUTH ELEVATION or --all (see pavisto filter --help)");
  }
  Messages().stdoutIsData = o.output == "-";
  OutputFile output(o.output, Temporaries());
  output.WriteAll(o.all ? WholeTable(o) : OneDirection(o));
  output.Commit();
  if (o.output != "-") Report("wrote %s\n", o.output.c_str());
  return 0;
}

}  // namespace

Command AddFilter(CLI::App& tool) {
  auto options = std::make_shared<FilterOptions>();
  CLI::App* app = tool.add_subcommand(
      "filter",
      "Prints the delays and Q14 taps (16384 = 1.0) of both ears, left ear first, for the grid "
      "direction nearest to AZIMUTH ELEVATION (any direction; the one used is reported), or "
      "with --all for every direction of the full sphere. The grid: elevations -90 to 90 in "
      "steps of 6; azimuth steps of 3 up to |elevation| 30, 6 up to 60, 12 up to 84, azimuth 0 "
      "alone at +-90.");
  app->add_option("AZIMUTH", options->azimuth, "degrees, -180 to 180, positive to the right");
  app->add_option("ELEVATION", options->elevation, "degrees, -90 to 90, positive up");
  app->add_flag("--all", options->all,
                "the whole table: rings from -90 up, azimuth -177 to 180");
  app->add_flag("--json", options->json, "print JSON instead of text");
  app->add_option("-o,--output", options->output, "write to FILE instead of standard output")
      ->type_name("FILE");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunFilter(*options); }};
}

}  // namespace pavisto_tool
