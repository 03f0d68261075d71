// The tool's one progress display, on stderr. On a terminal a bar redrawn
// in place, "designing [################........................]  40%  (set 0,
// 44100 Hz)"; elsewhere (a log) one line per tenth, "designing: 40%", where
// the command wants them; nothing with -q. Python's batch has its own one
// bar (python/pavisto/batch.py).
#ifndef PAVISTO_TOOL_PROGRESS_H
#define PAVISTO_TOOL_PROGRESS_H

#include <string>

namespace pavisto_tool {

class ProgressBar {
 public:
  // `label` names the work ("designing"); `linesOffTerminal`: a line per
  // tenth when stderr is not a terminal.
  ProgressBar(std::string label, bool linesOffTerminal);
  ~ProgressBar() { Done(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Shows `percent` (0..100) with `detail` after the bar. The display only
  // moves forward: a percent at or below the last one shown is not drawn.
  void Show(int percent, const std::string& detail = {});
  // The last percent shown, -1 before the first.
  int Shown() const { return last_; }
  // Ends the bar's line; nothing is shown after it.
  void Done();

 private:
  std::string label_;
  bool terminal_;
  bool lines_;
  bool quiet_;
  bool done_ = false;
  int last_ = -1;
};

}  // namespace pavisto_tool

#endif
