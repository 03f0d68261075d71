// pavisto plot KIND OUT.png|OUT.svg: pictures of the designed filters.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "designed_table.h"
#include "designer.h"
#include "interrupt.h"
#include "plot.h"
#include "source_path.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto plot KIND OUT.png|OUT.svg [options]\n"
    "Plots the table chosen by the options; PNG or SVG by the extension.\n"
    "kinds:\n"
    "  response     magnitude response of one direction, both ears (dB over log\n"
    "               frequency), with optional overlays\n"
    "  itd          interaural time difference over the sphere (azimuth x\n"
    "               elevation): each ear's delay plus its filter's group delay\n"
    "               over 300..1500 Hz, in microseconds\n"
    "  ild          interaural level difference over the sphere (broadband, dB)\n"
    "  horizontal   the horizontal plane as an image: frequency x azimuth, both\n"
    "               ears, dB colour scale\n"
    "options:\n"
    "  --azimuth A           response: degrees, -180..180, positive to the right\n"
    "                        (default 0); the nearest grid direction is used\n"
    "  --elevation E         response: degrees, -90..90 (default 0)\n"
    "  --overlay-set         response: overlay the same settings on the other set\n"
    "  --overlay NAME=V,...  response: overlay the pair designed with one shaping\n"
    "                        parameter (delay-scale, frequency-scale, band-shift,\n"
    "                        flattening) at each value V\n";

constexpr std::string_view kKinds = "response, itd, ild, horizontal";
constexpr std::string_view kShapingNames[] = {"delay-scale", "frequency-scale", "band-shift",
                                              "flattening"};

struct Overlay {
  std::string name;                 // a shaping option, or empty
  std::vector<std::string> values;  // as given
};

Overlay ParseOverlay(const std::string& text) {
  const std::size_t equals = text.find('=');
  Overlay overlay;
  if (equals != std::string::npos) overlay.name = text.substr(0, equals);
  bool known = false;
  for (std::string_view name : kShapingNames) known = known || overlay.name == name;
  if (!known) {
    UsageError("--overlay " + text +
               " is not NAME=V,... with NAME one of delay-scale, frequency-scale, band-shift, "
               "flattening");
  }
  std::size_t start = equals + 1;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    overlay.values.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return overlay;
}

ResponseCurve CurveOf(const ParsedArgs& args, Direction direction, std::string label) {
  Designer designer;
  designer.Configure(args);
  const FilterPair pair = designer.Filter(direction);
  const auto length = static_cast<std::size_t>(designer.Length());
  return {std::move(label), designer.Rate(), {pair.leftTaps, pair.leftTaps + length},
          {pair.rightTaps, pair.rightTaps + length}};
}

int PlotResponseCommand(const ParsedArgs& parsed, const std::string& path) {
  double azimuth = 0;
  double elevation = 0;
  if (const std::string* text = parsed.Find("azimuth")) {
    azimuth = ParseReal(*text, "--azimuth");
    CheckAzimuth(azimuth, *text);
  }
  if (const std::string* text = parsed.Find("elevation")) {
    elevation = ParseReal(*text, "--elevation");
    CheckElevation(elevation, *text);
  }
  const Direction direction = NearestOnGrid(azimuth, elevation);
  Overlay overlay;
  if (const std::string* text = parsed.Find("overlay")) overlay = ParseOverlay(*text);

  Designer base;
  base.Configure(parsed);
  const TableSettings settings = SettingsOf(base.operator->());
  const std::vector<int> sets = parsed.Has("overlay-set")
                                    ? std::vector<int>{settings.set, 1 - settings.set}
                                    : std::vector<int>{settings.set};
  // The base value of the overlaid parameter first, then the given ones.
  std::vector<std::string> values{""};
  values.insert(values.end(), overlay.values.begin(), overlay.values.end());

  ResponsePlot plot{direction.azimuth, direction.elevation, DescribeSettings(settings), {}};
  for (int set : sets) {
    for (const std::string& value : values) {
      ParsedArgs variant = parsed;
      variant.values["set"] = std::to_string(set);
      std::string label = "set " + std::to_string(set);
      if (!overlay.name.empty()) {
        if (!value.empty()) variant.values[overlay.name] = value;
        const std::string* shown = variant.Find(overlay.name);
        label += ", " + overlay.name + " " + (shown != nullptr ? *shown : std::string("1"));
      }
      try {
        plot.curves.push_back(CurveOf(variant, direction, label));
      } catch (const ToolError& error) {
        if (value.empty()) throw;
        UsageError("--overlay " + overlay.name + "=" + value + ": " + error.message);
      }
    }
  }
  StopIfInterrupted();
  PlotResponse(plot, path);
  std::printf("wrote %s: magnitude response at azimuth %d, elevation %d, %zu curve%s, %s\n",
              path.c_str(), direction.azimuth, direction.elevation, plot.curves.size(),
              plot.curves.size() == 1 ? "" : "s", plot.settings.c_str());
  return 0;
}

}  // namespace

int RunPlot(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  for (const char* name : {"azimuth", "elevation", "overlay"}) specs.push_back({name, true});
  specs.push_back({"overlay-set", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "plot");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (parsed.positionals.size() != 2) {
    UsageError("plot takes KIND OUT.png|OUT.svg (see pavisto plot --help)");
  }
  const std::string& kind = parsed.positionals[0];
  const std::string& path = parsed.positionals[1];
  if (kind != "response" && kind != "itd" && kind != "ild" && kind != "horizontal") {
    UsageError("unknown plot kind '" + kind + "' (" + std::string(kKinds) + ")");
  }
  if (!PlotFormatFor(path)) UsageError("cannot tell the plot format of " + path + " (use .png or .svg)");
  if (kind == "response") return PlotResponseCommand(parsed, path);
  for (const char* option : {"azimuth", "elevation", "overlay", "overlay-set"}) {
    if (parsed.Has(option)) UsageError("--" + std::string(option) + " applies to plot response only");
  }

  Designer designer;
  designer.Configure(parsed);
  const DesignedTable table = CopyTable(designer.operator->());
  StopIfInterrupted();
  const char* what = "";
  if (kind == "itd") {
    PlotItdMap(table, path);
    what = "ITD map";
  } else if (kind == "ild") {
    PlotIldMap(table, path);
    what = "ILD map";
  } else {
    PlotHorizontalPlane(table, path);
    what = "horizontal plane";
  }
  std::printf("wrote %s: %s, %s\n", path.c_str(), what, DescribeSettings(table.settings).c_str());
  return 0;
}

}  // namespace pavisto_tool
