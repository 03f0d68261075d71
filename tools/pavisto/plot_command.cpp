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
#include "pavisto_render.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

using pavisto_host::CheckAzimuth;
using pavisto_host::CheckElevation;

namespace {

struct PlotOptions {
  std::string kind, output, azimuth, elevation, overlay;
  std::string distance, room, absorption, listenerPosition, reflectionOrder, reverbTime;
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

std::vector<float> Reals(const std::string& text, const std::string& what, DecimalRange range, std::size_t count) {
  std::vector<float> values;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    values.push_back(static_cast<float>(ParseRealIn(text.substr(start, comma - start), what, range, "")));
    start = comma + 1;
  }
  if (values.size() != count && !(what == "--absorption" && values.size() == 1)) {
    UsageError(what + " takes " + std::to_string(count) + " values");
  }
  return values;
}

// The binaural room impulse response of a click from a source placed from
// the listener, rendered by the room of the design options' table.
int PlotRoomCommand(const PlotOptions& o) {
  const std::vector<float> size =
      Reals(o.room.empty() ? "6,4,3" : o.room, "--room", {"0.5", "100"}, 3);
  const std::vector<float> absorption =
      o.absorption.empty() ? std::vector<float>{0.2f} : Reals(o.absorption, "--absorption", {"0", "1"}, 6);
  std::vector<float> listener{size[0] / 2.0f, size[1] / 2.0f, std::min(1.2f, size[2] / 2.0f)};
  if (!o.listenerPosition.empty()) listener = Reals(o.listenerPosition, "--listener-position", {"-1e6", "1e6"}, 3);
  const int order =
      o.reflectionOrder.empty() ? 2 : static_cast<int>(ParseRealIn(o.reflectionOrder, "--reflection-order", {"0", "3"}));
  const float reverbTime = o.reverbTime.empty() ? 0.0f : static_cast<float>(ParseRealIn(o.reverbTime, "--reverb-time", {"0.05", "30"}, " s"));
  const float azimuth = o.azimuth.empty() ? 0.0f : static_cast<float>(ParseRealIn(o.azimuth, "--azimuth", {"-180", "180"}));
  const float elevation = o.elevation.empty() ? 0.0f : static_cast<float>(ParseRealIn(o.elevation, "--elevation", {"-90", "90"}));
  const float distance = o.distance.empty() ? 2.0f : static_cast<float>(ParseRealIn(o.distance, "--distance", {"0.01", "1000"}, " m"));

  Designer designer;
  designer.Configure(o.design);
  const TableSettings table = SettingsOf(designer.operator->(), designer.SetsName());
  PavistoRoomSettings settings;
  PavistoRoomDefaults(&settings);
  settings.render.rate = designer.Rate();
  settings.render.alternateSet = designer.Set();
  settings.render.filterLength = designer.Length();
  settings.render.maxSources = 1;
  settings.render.maxBlock = 1024;
  settings.maxOrder = order;
  settings.maxDimension = std::max({size[0], size[1], size[2]});
  PavistoRoom* room = nullptr;
  const PAVISTO_HRESULT made = PavistoRoomCreate(designer.operator->(), &settings, &room);
  if (made == PAVISTO_E_OUTOFMEMORY) Fail("cannot make the room: out of memory");
  if (made != PAVISTO_S_OK) UsageError("--room " + o.room + " is not a room the renderer takes");
  std::unique_ptr<PavistoRoom, void (*)(PavistoRoom*)> owned(room, PavistoRoomDestroy);
  PavistoRoomSetSource(room, 0, 0.1f, 0.1f, 0.1f, 1.0f);
  PavistoRoomSetListener(room, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f);
  if (PavistoRoomSetShape(room, size[0], size[1], size[2]) != PAVISTO_S_OK) UsageError("--room " + o.room + " is not a room");
  PavistoRoomSetAbsorption(room, absorption.data(), static_cast<int32_t>(absorption.size()));
  PavistoRoomSetReflectionOrder(room, order);
  PavistoRoomSetReverbTime(room, reverbTime);
  if (PavistoRoomSetListener(room, listener[0], listener[1], listener[2], 0.0f, 0.0f, 0.0f) != PAVISTO_S_OK) {
    UsageError("--listener-position must lie inside the room, not on a wall");
  }
  if (PavistoRoomSetSourceRelative(room, 0, azimuth, elevation, distance, 1.0f) != PAVISTO_S_OK) {
    UsageError("the source is outside the room");
  }
  PavistoRoomReset(room);
  RoomResponsePlot plot;
  plot.rate = settings.render.rate;
  plot.reverbTime = PavistoRoomGetReverbTime(room, 3, 0);
  plot.direct = distance / 343.0;
  const long frames = std::min<long>(PavistoRoomGetTail(room), 2L * plot.rate);
  std::vector<float> click(1024, 0.0f), left(1024), right(1024);
  click[0] = 1.0f;
  for (long done = 0; done < frames; done += 1024) {
    const float* in[1] = {click.data()};
    PavistoRoomProcess(room, in, 1, left.data(), right.data(), 1024);
    click[0] = 0.0f;
    plot.left.insert(plot.left.end(), left.begin(), left.end());
    plot.right.insert(plot.right.end(), right.begin(), right.end());
  }
  char text[200];
  std::snprintf(text, sizeof text, "%g x %g x %g m, absorption %s, order %d, source %g m at %g, %g; %s",
                size[0], size[1], size[2], o.absorption.empty() ? "0.2" : o.absorption.c_str(), order, distance,
                azimuth, elevation, DescribeSettings(table).c_str());
  plot.settings = text;
  PlotRoomResponse(plot, o.output, Temporaries());
  Report("wrote %s: binaural room impulse response, T %.2f s at 1 kHz, %s\n", o.output.c_str(), plot.reverbTime,
         DescribeSettings(table).c_str());
  return 0;
}

int RunPlot(const PlotOptions& o) {
  if (o.kind != "response" && o.kind != "itd" && o.kind != "ild" && o.kind != "horizontal" && o.kind != "room") {
    UsageError("unknown plot kind '" + o.kind + "' (response, itd, ild, horizontal, room)");
  }
  if (!PlotFormatFor(o.output)) {
    UsageError("cannot tell the plot format of " + o.output + " (use .png or .svg)");
  }
  if (o.kind == "room") return PlotRoomCommand(o);
  for (const auto& [given, option] : {std::pair{!o.distance.empty(), "--distance"},
                                      std::pair{!o.room.empty(), "--room"},
                                      std::pair{!o.absorption.empty(), "--absorption"},
                                      std::pair{!o.listenerPosition.empty(), "--listener-position"},
                                      std::pair{!o.reflectionOrder.empty(), "--reflection-order"},
                                      std::pair{!o.reverbTime.empty(), "--reverb-time"}}) {
    if (given) UsageError(std::string(option) + " applies to plot room only");
  }
  if (o.kind == "response") return PlotResponseCommand(o);
  for (const auto& [given, option] : {std::pair{!o.azimuth.empty(), "--azimuth"},
                                      std::pair{!o.elevation.empty(), "--elevation"}}) {
    if (given) UsageError(std::string(option) + " applies to plot response and room only");
  }
  for (const auto& [given, option] : {std::pair{!o.overlay.empty(), "--overlay"},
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
      "azimuth image, both ears, dB colour scale), room (the binaural room impulse response of a "
      "click in a shoebox room: the first 60 ms of both ears and their level over time with "
      "the reverberation time's decay line).");
  app->add_option("KIND", options->kind, "response, itd, ild, horizontal or room")->required();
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
  app->add_option("--room", options->room, "room: edges L,W,H in metres (default 6,4,3)")->type_name("L,W,H");
  app->add_option("--absorption", options->absorption, "room: absorption, one value or six (default 0.2)")
      ->type_name("A[,A2..A6]");
  app->add_option("--listener-position", options->listenerPosition,
                  "room: X,Y,Z inside the room (default the middle, 1.2 m up)")
      ->type_name("X,Y,Z");
  app->add_option("--reflection-order", options->reflectionOrder, "room: 0 to 3 (default 2)")->type_name("K");
  app->add_option("--reverb-time", options->reverbTime, "room: seconds (default Eyring's)")->type_name("S");
  app->add_option("--distance", options->distance,
                  "room: the source's distance from the listener in metres (default 2), in the "
                  "direction of --azimuth and --elevation")
      ->type_name("M");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunPlot(*options); }};
}

}  // namespace pavisto_tool
