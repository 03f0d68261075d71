// pavisto design: one table or all six, with a progress bar and a summary
// read back through GetFilter.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "designer.h"
#include "interrupt.h"

namespace pavisto_tool {

namespace {

// The value the progress callback returns to stop a batch; the batch hands
// it back as its result.
constexpr std::int32_t kStopBatch = 1;

struct Progress {
  IHrtfDesigner* designer = nullptr;  // to show the table being designed
  bool terminal = false;
  bool quiet = false;
  int lastShown = -1;
  long designed = 0;
};

void PAVISTO_CALL OnDesigned(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++static_cast<Progress*>(user)->designed;
}

std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t percent) {
  auto& progress = *static_cast<Progress*>(user);
  if (progress.quiet) {
    // Nothing to show.
  } else if (progress.terminal) {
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

struct DesignCommandOptions {
  bool allTables = false;
  DesignOptions design;
};

int RunDesign(const DesignCommandOptions& o) {
  const bool allTables = o.allTables;
  if (allTables && (!o.design.rate.empty() || !o.design.set.empty())) {
    UsageError("--all-tables designs every set and rate; leave out --rate and --set");
  }

  Designer designer;
  designer.Configure(o.design);
  Progress progress;
  progress.designer = designer.operator->();
  progress.terminal = isatty(STDERR_FILENO) != 0;
  progress.quiet = Messages().quiet;
  Check(designer->SetDesignCallback(&progress, OnDesigned), "SetDesignCallback");
  Check(designer->SetProgressCallback(&progress, OnProgress), "SetProgressCallback");

  const auto begin = std::chrono::steady_clock::now();
  const PAVISTO_HRESULT result =
      allTables ? designer->DesignAllSetsAndRates() : designer->DesignAll();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (progress.terminal && progress.lastShown >= 0) std::fputc('\n', stderr);
  if (result == kStopBatch) {
    const std::string detail = "after " + std::to_string(progress.designed) +
                               (progress.designed == 1 ? " direction" : " directions");
    StopIfInterrupted(detail.c_str());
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
  Report("designed %ld directions in %zu table%s (%d taps) in %.2f s\n", progress.designed,
              tables.size(), tables.size() == 1 ? "" : "s", designer.Length(), seconds);
  for (const TableSummary& t : tables) {
    Report("  set %d, %5d Hz: largest tap %5d (%.3f), interaural delays %d..%d samples\n",
                t.set, t.rate, t.largestTap, t.largestTap / 16384.0, t.shortestDelay,
                t.longestDelay);
  }
  Report("largest tap magnitude %d (%.3f); interaural delays %d..%d samples\n",
              all.largestTap, all.largestTap / 16384.0, all.shortestDelay, all.longestDelay);
  return 0;
}

}  // namespace

Command AddDesign(CLI::App& tool) {
  auto options = std::make_shared<DesignCommandOptions>();
  CLI::App* app = tool.add_subcommand(
      "design",
      "Designs every direction of one table (the set and rate chosen) or, with --all-tables, of "
      "all six (sets 0 and 1 at 11025, 22050 and 44100 Hz), then prints what was designed: the "
      "largest tap and the range of interaural delays per table. Progress goes to stderr. "
      "Ctrl-C (or SIGTERM, SIGHUP) stops the batch, saying how far it got.");
  app->add_flag("--all-tables", options->allTables, "design all six tables");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunDesign(*options); }, true};
}

}  // namespace pavisto_tool
