// pavisto export OUT.sofa: the whole designed table as a SOFA file.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "interrupt.h"
#include "io/designed_table.h"
#include "designer.h"
#include "io/sofa_export.h"
#include "io/table_json.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

namespace {

struct ExportOptions {
  std::string output;
  bool json = false;
  DesignOptions design;
};

int RunExport(const ExportOptions& o) {
  Designer designer;
  designer.Configure(o.design);
  const DesignedTable table = CopyTable(designer.operator->(), designer.SetsName());
  SofaFileInfo info;
  info.applicationVersion = PAVISTO_TOOL_VERSION;
  info.date = SofaDateNow();  // the same in the file and in --json
  WriteSofa(table, o.output, info, Temporaries());
  if (o.json) {
    Print("%s\n",
                SofaMetadataJson(table, o.output, SofaGlobalAttributes(table.settings, info)).dump(2).c_str());
  } else {
    Report("wrote %s: SOFA SimpleFreeFieldHRIR, %zu directions x 2 ears x %d taps, %s\n",
           o.output.c_str(), table.directions.size(), table.settings.length,
           DescribeSettings(table.settings).c_str());
  }
  return 0;
}

}  // namespace

Command AddExport(CLI::App& tool) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* app = tool.add_subcommand(
      "export",
      "Designs the table chosen by the design options and writes every direction of the full "
      "sphere (2162; the left half by exchanging the ears, as GetFilter serves it) as a SOFA "
      "file of the SimpleFreeFieldHRIR convention: receiver 0 the left ear, SOFA's azimuth "
      "(counter-clockwise, 0..360), taps as floats (Q14 / 16384), each ear's delay in samples "
      "in Data.Delay, the settings in the Comment attribute and the built-in data's licence "
      "and attribution in License and References; sets from --sets are named as the "
      "listener's own by their file, with no licence or citation of the built-in data. The "
      "file appears only when complete.");
  app->add_option("OUT", options->output, "the SOFA file to write")->required();
  app->add_flag("--json", options->json,
                "print what was written (dimensions, attributes, settings) as JSON");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunExport(*options); }};
}

}  // namespace pavisto_tool
