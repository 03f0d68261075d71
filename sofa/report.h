// The import report: interpolation, ITD, energy and set-1 figures of the block.
#ifndef PAVISTO_TOOLS_IMPORTER_REPORT_H
#define PAVISTO_TOOLS_IMPORTER_REPORT_H

#include <cstddef>
#include <string>

#include "block.h"
#include "equalisation.h"
#include "itd.h"

namespace importer {

struct ReportInput {
  const SofaFile& measured;  // the normal-pinna set
  const Equalised& normal;
  const ItdFit& itdFit;
  double measuredItdAt90;
  const Designed& designed;
  const Block& block;
  double targetPeakDb;
};

// How set 1 relates to set 0, per bin of the 128-point spectra over all
// records: below 8 kHz one common curve (small spread); above it on average
// 6 to 18 dB lower, varying from record to record. The spread's lower bound
// applies once the crossfade into the measured deviation is mostly done
// (9 kHz). The Nyquist bin is exempt: its level in 100 integer samples is
// set by the cut and the rounding rather than by the data (it can be exactly 0).
inline constexpr double kSet1LowSpreadMax = 0.8;
inline constexpr double kSet1HighMeanMax = -6.0;
inline constexpr double kSet1HighMeanMin = -18.0;
inline constexpr double kSet1HighSpreadMax = 7.5;
inline constexpr double kSet1HighSpreadMin = 3.0;
inline constexpr double kSet1SpreadFromHz = 9000.0;
bool Set1BinHolds(std::size_t bin, double mean, double spread);

// The report text; formOk is cleared when a form rule of the block fails.
std::string MakeReport(const ReportInput& in, bool& formOk);

}  // namespace importer

#endif
