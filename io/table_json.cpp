#include "table_json.h"

#include <charconv>

namespace pavisto_io {

namespace {

// The double nearest the shortest decimal that reads back as this float:
// 0.7f is printed "0.7" rather than "0.699999988079071", and still parses
// back to the same float.
double Shortest(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double shortest = value;
  std::from_chars(text, end, shortest);
  return shortest;
}

Json Ear(int delay, const std::vector<std::int16_t>& taps) {
  return Json{{"delay", delay}, {"taps", taps}};
}

}  // namespace

Json SettingsJson(const TableSettings& s) {
  return Json{{"length", s.length},
              {"rate", s.rate},
              {"set", s.set},
              {"delay_scale", Shortest(s.delayScale)},
              {"frequency_scale", Shortest(s.frequencyScale)},
              {"band_shift", Shortest(s.bandShift)},
              {"flattening", Shortest(s.flattening)}};
}

Json DirectionJson(const DirectionFilters& d) {
  return Json{{"azimuth", d.azimuth},
              {"elevation", d.elevation},
              {"left", Ear(d.leftDelay, d.left)},
              {"right", Ear(d.rightDelay, d.right)}};
}

Json TableJson(const DesignedTable& table) {
  Json directions = Json::array();
  for (const DirectionFilters& d : table.directions) directions.push_back(DirectionJson(d));
  return Json{{"settings", SettingsJson(table.settings)},
              {"scale", static_cast<int>(kQ14Unit)},
              {"count", table.directions.size()},
              {"directions", std::move(directions)}};
}

Json SofaMetadataJson(const DesignedTable& table, const std::string& path,
                      const SofaAttributes& attributes) {
  Json globals = Json::object();
  for (const auto& [name, value] : attributes) globals[name] = value;
  return Json{{"file", path},
              {"convention", "SimpleFreeFieldHRIR"},
              {"dimensions",
               Json{{"M", table.directions.size()},
                    {"R", 2},
                    {"N", table.settings.length},
                    {"C", 3},
                    {"I", 1},
                    {"E", 1}}},
              {"receivers", Json::array({"left", "right"})},
              {"source_distance", kSofaSourceDistance},
              {"settings", SettingsJson(table.settings)},
              {"attributes", std::move(globals)}};
}

}  // namespace pavisto_io
