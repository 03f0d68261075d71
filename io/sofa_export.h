// A designed table as a SOFA file (AES69) of the SimpleFreeFieldHRIR
// convention, written with the netCDF-4 C library: every direction of the
// full sphere, taps as Q14 / 16384, each ear's delay in Data.Delay.
//
// Receiver 0 is the left ear, receiver 1 the right ear. SOFA's azimuth runs
// counter-clockwise (positive to the listener's left) from 0 to 360, the
// designer's is positive to the right: SourcePosition holds -azimuth
// wrapped into 0..360.
#ifndef PAVISTO_TOOL_SOFA_EXPORT_H
#define PAVISTO_TOOL_SOFA_EXPORT_H

#include <string>
#include <utility>
#include <vector>

#include "designed_table.h"
#include "io/error.h"

namespace pavisto_io {

// Distance of every source in SourcePosition, in metres: that of the KEMAR
// measurements the built-in sets derive from.
inline constexpr double kSofaSourceDistance = 1.4;
// Half the distance between the ears, in metres (ReceiverPosition).
inline constexpr double kSofaEarOffset = 0.09;

// The designer's azimuth (-180..180, positive to the right) as SOFA's
// (0..360, counter-clockwise).
double SofaAzimuth(int azimuth);

struct SofaFileInfo {
  std::string applicationVersion;  // the tool's version, for APIVersion and ApplicationVersion
  // "YYYY-MM-DD hh:mm:ss" for DateCreated and DateModified; empty for
  // SofaDateNow().
  std::string date;
  // Where the HRIRs came from, for License, References, Origin and the
  // listener's names; empty fields describe the table's sets: the built-in
  // ones, or loaded ones (TableSettings::sets) as the listener's own, by
  // name, with no licence or citation of the built-in data.
  std::string licence;
  std::string references;
  std::string origin;
  std::string listener;  // ListenerShortName; ListenerDescription follows it
};

// Now as "YYYY-MM-DD hh:mm:ss" UTC, or SOURCE_DATE_EPOCH when set.
std::string SofaDateNow();

using SofaAttributes = std::vector<std::pair<std::string, std::string>>;

// The file's global attributes in the order they are written: the ones the
// convention requires, the data's licence and attribution, and the settings
// in Comment.
SofaAttributes SofaGlobalAttributes(const TableSettings& settings, const SofaFileInfo& info);

// The longest the writer may take for a file before it is stopped.
inline constexpr int kSofaWriterSeconds = 120;

// Writes the table to path as the tool writes every output: through a
// temporary file in the same folder renamed into place, so the path holds
// either the complete file or what it held before. Fails (pavisto_io::Error) with
// "cannot write PATH: reason"; "-" (standard output) is refused, since
// netCDF writes by file name. netCDF and HDF5 run in a child process: after
// a failed write (a full disk, an allocation failure) their state can be
// broken beyond a safe close, so the child simply ends and the caller's
// process, and its next export, never meet that state.
void WriteSofa(const DesignedTable& table, const std::string& path, const SofaFileInfo& info,
               TemporaryWatch* watch = nullptr);

}  // namespace pavisto_io

#endif
