// A listener's own SOFA file made into a set block of the built-in layout.
#ifndef PAVISTO_TOOLS_IMPORTER_USER_IMPORT_H
#define PAVISTO_TOOLS_IMPORTER_USER_IMPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "any_sofa.h"

namespace importer {

// A grid direction counts as measured when a measurement (or the mirror
// image of one, for the other ear) lies within this many degrees of it.
// Farther ones are interpolated from the file's rings when measurements
// surround them (no gap between their bearings wider than
// kLargestCoveredGap, within twice kSparseDegrees) and none is farther than
// kSparseDegrees; the others take a spherical-harmonic fit of the whole file,
// or, beyond the elevations the file reaches, are synthesised.
inline constexpr double kCoverageDegrees = 6.0;
inline constexpr double kLargestCoveredGap = 120.0;
// The report warns when a grid direction it interpolates lies farther than
// this from every measurement: the complete measured sets reach 7 degrees.
inline constexpr double kSparseDegrees = 10.0;

struct UserImport {
  std::vector<std::uint8_t> block;  // both sets, the built-in layout
  std::string report;               // the quality report
  std::size_t synthesised = 0;      // grid directions of set 0 without measurements near them
};

// Set 0 from input. Set 1 from set1Input when it is given (set 0 plus the
// difference between the two measurements, both equalised with input's
// diffuse field), else set 0 plus the built-in sets' set-1 relation. On a bad
// file error is one line and nothing is made.
bool ImportUserSets(const std::string& input, const std::string& set1Input, UserImport& out, std::string& error);

// The same from files already read (LoadAnySofa); set1 may be null.
bool ImportUserSets(const SofaFile& set0, const SofaFacts& facts0, const SofaFile* set1, const SofaFacts* facts1,
                    UserImport& out, std::string& error);

}  // namespace importer

#endif
