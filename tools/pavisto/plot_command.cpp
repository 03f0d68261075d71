// pavisto plot KIND OUT.png|OUT.svg: pictures of the designed filters.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "io/designed_table.h"
#include "designer.h"
#include "io/plot.h"
#include "host/source_path.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

using pavisto_host::CheckAzimuth;
using pavisto_host::CheckElevation;

namespace {

struct PlotOptions {
  std::string kind, output, azimuth, elevation, overlay;
  bool overlaySet = false;
  DesignOptions design;
};

struct Shaping {
  std::string_view name;
  std::string DesignOptions::*field;
};
constexpr Shaping kShaping[] = {{"delay-scale", &DesignOptions::delayScale},
                                {"frequency-scale", &DesignOptions::frequencyScale},
                                {"band-shift", &DesignOptions::bandShift},
                                {"flattening", &DesignOptions::flattening}};

struct Overlay {
  const Shaping* parameter = nullptr;
  std::vector<std::string> values;
};

Overlay ParseOverlay(const std::string& text) {
  Overlay overlay;
  const std::size_t equals = text.find('=');
  for (const Shaping& s : kShaping) {
    if (equals != std::string::npos && text.compare(0, equals, s.name) == 0 && s.name.size() == equals) {
      overlay.parameter = &s;
    }
  }
  if (overlay.parameter == nullptr) {
    UsageError("--overlay " + text +
               " is not NAME=V,... with NAME one of delay-scale, frequency-scale, band-shift, "
               "flattening");
  }
  for (std::size_t start = equals + 1; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    overlay.values.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return overlay;
}

ResponseCurve CurveOf(const DesignOptions& design, Direction direction, std::string label) {
  Designer designer;
  designer.Configure(design);
  const FilterPair pair = designer.Filter(direction);
  const auto length = static_cast<std::size_t>(designer.Length());
  return {std::move(label), designer.Rate(), {pair.leftTaps, pair.leftTaps + length},
          {pair.rightTaps, pair.rightTaps + length}};
}

int PlotResponseCommand(const PlotOptions& o) {
  double azimuth = 0;
  double elevation = 0;
  if (!o.azimuth.empty()) {
    azimuth = ParseReal(o.azimuth, "--azimuth");
    CheckAzimuth(o.azimuth);
  }
  if (!o.elevation.empty()) {
    elevation = ParseReal(o.elevation, "--elevation");
    CheckElevation(o.elevation);
  }
  const Direction direction = NearestOnGrid(azimuth, elevation);
  Overlay overlay;
  if (!o.overlay.empty()) overlay = ParseOverlay(o.overlay);

  Designer base;
  base.Configure(o.design);
  const TableSettings settings = SettingsOf(base.operator->(), base.SetsName());
  const std::vector<int> sets = o.overlaySet ? std::vector<int>{settings.set, 1 - settings.set}
                                             : std::vector<int>{settings.set};
  std::vector<std::string> values{""};  // the base value first
  values.insert(values.end(), overlay.values.begin(), overlay.values.end());

  ResponsePlot plot{direction.azimuth, direction.elevation, DescribeSettings(settings), {}};
  for (int set : sets) {
    for (const std::string& value : values) {
      DesignOptions variant = o.design;
      variant.set = std::to_string(set);
      std::string label = "set " + std::to_string(set);
      if (overlay.parameter != nullptr) {
        std::string& field = variant.*(overlay.parameter->field);
        if (!value.empty()) field = value;
        label += ", " + std::string(overlay.parameter->name) + " " + (field.empty() ? "1" : field);
      }
      try {
        plot.curves.push_back(CurveOf(variant, direction, label));
      } catch (const ToolError& error) {
        if (value.empty()) throw;
        UsageError("--overlay " + std::string(overlay.parameter->name) + "=" + value + ": " +
                   error.message);
      } catch (const pavisto_host::BadValue& error) {
        if (value.empty()) throw;
        UsageError("--overlay " + std::string(overlay.parameter->name) + "=" + value + ": " + error.what());
      }
    }
  }
  PlotResponse(plot, o.output, Temporaries());
  Report("wrote %s: magnitude response at azimuth %d, elevation %d, %zu curve%s, %s\n",
         o.output.c_str(), direction.azimuth, direction.elevation, plot.curves.size(),
         plot.curves.size() == 1 ? "" : "s", plot.settings.c_str());
  return 0;
}

int RunPlot(const PlotOptions& o) {
  if (o.kind != "response" && o.kind != "itd" && o.kind != "ild" && o.kind != "horizontal") {
    UsageError("unknown plot kind '" + o.kind + "' (response, itd, ild, horizontal)");
  }
  if (!PlotFormatFor(o.output)) {
    UsageError("cannot tell the plot format of " + o.output + " (use .png or .svg)");
  }
  if (o.kind == "response") return PlotResponseCommand(o);
  for (const auto& [given, option] : {std::pair{!o.azimuth.empty(), "--azimuth"},
                                      std::pair{!o.elevation.empty(), "--elevation"},
                                      std::pair{!o.overlay.empty(), "--overlay"},
                                      std::pair{o.overlaySet, "--overlay-set"}}) {
    if (given) UsageError(std::string(option) + " applies to plot response only");
  }
  Designer designer;
  designer.Configure(o.design);
  const DesignedTable table = CopyTable(designer.operator->(), designer.SetsName());
  const char* what = "";
  if (o.kind == "itd") {
    PlotItdMap(table, o.output, Temporaries());
    what = "ITD map";
  } else if (o.kind == "ild") {
    PlotIldMap(table, o.output, Temporaries());
    what = "ILD map";
  } else {
    PlotHorizontalPlane(table, o.output, Temporaries());
    what = "horizontal plane";
  }
  Report("wrote %s: %s, %s\n", o.output.c_str(), what, DescribeSettings(table.settings).c_str());
  return 0;
}

}  // namespace

Command AddPlot(CLI::App& tool) {
  auto options = std::make_shared<PlotOptions>();
  CLI::App* app = tool.add_subcommand(
      "plot",
      "Plots the table chosen by the design options, PNG or SVG by the extension. KIND: "
      "response (magnitude of one direction, both ears, dB over log frequency, with optional "
      "overlays), itd (interaural time difference over the sphere: each ear's delay plus its "
      "filter's group delay over 300..1500 Hz, microseconds), ild (broadband interaural level "
      "difference over the sphere, dB), horizontal (the horizontal plane as a frequency x "
      "azimuth image, both ears, dB colour scale).");
  app->add_option("KIND", options->kind, "response, itd, ild or horizontal")->required();
  app->add_option("OUT", options->output, "the .png or .svg file to write")->required();
  app->add_option("--azimuth", options->azimuth,
                  "response: degrees, -180 to 180, positive to the right (default 0); the nearest "
                  "grid direction is used");
  app->add_option("--elevation", options->elevation, "response: degrees, -90 to 90 (default 0)");
  app->add_flag("--overlay-set", options->overlaySet,
                "response: overlay the same settings on the other set");
  app->add_option("--overlay", options->overlay,
                  "response: overlay the pair designed with one shaping parameter (delay-scale, "
                  "frequency-scale, band-shift, flattening) at each value V")
      ->type_name("NAME=V,...");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunPlot(*options); }};
}

}  // namespace pavisto_tool
