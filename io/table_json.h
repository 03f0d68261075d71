// Designed filters as JSON documents (nlohmann-json): one direction, the
// whole table, and an exported SOFA file's metadata. Taps are the Q14
// integers the designer holds (divide by "scale" for 1.0 = unity); delays
// are in samples; azimuths are the designer's (positive to the right).
#ifndef PAVISTO_TOOL_TABLE_JSON_H
#define PAVISTO_TOOL_TABLE_JSON_H

#include <nlohmann/json.hpp>
#include <string>

#include "designed_table.h"
#include "sofa_export.h"

namespace pavisto_io {

using Json = nlohmann::ordered_json;

// {"length", "rate", "set", "delay_scale", "frequency_scale", "band_shift",
// "flattening"}; the parameters as the designer holds them, each printed as
// the shortest decimal that reads back as the same 32-bit float.
Json SettingsJson(const TableSettings& settings);

// {"azimuth", "elevation", "left": {"delay", "taps"}, "right": {...}}.
Json DirectionJson(const DirectionFilters& filters);

// {"settings", "scale": 16384, "count", "directions": [...]}: every
// direction in the table's order (rings from -90 up, ascending azimuth).
Json TableJson(const DesignedTable& table);

// What an export wrote: the file, its convention, dimensions and global
// attributes, and the settings.
Json SofaMetadataJson(const DesignedTable& table, const std::string& path,
                      const SofaAttributes& attributes);

}  // namespace pavisto_io

#endif
