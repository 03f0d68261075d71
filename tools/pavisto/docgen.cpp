// The manual page, the bash completion and the reference page, written from
// the tool's own option definitions (the CLI::App tree main.cpp builds), so
// that they describe exactly the options the tool takes. The build runs
// pavisto-all with the hidden first argument kGenerateDocs.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "help.h"

namespace pavisto_tool {

namespace {

// Sound files libsndfile reads and writes, by extension.
constexpr char kSoundFiles[] = "wav|flac|aif|aiff|aifc|caf|w64|rf64|ogg|oga|opus|au|snd|mp3";

// What a file argument holds, as the extensions bash completes it with:
// "command:name" (an option's long name or a positional's), or ":name" for
// that name in every command. Unlisted file arguments complete any file.
const std::map<std::string, std::string>& FileKinds() {
  static const std::map<std::string, std::string> kinds = {
      {":--sets", "hrir"},
      {"render:IN", kSoundFiles},
      {"render:OUT", kSoundFiles},
      {"render:--output", kSoundFiles},
      {"generate:OUT", kSoundFiles},
      {"generate:--output", kSoundFiles},
      {"export:OUT", "sofa"},
      {"plot:OUT", "png|svg"},
      {"export-decoder:OUT", kSoundFiles},
      {"export-decoder:--convolver-config", "conf"},
      {"import:IN", "sofa"},
      {"import:--set1", "sofa"},
      {"import:--output", "hrir"},
      {"filter:--output", "json|txt"},
  };
  return kinds;
}

// Values bash offers for an argument that takes one of a few words.
const std::map<std::string, std::string>& ValueWords() {
  static const std::map<std::string, std::string> words = {
      {":--set", "0 1"},
      {":--rate", "11025 22050 44100"},
      {":--type", "wav flac aiff caf w64 rf64 ogg"},
      {"plot:KIND", "response itd ild horizontal"},
      {"generate:--signal", "bursts chirps"},
      {"render:--resample", "best medium fast"},
      {"render:--distance-model", "inverse linear exponential none"},
      {":--ambisonic-format", "ambix n3d fuma"},
      {"help:COMMAND", ""},  // filled with the commands
  };
  return words;
}

template <typename Table>
const std::string* Lookup(const Table& table, const std::string& command, const std::string& name) {
  auto found = table.find(command + ":" + name);
  if (found == table.end()) found = table.find(":" + name);
  return found == table.end() ? nullptr : &found->second;
}

// An option as the generators see it.
struct Argument {
  std::vector<std::string> names;  // -o, --output; a positional's name alone
  std::string key;                 // the long name, or a positional's name
  std::string value;               // what it takes (N, FILE), empty for a flag
  bool optionalValue = false;      // --normalize[=DBFS]
  bool positional = false;
  bool required = false;
  std::string group;
  std::string description;
};

std::vector<Argument> ArgumentsOf(const CLI::App& app) {
  std::vector<Argument> arguments;
  for (const CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr() || option->get_group().empty()) continue;
    Argument argument;
    argument.positional = option->get_positional() && option->get_lnames().empty() && option->get_snames().empty();
    argument.required = option->get_required();
    argument.group = option->get_group();
    argument.description = option->get_description();
    if (argument.positional) {
      argument.key = option->get_name(true, false);
      argument.names = {argument.key};
    } else {
      for (const std::string& name : option->get_snames()) argument.names.push_back("-" + name);
      for (const std::string& name : option->get_lnames()) argument.names.push_back("--" + name);
      argument.key = option->get_lnames().empty() ? argument.names.front() : "--" + option->get_lnames().front();
      if (option->get_type_size() != 0) {
        argument.value = option->get_option_text().empty() ? option->get_type_name() : option->get_option_text();
        // "[=DBFS]": the value may be left out.
        if (argument.value.size() > 2 && argument.value.front() == '[') {
          argument.optionalValue = true;
          argument.value = argument.value.substr(argument.value.find('=') + 1);
          argument.value.pop_back();
        }
        if (option->get_expected_min() == 0) argument.optionalValue = true;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

std::vector<const CLI::App*> CommandsOf(const CLI::App& tool) {
  std::vector<const CLI::App*> commands;
  for (const CLI::App* command : tool.get_subcommands({})) {
    if (!command->get_name().empty()) commands.push_back(command);
  }
  return commands;
}

// ---- the manual page -------------------------------------------------------

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += "\n.br\n";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string ManArguments(const std::vector<Argument>& arguments) {
  std::string out;
  std::string group;
  for (const Argument& argument : arguments) {
    if (argument.group != group) {
      group = argument.group;
      if (group != "Options" && group != "Positionals") out += ".PP\n\\fI" + Roff(group) + "\\fR\n";
    }
    out += ".TP\n";
    std::string names;
    for (const std::string& name : argument.names) {
      names += (names.empty() ? "" : ", ") + std::string(argument.positional ? "\\fI" : "\\fB") + Roff(name) + "\\fR";
    }
    if (!argument.value.empty()) {
      names += argument.optionalValue ? "[=\\fI" + Roff(argument.value) + "\\fR]" : " \\fI" + Roff(argument.value) + "\\fR";
    }
    out += names + "\n" + Roff(argument.description) + "\n";
  }
  return out;
}

std::string ManExamples(const std::string& command) {
  std::string out;
  for (const Example& example : ExamplesOf(command)) {
    out += ".TP\n.B " + Roff(example.line) + "\n" + Roff(example.what) + "\n";
  }
  return out.empty() ? out : ".PP\n\\fIExamples\\fR\n" + out;
}

std::string ManPage(const CLI::App& tool) {
  std::string out = ".\\\" The manual page of pavisto, written by pavisto-all from its option definitions.\n";
  out += ".TH PAVISTO 1 \"\" \"pavisto " PAVISTO_TOOL_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\npavisto \\- design HRTF filters and render binaural sound through them\n";
  out += ".SH SYNOPSIS\n.B pavisto\n[\\fB\\-q\\fR|\\fB\\-v\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n";
  out += ".br\n.B pavisto\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR | \\fBhelp\\fR \\fICOMMAND\\fR\n";
  out += ".SH DESCRIPTION\n" + Roff(tool.get_description()) + "\n";
  out += ".PP\n\\fBpavisto\\fR runs \\fBdesign\\fR, \\fBfilter\\fR and \\fBabout\\fR itself and hands every other "
         "command to \\fBpavisto\\-all\\fR beside it, which has them all.\n";
  out += ".SH OPTIONS\n" + ManArguments(ArgumentsOf(tool));
  out += ".TP\n\\fB\\-\\-version\\fR\nprint the version, the build and the versions of the libraries, then exit\n";
  out += ".SH COMMANDS\n";
  for (const CLI::App* command : CommandsOf(tool)) {
    std::string usage;
    for (const Argument& argument : ArgumentsOf(*command)) {
      if (argument.positional) usage += argument.required ? " " + argument.key : " [" + argument.key + "]";
    }
    out += ".SS \"pavisto " + Roff(command->get_name()) + " [OPTIONS]" + Roff(usage) + "\"\n";
    out += Roff(command->get_description()) + "\n";
    out += ManArguments(ArgumentsOf(*command));
    out += ManExamples(command->get_name());
  }
  out += ".SH EXAMPLES\n";
  for (const Example& example : ExamplesOf("")) {
    out += ".TP\n.B " + Roff(example.line) + "\n" + Roff(example.what) + "\n";
  }
  out += ".SH EXIT STATUS\n" + Roff(tool.get_footer()) + "\n";
  out += ".SH SEE ALSO\n\\fBpavisto about\\fR prints the licence of the code and the attribution of the built-in "
         "data.\n";
  return out;
}

// ---- the bash completion ---------------------------------------------------

std::string Words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// "IN.sofa", "OTHER.sofa": a file's placeholder, a name and an extension.
bool IsFileName(const std::string& value) {
  const std::size_t dot = value.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == value.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (i != dot && !std::isalnum(c)) return false;
  }
  return true;
}

// What completes an argument's value: the shell code of one case branch.
std::string CompleteValue(const std::string& command, const Argument& argument, const std::string& commands) {
  if (const std::string* words = Lookup(ValueWords(), command, argument.key)) {
    return "COMPREPLY=($(compgen -W '" + (words->empty() ? commands : *words) + "' -- \"$cur\"))";
  }
  if (const std::string* extensions = Lookup(FileKinds(), command, argument.key)) {
    return "_filedir '" + *extensions + "'";
  }
  const std::string& value = argument.positional ? argument.key : argument.value;
  return value.find("FILE") != std::string::npos || IsFileName(value) || argument.key == "IN" ||
                 argument.key == "OUT"
             ? "_filedir"
             : ":";
}

std::string BashCompletion(const CLI::App& tool) {
  std::vector<std::string> names;
  for (const CLI::App* command : CommandsOf(tool)) names.push_back(command->get_name());
  const std::string commands = Words(names);
  std::vector<std::string> topOptions = {"--help"};
  for (const Argument& argument : ArgumentsOf(tool)) {
    topOptions.insert(topOptions.end(), argument.names.begin(), argument.names.end());
  }

  std::string out =
      "# bash completion for pavisto, written by pavisto-all from its option definitions.\n"
      "_pavisto() {\n"
      "  local cur prev words cword\n"
      "  _init_completion -n = || return\n"
      "  local i command=\"\" at=0\n"
      "  for ((i = 1; i < cword; i++)); do\n"
      "    case ${words[i]} in\n"
      "      -*) ;;\n"
      "      *) command=${words[i]}; at=$i; break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ -z $command ]]; then\n"
      "    if [[ $cur == -* ]]; then\n"
      "      COMPREPLY=($(compgen -W '" + Words(topOptions) + "' -- \"$cur\"))\n"
      "    else\n"
      "      COMPREPLY=($(compgen -W '" + commands + "' -- \"$cur\"))\n"
      "    fi\n"
      "    return\n"
      "  fi\n"
      "  local options n=0 skip=0 j\n"
      "  case $command in\n";
  for (const CLI::App* command : CommandsOf(tool)) {
    const std::string name = command->get_name();
    std::vector<Argument> arguments = ArgumentsOf(*command);
    std::vector<std::string> options = topOptions;
    // --version belongs to the tool alone.
    options.erase(std::remove(options.begin(), options.end(), "--version"), options.end());
    std::vector<std::string> valued;
    std::vector<const Argument*> positionals;
    for (const Argument& argument : arguments) {
      if (argument.positional) {
        positionals.push_back(&argument);
        continue;
      }
      options.insert(options.end(), argument.names.begin(), argument.names.end());
      if (!argument.value.empty() && !argument.optionalValue) {
        valued.insert(valued.end(), argument.names.begin(), argument.names.end());
      }
    }
    out += "    " + name + ")\n";
    out += "      options='" + Words(options) + "'\n";
    // The value of the option before the cursor.
    bool anyValued = false;
    std::string valueCases;
    for (const Argument& argument : arguments) {
      if (argument.positional || argument.value.empty() || argument.optionalValue) continue;
      anyValued = true;
      std::string pattern;
      for (const std::string& option : argument.names) pattern += (pattern.empty() ? "" : "|") + option;
      valueCases += "        " + pattern + ") " + CompleteValue(name, argument, commands) + "; return ;;\n";
    }
    if (anyValued) out += "      case $prev in\n" + valueCases + "      esac\n";
    out += "      if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "        return\n"
           "      fi\n";
    if (positionals.empty()) {
      out += "      ;;\n";
      continue;
    }
    // Which positional the cursor is at: words after the command that are
    // neither options nor their values.
    out += "      for ((j = at + 1; j < cword; j++)); do\n"
           "        if ((skip)); then skip=0; continue; fi\n"
           "        case ${words[j]} in\n";
    if (!valued.empty()) {
      std::string pattern;
      for (const std::string& option : valued) pattern += (pattern.empty() ? "" : "|") + option;
      out += "          " + pattern + ") skip=1 ;;\n";
    }
    out += "          -*) ;;\n"
           "          *) ((n++)) ;;\n"
           "        esac\n"
           "      done\n"
           "      case $n in\n";
    for (std::size_t i = 0; i < positionals.size(); ++i) {
      out += "        " + std::to_string(i) + ") " + CompleteValue(name, *positionals[i], commands) + " ;;\n";
    }
    out += "      esac\n"
           "      ;;\n";
  }
  out +=
      "  esac\n"
      "} &&\n"
      "  complete -F _pavisto pavisto pavisto-all\n";
  return out;
}

// ---- the reference page ----------------------------------------------------

std::string Markdown(const CLI::App& tool) {
  // The help as an 80-column terminal shows it.
  const auto formatter = MakeHelpFormatter(80);
  std::string out =
      "# The pavisto command line\n\n"
      "<!-- Written by pavisto-all from its own help; to update it, run\n"
      "     cmake --build <build> --target pavisto_cli_reference -->\n\n"
      "`pavisto --help` and `pavisto help COMMAND` print the same text, wrapped to\n"
      "the terminal. `man pavisto` has it as a manual page where the tool is\n"
      "installed, and bash completes its commands, options and file names.\n\n"
      "Commands:";
  for (const CLI::App* command : CommandsOf(tool)) {
    out += " [" + command->get_name() + "](#pavisto-" + command->get_name() + ")";
  }
  out += "\n\n## pavisto\n\n```text\n" + formatter->make_help(&tool, "pavisto", CLI::AppFormatMode::Normal) + "```\n";
  for (const CLI::App* command : CommandsOf(tool)) {
    out += "\n## pavisto " + command->get_name() + "\n\n```text\n" +
           formatter->make_help(command, "pavisto " + command->get_name(), CLI::AppFormatMode::Normal) + "```\n";
  }
  return out;
}

// The examples, one command line a line, for the test that runs them.
std::string ExampleLines(const CLI::App& tool) {
  std::string out;
  for (const Example& example : ExamplesOf("")) out += std::string(example.line) + "\n";
  for (const CLI::App* command : CommandsOf(tool)) {
    for (const Example& example : ExamplesOf(command->get_name())) out += std::string(example.line) + "\n";
  }
  return out;
}

}  // namespace

bool GenerateDocs(const CLI::App& tool, const std::string& kind, const char* path) {
  std::string text;
  if (kind == "man") {
    text = ManPage(tool);
  } else if (kind == "bash") {
    text = BashCompletion(tool);
  } else if (kind == "markdown") {
    text = Markdown(tool);
  } else if (kind == "examples") {
    text = ExampleLines(tool);
  } else {
    UsageError(std::string(kGenerateDocs) + " man|bash|markdown|examples [FILE], not '" + kind + "'");
  }
  if (path == nullptr) {
    Print("%s", text.c_str());
    return true;
  }
  // Written whole or not at all: a failed write leaves no half file behind.
  const std::string partial = std::string(path) + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file != nullptr) written = std::fclose(file) == 0 && written;
  if (!written || std::rename(partial.c_str(), path) != 0) {
    std::remove(partial.c_str());
    Fail(std::string("cannot write ") + path);
  }
  return true;
}

}  // namespace pavisto_tool
