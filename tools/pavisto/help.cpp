#include "help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "build_info.h"

namespace pavisto_tool {

namespace {

// Narrower than this, the two columns of an option's line make no sense.
constexpr std::size_t kMinimumWidth = 40;

// The words of text (runs of anything but spaces), in order.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// One option's or command's line: name in the left column, the text wrapped
// in the right one; a name too wide for its column puts the text below it.
std::string TwoColumns(const std::string& name, const std::string& text, std::size_t column, std::size_t width) {
  const std::string left = "  " + name;
  if (text.empty()) return left + "\n";
  const std::string right = Wrap(text, width, column, column);
  if (left.size() + 1 > column) return left + "\n" + right + "\n";
  return left + right.substr(left.size()) + "\n";
}

// The first sentence of a command's description, for the list of commands.
std::string FirstSentence(const std::string& text) {
  const std::size_t end = text.find(". ");
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(std::size_t width) : width_(std::max(width, kMinimumWidth)) {
    column_width(std::min<std::size_t>(30, width_ / 3));
    label("SUBCOMMAND", "COMMAND");
    label("Subcommands", "Commands");
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::stringstream out;
    out << make_description(app) << "\n";
    out << make_usage(app, name);
    out << make_positionals(app);
    out << make_groups(app, mode);
    out << make_subcommands(app, mode);
    out << make_examples(app);
    out << '\n' << make_footer(app);
    return out.str();
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string text = app->get_description();
    return text.empty() ? std::string() : Wrap(text, width_, 0, 0) + "\n";
  }

  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return Wrap(usage, width_, 4, 0) + "\n";
  }

  std::string make_option(const CLI::Option* opt, bool isPositional) const override {
    return TwoColumns(make_option_name(opt, isPositional) + make_option_opts(opt), make_option_desc(opt),
                      column_width_, width_);
  }

  std::string make_option_opts(const CLI::Option* opt) const override {
    // A positional's type is its name; "TEXT" says nothing.
    if (opt->get_positional()) return opt->get_required() ? " " + get_label("REQUIRED") : std::string();
    return CLI::Formatter::make_option_opts(opt);
  }

  std::string make_subcommand(const CLI::App* sub) const override {
    return TwoColumns(sub->get_display_name(true), FirstSentence(sub->get_description()), column_width_, width_);
  }

  std::string make_footer(const CLI::App* app) const override {
    const std::string footer = app->get_footer();
    return footer.empty() ? std::string() : Wrap(footer, width_, 0, 0) + "\n";
  }

 private:
  std::string make_examples(const CLI::App* app) const {
    const std::string command = app->get_parent() == nullptr ? std::string() : app->get_name();
    const std::vector<Example>& examples = ExamplesOf(command);
    if (examples.empty()) return {};
    std::string out = "\nExamples:\n";
    for (const Example& example : examples) {
      out += Wrap(example.line, width_, 6, 2) + "\n";
      out += Wrap(example.what, width_, 6, 6) + "\n";
    }
    return out;
  }

  std::size_t width_;
};

// Optimal string alignment distance: insertions, deletions, substitutions
// and exchanges of neighbouring letters.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Every name an option answers to: -o, --output.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// "-30", "-.5": a negative number, an option's value.
bool IsNumber(const std::string& word) {
  return word.size() > 1 && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
}

}  // namespace

std::size_t HelpWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

std::string Wrap(std::string_view text, std::size_t width, std::size_t indent, std::size_t firstIndent) {
  std::string out;
  std::size_t lineStart = 0;
  bool firstLine = true;
  while (true) {
    const std::size_t end = text.find('\n', lineStart);
    const std::string_view paragraph =
        text.substr(lineStart, end == std::string_view::npos ? std::string_view::npos : end - lineStart);
    std::size_t column = 0;
    const std::size_t start = firstLine ? firstIndent : indent;
    if (!firstLine) out += '\n';
    out.append(start, ' ');
    column = start;
    bool lineEmpty = true;
    for (std::string_view word : Words(paragraph)) {
      if (!lineEmpty && column + 1 + word.size() > width) {
        out += '\n';
        out.append(indent, ' ');
        column = indent;
        lineEmpty = true;
      }
      if (!lineEmpty) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      lineEmpty = false;
    }
    firstLine = false;
    if (end == std::string_view::npos) break;
    lineStart = end + 1;
  }
  // Indentation the last line did not fill is dropped.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::shared_ptr<CLI::Formatter> MakeHelpFormatter(std::size_t width) {
  return std::make_shared<HelpFormatter>(width);
}

const std::vector<Example>& ExamplesOf(const std::string& command) {
  static const std::map<std::string, std::vector<Example>> examples = {
      {"",
       {{"pavisto generate source.wav && pavisto render source.wav out.wav --azimuth 90",
         "a test sound, then the same sound heard from the right, for headphones"},
        {"pavisto help render", "the options of render"}}},
      {"design",
       {{"pavisto design --all-tables", "design all six tables and print what they hold"},
        {"pavisto design --set 1 --rate 22050 --length 100", "one table: set 1 at 22050 Hz, 100 taps"}}},
      {"filter",
       {{"pavisto filter 30 12", "the filter pair of the grid direction nearest to 30 degrees right, 12 up"},
        {"pavisto filter --all --json -o table.json", "the whole table as JSON"}}},
      {"export",
       {{"pavisto export kemar.sofa", "every direction of the default table as a SOFA file"},
        {"pavisto export wide.sofa --delay-scale 1.5 --length 100", "a wider head, 100 taps"}}},
      {"plot",
       {{"pavisto plot response right.png --azimuth 90", "both ears' magnitude for a source on the right"},
        {"pavisto plot itd itd.svg --set 1", "the interaural time difference of set 1 over the sphere"}}},
      {"render",
       {{"pavisto render source.wav out.wav --azimuth 30 --elevation 12",
         "a mono sound placed 30 degrees right and 12 up"},
        {"pavisto render source.wav circle.flac --path 0:0:0,1:90:0,2:180:0 --normalize",
         "a source moving from ahead to behind over the right in 2 s, peaking at -1 dBFS"}}},
      {"generate",
       {{"pavisto generate source.wav --duration 2", "2 s of pink noise bursts"},
        {"pavisto generate - --signal chirps | pavisto render - left.wav --azimuth -90",
         "chirps through a pipe, rendered on the left"}}},
      {"about", {{"pavisto about", "the licence and the data attribution"}}},
      {"export-decoder",
       {{"pavisto export-decoder decoder.wav --order 3 --convolver-config decoder.conf",
         "the third-order binaural decoder's filters and a convolver configuration that runs them"}}},
      {"import",
       {{"pavisto import kemar.sofa -o kemar.hrir", "a set block made from a SOFA file"},
        {"pavisto design --sets kemar.hrir", "design from that block"}}},
      {"help", {{"pavisto help plot", "the options of plot, as pavisto plot --help prints them"}}},
  };
  static const std::vector<Example> none;
  const auto found = examples.find(command);
  return found == examples.end() ? none : found->second;
}

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(1, std::min<std::size_t>(3, word.size() / 3)) + 1;
  std::vector<std::string> extending;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
    if (candidate.size() > word.size() && candidate.compare(0, word.size(), word) == 0) {
      extending.push_back(candidate);
    }
  }
  if (best.empty() && extending.size() == 1 && word.size() >= 3) best = extending.front();
  return best;
}

std::string OptionHint(const CLI::App& tool, const CLI::App* command, int argc, char** argv) {
  std::vector<std::string> names = OptionNames(tool);
  if (command != nullptr) {
    const std::vector<std::string> own = OptionNames(*command);
    names.insert(names.end(), own.begin(), own.end());
  }
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-' || IsNumber(word)) continue;
    word = word.substr(0, word.find('='));
    if (std::find(names.begin(), names.end(), word) != names.end()) continue;
    const std::string suggestion = Suggest(word, names);
    if (!suggestion.empty()) return "; did you mean '" + suggestion + "' for '" + word + "'?";
  }
  return {};
}

std::string BuildText() {
  return std::string("commit ") + kBuildCommit + ", " + kBuildType + " build";
}

}  // namespace pavisto_tool
