// pavisto export OUT.sofa: the whole designed table as a SOFA file.
#include <cstdio>
#include <string>

#include "commands.h"
#include "designed_table.h"
#include "designer.h"
#include "interrupt.h"
#include "sofa_export.h"
#include "table_json.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto export OUT.sofa [--json] [options]\n"
    "Designs the table chosen by the options and writes every direction of the\n"
    "full sphere (2162; the left half by exchanging the ears, as GetFilter serves\n"
    "it) as a SOFA file of the SimpleFreeFieldHRIR convention: receiver 0 the left\n"
    "ear, SOFA's azimuth (counter-clockwise, 0..360), taps as floats (Q14 / 16384),\n"
    "each ear's delay in samples in Data.Delay, the settings in the Comment\n"
    "attribute and the data's licence and attribution in License and References.\n"
    "The file appears only when complete.\n"
    "options:\n"
    "  --json                print what was written (dimensions, attributes,\n"
    "                        settings) as JSON instead of one line of text\n";

}  // namespace

int RunExport(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  specs.push_back({"json", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "export");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (parsed.positionals.size() != 1) UsageError("export takes OUT.sofa (see pavisto export --help)");
  const std::string& path = parsed.positionals[0];

  Designer designer;
  designer.Configure(parsed);
  const DesignedTable table = CopyTable(designer.operator->());
  SofaFileInfo info;
  info.applicationVersion = PAVISTO_TOOL_VERSION;
  info.date = SofaDateNow();  // the same in the file and in --json
  StopIfInterrupted();
  WriteSofa(table, path, info);

  if (parsed.Has("json")) {
    std::printf("%s\n",
                SofaMetadataJson(table, path, SofaGlobalAttributes(table.settings, info)).dump(2).c_str());
  } else {
    std::printf("wrote %s: SOFA SimpleFreeFieldHRIR, %zu directions x 2 ears x %d taps, %s\n",
                path.c_str(), table.directions.size(), table.settings.length,
                DescribeSettings(table.settings).c_str());
  }
  return 0;
}

}  // namespace pavisto_tool
