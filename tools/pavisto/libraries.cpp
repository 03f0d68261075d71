#ifdef PAVISTO_TOOL_IMPORT
#include <mysofa.h>
#endif
#include <netcdf.h>
#include <samplerate.h>
#include <sndfile.h>

#include <string>

#include "help.h"

namespace pavisto_tool {

namespace {

// "libsndfile-1.2.0" and "libsamplerate-0.2.2 (c) ..." to their numbers.
std::string NumberAfterDash(const char* text) {
  std::string version = text == nullptr ? "unknown" : text;
  const std::size_t dash = version.find('-');
  if (dash != std::string::npos) version.erase(0, dash + 1);
  return version.substr(0, version.find(' '));
}

}  // namespace

std::string LibraryVersions() {
#ifdef PAVISTO_TOOL_IMPORT
  int major = 0, minor = 0, patch = 0;
  mysofa_getversion(&major, &minor, &patch);
  const std::string mysofa = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
#else
  const std::string mysofa = "not linked (no import command)";
#endif
  const char* netcdf = nc_inq_libvers();
  std::string netcdfVersion = netcdf == nullptr ? "unknown" : netcdf;
  netcdfVersion = netcdfVersion.substr(0, netcdfVersion.find(' '));
  return "libsndfile " + NumberAfterDash(sf_version_string()) + ", libsamplerate " +
         NumberAfterDash(src_get_version()) + ", libmysofa " + mysofa + ", netCDF " + netcdfVersion;
}

}  // namespace pavisto_tool
