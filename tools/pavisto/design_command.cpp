// pavisto design: one table or all six, with a progress bar and a summary
// read back through GetFilter.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "designer.h"
#include "interrupt.h"

namespace pavisto_tool {

namespace {

constexpr char kUsage[] =
    "usage: pavisto design [--all-tables] [options]\n"
    "Designs every direction of one table (the set and rate chosen) or, with\n"
    "--all-tables, of all six (sets 0 and 1 at 11025, 22050 and 44100 Hz),\n"
    "then prints what was designed. Ctrl-C stops the batch.\n"
    "options:\n"
    "  --all-tables          design all six tables\n";

// The value the progress callback returns to stop a batch; the batch hands
// it back as its result.
constexpr std::int32_t kStopBatch = 1;

struct Progress {
  IHrtfDesigner* designer = nullptr;  // to show the table being designed
  bool terminal = false;
  int lastShown = -1;
  long designed = 0;
};

void PAVISTO_CALL OnDesigned(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++static_cast<Progress*>(user)->designed;
}

std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t percent) {
  auto& progress = *static_cast<Progress*>(user);
  if (progress.terminal) {
    if (percent != progress.lastShown) {
      constexpr int kWidth = 40;
      const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
      // The getters show the table the batch works on.
      std::fprintf(stderr, "\rdesigning [%s%s] %3d%%  (set %d, %5d Hz)",
                   std::string(static_cast<std::size_t>(filled), '#').c_str(),
                   std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent,
                   progress.designer->GetAlternateSet(), progress.designer->GetSampleRate());
      std::fflush(stderr);
    }
  } else if (percent / 10 != progress.lastShown / 10 || progress.lastShown < 0) {
    // Plain lines for logs: one per tenth.
    std::fprintf(stderr, "designing: %d%%\n", percent);
  }
  progress.lastShown = percent;
  return Interrupted() ? kStopBatch : 0;
}

struct TableSummary {
  int set;
  int rate;
  int largestTap = 0;
  int shortestDelay = 0;
  int longestDelay = 0;
};

// Reads every grid direction of the current table back through GetFilter.
// All are designed by now, so this designs nothing.
TableSummary Summarise(const Designer& designer) {
  TableSummary summary{designer.Set(), designer.Rate()};
  summary.shortestDelay = 1 << 30;
  const auto length = static_cast<std::size_t>(designer.Length());
  for (int elevation = -90; elevation <= 90; elevation += 6) {
    for (int azimuth = 0; azimuth <= 180; azimuth += 3) {
      if (!OnGrid(azimuth, elevation)) continue;
      const FilterPair pair = designer.Filter({azimuth, elevation});
      for (std::size_t k = 0; k < length; ++k) {
        summary.largestTap = std::max({summary.largestTap, std::abs(int{pair.leftTaps[k]}),
                                       std::abs(int{pair.rightTaps[k]})});
      }
      // One ear carries the interaural delay, the other 0.
      const int delay = std::max(pair.leftDelay, pair.rightDelay);
      summary.shortestDelay = std::min(summary.shortestDelay, delay);
      summary.longestDelay = std::max(summary.longestDelay, delay);
    }
  }
  return summary;
}

}  // namespace

int RunDesign(std::span<char* const> args) {
  std::vector<OptionSpec> specs(std::begin(kDesignOptions), std::end(kDesignOptions));
  specs.push_back({"all-tables", false});
  const ParsedArgs parsed = ParseArgs(args, specs, "design");
  if (parsed.help) {
    std::printf("%s%s", kUsage, kDesignOptionsHelp.data());
    return 0;
  }
  if (!parsed.positionals.empty()) {
    UsageError("design takes no arguments, got '" + parsed.positionals.front() + "'");
  }
  const bool allTables = parsed.Has("all-tables");
  if (allTables && (parsed.Has("rate") || parsed.Has("set"))) {
    UsageError("--all-tables designs every set and rate; leave out --rate and --set");
  }

  Designer designer;
  designer.Configure(parsed);
  Progress progress;
  progress.designer = designer.operator->();
  progress.terminal = isatty(STDERR_FILENO) != 0;
  Check(designer->SetDesignCallback(&progress, OnDesigned), "SetDesignCallback");
  Check(designer->SetProgressCallback(&progress, OnProgress), "SetProgressCallback");

  const auto begin = std::chrono::steady_clock::now();
  const PAVISTO_HRESULT result =
      allTables ? designer->DesignAllSetsAndRates() : designer->DesignAll();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (progress.terminal && progress.lastShown >= 0) std::fputc('\n', stderr);
  if (result == kStopBatch) {
    Fail("stopped after " + std::to_string(progress.designed) +
             (progress.designed == 1 ? " direction" : " directions"),
         kExitStopped);
  }
  Check(result, allTables ? "DesignAllSetsAndRates" : "DesignAll");

  std::vector<TableSummary> tables;
  if (allTables) {
    const int set = designer.Set();
    const int rate = designer.Rate();
    for (int s : {0, 1}) {
      for (int r : {11025, 22050, 44100}) {
        Check(designer->SetAlternateSet(s), "SetAlternateSet");
        Check(designer->SetSampleRate(r), "SetSampleRate");
        tables.push_back(Summarise(designer));
      }
    }
    designer->SetAlternateSet(set);
    designer->SetSampleRate(rate);
  } else {
    tables.push_back(Summarise(designer));
  }

  TableSummary all = tables.front();
  for (const TableSummary& t : tables) {
    all.largestTap = std::max(all.largestTap, t.largestTap);
    all.shortestDelay = std::min(all.shortestDelay, t.shortestDelay);
    all.longestDelay = std::max(all.longestDelay, t.longestDelay);
  }
  std::printf("designed %ld directions in %zu table%s (%d taps) in %.2f s\n", progress.designed,
              tables.size(), tables.size() == 1 ? "" : "s", designer.Length(), seconds);
  for (const TableSummary& t : tables) {
    std::printf("  set %d, %5d Hz: largest tap %5d (%.3f), interaural delays %d..%d samples\n",
                t.set, t.rate, t.largestTap, t.largestTap / 16384.0, t.shortestDelay,
                t.longestDelay);
  }
  std::printf("largest tap magnitude %d (%.3f); interaural delays %d..%d samples\n",
              all.largestTap, all.largestTap / 16384.0, all.shortestDelay, all.longestDelay);
  return 0;
}

}  // namespace pavisto_tool
