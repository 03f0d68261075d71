#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli.h"

namespace pavisto_tool {

ProgressBar::ProgressBar(std::string label, bool linesOffTerminal)
    : label_(std::move(label)),
      terminal_(isatty(STDERR_FILENO) != 0),
      lines_(linesOffTerminal),
      quiet_(Messages().quiet) {}

void ProgressBar::Show(int percent, const std::string& detail) {
  percent = std::clamp(percent, 0, 100);
  if (quiet_ || done_ || percent <= last_) return;
  if (terminal_) {
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%s%s] %3d%%%s", label_.c_str(),
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent, detail.c_str());
    std::fflush(stderr);
  } else if (lines_ && (percent / 10 != last_ / 10 || last_ < 0)) {
    std::fprintf(stderr, "%s: %d%%\n", label_.c_str(), percent);
  }
  last_ = percent;
}

void ProgressBar::Done() {
  if (!done_ && terminal_ && last_ >= 0) std::fputc('\n', stderr);
  done_ = true;
}

}  // namespace pavisto_tool
