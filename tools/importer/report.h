// The import report: interpolation, ITD, energy and set-1 figures of the block.
#ifndef PAVISTO_TOOLS_IMPORTER_REPORT_H
#define PAVISTO_TOOLS_IMPORTER_REPORT_H

#include <string>

#include "block.h"
#include "equalisation.h"
#include "itd.h"

namespace importer {

struct ReportInput {
  const Equalised& normal;
  const ItdFit& itdFit;
  double measuredItdAt90;
  const Designed& designed;
  const Block& block;
  double targetPeakDb;
};

// The report text; formOk is cleared when a form rule of the block fails.
std::string MakeReport(const ReportInput& in, bool& formOk);

}  // namespace importer

#endif
