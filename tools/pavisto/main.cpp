// pavisto: designs, inspects and listens to the designer's HRTF filters,
// using the library only through its public header and shared library.
//
// Built twice. pavisto-all has every command. pavisto itself (built with
// PAVISTO_TOOL_LIGHT) runs the commands that need the library alone
// (design, filter, about) and hands every other command line, help and
// version included, to pavisto-all beside it, unchanged: only pavisto-all
// links the sound-file, rate-conversion, plot, SOFA and import libraries,
// about seventy shared objects that a quick command would otherwise wait for
// the loader to map.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "help.h"
#include "interrupt.h"

namespace pavisto_tool {

namespace {

constexpr char kDescription[] =
    "pavisto designs head-related transfer function (HRTF) filters with the Pavisto library, "
    "prints them, exports them (SOFA, JSON), plots them and renders sounds through them to "
    "binaural stereo for headphones. "
    "Directions: azimuth 0 straight ahead, positive to the listener's right, 180 behind; "
    "elevation positive up.";

constexpr char kFooter[] =
    "Run pavisto help COMMAND (or pavisto COMMAND --help) for a command's options.\n"
    "Exit codes: 0 done; 1 failed (writing, the designer, the system); 2 bad usage or bad input "
    "(arguments, input files); 128 + signal when stopped: 130 Ctrl-C (SIGINT), 143 SIGTERM, "
    "129 SIGHUP. A stopped run leaves no partial output.";

// The version and the build; pavisto-all, which links them, adds the
// versions of the libraries that read and write files.
std::string VersionText() {
  std::string text = std::string("pavisto ") + PAVISTO_TOOL_VERSION + " (" + BuildText() + ")";
#ifndef PAVISTO_TOOL_LIGHT
  text += "\n" + LibraryVersions();
#endif
  return text +
         "\nCode under the MIT License. Built-in data from the MIT Media Lab KEMAR measurements "
         "(Gardner and Martin) and the HUTUBS database (CC BY 4.0).\n"
         "pavisto about prints the licence and the full attribution.";
}

}  // namespace

Command AddAbout(CLI::App& tool) {
  CLI::App* app = tool.add_subcommand(
      "about", "Prints the version, the licence of the code and the attribution of the built-in "
               "data, which anyone who passes the library on must keep with it.");
  return {app, [] {
            Print("%s\n\n%s\n%s", VersionText().c_str(), kLicenseText, kNoticeText);
            return 0;
          }};
}

}  // namespace pavisto_tool

#ifdef PAVISTO_TOOL_LIGHT
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The commands this program runs itself, when no help is asked for.
bool RunsHere(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string command = argv[1];
  if (command != "design" && command != "filter" && command != "about") return false;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word == "-h" || word == "--help" || word == "--version") return false;
  }
  return true;
}

// Replaces this process with pavisto-all from this program's folder, with
// the same arguments; returns only when that fails.
int RunAll(char** argv) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = "pavisto-all";
  if (length > 0) {
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.find_last_of('/') + 1);
    path = folder + path;
  }
  execv(path.c_str(), argv);
  std::fprintf(stderr, "pavisto: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
  return pavisto_tool::kExitFailure;
}

}  // namespace
#endif

namespace {

int RunCommand(int argc, char** argv) {
  using namespace pavisto_tool;
#ifdef PAVISTO_TOOL_LIGHT
  if (!RunsHere(argc, argv)) return RunAll(argv);
#endif
  CLI::App tool(kDescription, "pavisto");
  // Before the commands are added: they take the tool's formatter.
  tool.formatter(MakeHelpFormatter(HelpWidth()));
  tool.footer(kFooter);
  tool.require_subcommand(0, 1);
  // The top-level flags may follow the command: pavisto render ... -q.
  tool.fallthrough();
  tool.set_version_flag("--version", VersionText(), "print the version, the build and the versions of the libraries, then exit");
  tool.add_flag("-q,--quiet", Messages().quiet, "print only errors and warnings");
  tool.add_flag("-v,--verbose", Messages().verbose, "print more detail (settings, input) on stderr");

#ifdef PAVISTO_TOOL_LIGHT
  std::vector<Command> commands = {AddDesign(tool), AddFilter(tool), AddAbout(tool)};
#else
  std::vector<Command> commands = {AddDesign(tool), AddFilter(tool), AddExport(tool),
                                   AddPlot(tool),   AddRender(tool), AddGenerate(tool),
                                   AddAbout(tool),  AddExportDecoder(tool)};
#endif
#if defined(PAVISTO_TOOL_IMPORT) && !defined(PAVISTO_TOOL_LIGHT)
  commands.push_back(AddImport(tool));
#endif
  std::string helpTopic;
  CLI::App* help = tool.add_subcommand("help", "Prints the help of a command, or this help.");
  help->add_option("COMMAND", helpTopic, "the command");
  for (const Command& command : commands) command.app->footer(kFooter)->group("Commands");
  help->group("Commands");

  std::vector<std::string> names;
  for (const Command& command : commands) names.push_back(command.app->get_name());
  names.push_back("help");
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;

  try {
#ifndef PAVISTO_TOOL_LIGHT
    // The manual page, the shell completion and the reference page are made
    // from these definitions at build time.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == kGenerateDocs) {
      return GenerateDocs(tool, argv[2], argc == 4 ? argv[3] : nullptr) ? kExitDone : kExitUsage;
    }
#endif
    // An unknown first word is a mistyped command, said so plainly.
    bool known = argc < 2 || argv[1][0] == '-';
    for (const std::string& name : names) known = known || name == argv[1];
    if (!known) {
      const std::string suggestion = Suggest(argv[1], names);
      UsageError(std::string("unknown command '") + argv[1] + "'" +
                 (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") + " (" + list +
                 "; see pavisto --help)");
    }
    try {
      tool.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      Print("%s", tool.help().c_str());
      return kExitDone;
    } catch (const CLI::CallForVersion&) {
      Print("%s\n", VersionText().c_str());
      return kExitDone;
    } catch (const CLI::ParseError& error) {
      std::string where = "pavisto --help";
      const CLI::App* selected = nullptr;
      for (const Command& command : commands) {
        if (command.app->parsed()) {
          where = "pavisto " + command.app->get_name() + " --help";
          selected = command.app;
        }
      }
      UsageError(std::string(error.what()) + OptionHint(tool, selected, argc, argv) + " (see " + where + ")");
    }
    if (help->parsed()) {
      if (helpTopic.empty()) {
        // tool.help() would describe the selected command, help itself.
        Print("%s", tool.get_formatter()->make_help(&tool, tool.get_name(), CLI::AppFormatMode::Normal).c_str());
        return kExitDone;
      }
      if (helpTopic == help->get_name()) {
        Print("%s", help->help(tool.get_name()).c_str());
        return kExitDone;
      }
      for (const Command& command : commands) {
        if (command.app->get_name() == helpTopic) {
          // The same text as COMMAND --help prints.
          Print("%s", command.app->help(tool.get_name()).c_str());
          return kExitDone;
        }
      }
      const std::string suggestion = Suggest(helpTopic, names);
      UsageError("no command '" + helpTopic + "'" + (suggestion.empty() ? "" : "; did you mean '" + suggestion + "'?") +
                 " (" + list + ")");
    }
    for (const Command& command : commands) {
      if (!command.app->parsed()) continue;
      InstallStopHandlers(command.polledStop);
      return command.run();
    }
    UsageError("no command given (" + list + "; see pavisto --help)");
  } catch (const ToolError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "pavisto: %s\n", error.message.c_str());
    return error.code;
  } catch (const pavisto_host::BadValue& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "pavisto: %s\n", error.what());
    return kExitUsage;
  } catch (const pavisto_io::Error& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "pavisto: %s\n", error.what());
    return error.cause() == pavisto_io::Cause::kInput ? kExitUsage : kExitFailure;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "pavisto: %s\n", error.what());
    return kExitFailure;
  }
}

}  // namespace

// What a command printed must have reached standard output: a write error
// there (a full disk, a closed pipe or descriptor) fails the run, whatever
// the command.
int main(int argc, char** argv) {
  using pavisto_tool::StdoutError;
  const int code = RunCommand(argc, argv);
  errno = 0;
  if (std::fflush(stdout) != 0 && StdoutError() == 0) StdoutError() = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && StdoutError() == 0) StdoutError() = EIO;
  // A run that failed already has said why in its one line.
  if (StdoutError() == 0 || code != pavisto_tool::kExitDone) return code;
  std::fprintf(stderr, "pavisto: cannot write to standard output: %s\n", std::strerror(StdoutError()));
  return pavisto_tool::kExitFailure;
}
