// pavisto design: one table or all six, with a progress bar and a summary
// read back through GetFilter.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.h"
#include "progress.h"
#include "designer.h"
#include "interrupt.h"

namespace pavisto_tool {

namespace {

// The value the progress callback returns to stop a batch; the batch hands
// it back as its result.
constexpr std::int32_t kStopBatch = 1;

struct Progress {
  IHrtfDesigner* designer = nullptr;  // to show the table being designed
  ProgressBar bar{"designing", true};
  long designed = 0;
};

void PAVISTO_CALL OnDesigned(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++static_cast<Progress*>(user)->designed;
}

std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t percent) {
  auto& progress = *static_cast<Progress*>(user);
  // The getters show the table the batch works on.
  char table[40];
  std::snprintf(table, sizeof table, "  (set %d, %5d Hz)", progress.designer->GetAlternateSet(),
                progress.designer->GetSampleRate());
  progress.bar.Show(percent, table);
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
  std::string threads;
  DesignOptions design;
};

// One table's designer for a threaded --all-tables run, with what its
// callbacks count. The callbacks run on the table's own thread.
struct TableJob {
  std::unique_ptr<Designer> designer;
  std::atomic<long> designed{0};
  std::atomic<int> percent{0};
  PAVISTO_HRESULT result = PAVISTO_S_OK;
};

// The progress of all the tables together, drawn by whichever thread
// reports last.
struct SharedProgress {
  std::vector<std::unique_ptr<TableJob>>* jobs = nullptr;
  std::mutex mutex;
  ProgressBar bar{"designing", true};
};

struct JobContext {
  SharedProgress* shared;
  TableJob* job;
};

void PAVISTO_CALL OnTableDesigned(void* user, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  ++static_cast<JobContext*>(user)->job->designed;
}

std::int32_t PAVISTO_CALL OnTableProgress(void* user, std::int32_t percent) {
  auto& context = *static_cast<JobContext*>(user);
  context.job->percent = percent;
  SharedProgress& shared = *context.shared;
  int sum = 0;
  for (const auto& job : *shared.jobs) sum += job->percent;
  const int overall = sum / static_cast<int>(shared.jobs->size());
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.bar.Show(overall, "  (6 tables)");
  }
  return Interrupted() ? kStopBatch : 0;
}

// --all-tables on `threads` threads: one designer object per table (the
// library keeps no state between objects), each table on its own thread,
// at most `threads` at a time. Returns the designers in table order.
std::vector<std::unique_ptr<TableJob>> DesignTablesInParallel(const DesignOptions& design, int threads,
                                                              long& designed, double& seconds) {
  std::vector<std::unique_ptr<TableJob>> jobs;
  const bool verbose = Messages().verbose;
  for (int s : {0, 1}) {
    for (int r : {11025, 22050, 44100}) {
      auto job = std::make_unique<TableJob>();
      job->designer = std::make_unique<Designer>();
      job->designer->Configure(design);
      Messages().verbose = false;  // the settings are shown once
      Check((*job->designer)->SetAlternateSet(s), "SetAlternateSet");
      Check((*job->designer)->SetSampleRate(r), "SetSampleRate");
      jobs.push_back(std::move(job));
    }
  }
  Messages().verbose = verbose;
  SharedProgress shared;
  shared.jobs = &jobs;
  std::vector<JobContext> contexts;
  for (auto& job : jobs) contexts.push_back({&shared, job.get()});
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Check((*jobs[i]->designer)->SetDesignCallback(&contexts[i], OnTableDesigned), "SetDesignCallback");
    Check((*jobs[i]->designer)->SetProgressCallback(&contexts[i], OnTableProgress), "SetProgressCallback");
  }

  const auto begin = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) jobs[i]->result = (*jobs[i]->designer)->DesignAll();
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  designed = 0;
  bool complete = true;
  for (const auto& job : jobs) complete = complete && job->result == PAVISTO_S_OK;
  // Two tables finishing together may each have seen the other short of
  // 100 %; the end is shown once all are joined.
  if (complete) shared.bar.Show(100, "  (6 tables)");
  shared.bar.Done();
  for (const auto& job : jobs) designed += job->designed;
  for (const auto& job : jobs) {
    if (job->result == kStopBatch) {
      const std::string detail = "after " + std::to_string(designed) + (designed == 1 ? " direction" : " directions");
      StopIfInterrupted(detail.c_str());
    }
  }
  for (const auto& job : jobs) Check(job->result, "DesignAll");
  return jobs;
}

int RunDesign(const DesignCommandOptions& o) {
  const bool allTables = o.allTables;
  if (allTables && (!o.design.rate.empty() || !o.design.set.empty())) {
    UsageError("--all-tables designs every set and rate; leave out --rate and --set");
  }
  int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 6);
  if (!o.threads.empty()) {
    if (!allTables) UsageError("--threads is for --all-tables");
    const long long value = ParseInteger(o.threads, "--threads");
    if (value < 1 || value > 6) UsageError("--threads " + o.threads + " is out of range (1..6)");
    threads = static_cast<int>(value);
  }

  std::vector<TableSummary> tables;
  long designed = 0;
  double seconds = 0.0;
  int length = 0;
  if (allTables) {
    const auto jobs = DesignTablesInParallel(o.design, threads, designed, seconds);
    for (const auto& job : jobs) tables.push_back(Summarise(*job->designer));
    length = jobs.front()->designer->Length();
  } else {
    Designer designer;
    designer.Configure(o.design);
    Progress progress;
    progress.designer = designer.operator->();
    Check(designer->SetDesignCallback(&progress, OnDesigned), "SetDesignCallback");
    Check(designer->SetProgressCallback(&progress, OnProgress), "SetProgressCallback");
    const auto begin = std::chrono::steady_clock::now();
    const PAVISTO_HRESULT result = designer->DesignAll();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    progress.bar.Done();
    if (result == kStopBatch) {
      const std::string detail = "after " + std::to_string(progress.designed) +
                                 (progress.designed == 1 ? " direction" : " directions");
      StopIfInterrupted(detail.c_str());
    }
    Check(result, "DesignAll");
    designed = progress.designed;
    tables.push_back(Summarise(designer));
    length = designer.Length();
  }

  TableSummary all = tables.front();
  for (const TableSummary& t : tables) {
    all.largestTap = std::max(all.largestTap, t.largestTap);
    all.shortestDelay = std::min(all.shortestDelay, t.shortestDelay);
    all.longestDelay = std::max(all.longestDelay, t.longestDelay);
  }
  Report("designed %ld directions in %zu table%s (%d taps) in %.2f s\n", designed,
              tables.size(), tables.size() == 1 ? "" : "s", length, seconds);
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
      "largest tap and the range of interaural delays per table. --all-tables designs the "
      "tables side by side, one designer object per table, on up to six threads. Progress goes "
      "to stderr. "
      "Ctrl-C (or SIGTERM, SIGHUP) stops the batch, saying how far it got.");
  app->add_flag("--all-tables", options->allTables, "design all six tables");
  app->add_option("--threads", options->threads,
                  "threads for --all-tables, 1 to 6 (default: the cores, at most 6); the result "
                  "is the same on any number")
      ->type_name("N");
  AddDesignOptions(*app, options->design);
  return {app, [options] { return RunDesign(*options); }, true};
}

}  // namespace pavisto_tool
