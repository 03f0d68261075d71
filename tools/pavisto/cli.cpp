#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pavisto_tool {

void Fail(std::string message, int code) { throw ToolError{std::move(message), code}; }

void UsageError(std::string message) { Fail(std::move(message), kExitUsage); }

const std::string* ParsedArgs::Find(std::string_view name) const {
  const auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

namespace {

bool LooksNegativeNumber(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' &&
         ((arg[1] >= '0' && arg[1] <= '9') || arg[1] == '.');
}

}  // namespace

ParsedArgs ParseArgs(std::span<char* const> args, std::span<const OptionSpec> specs,
                     std::string_view command) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-" || LooksNegativeNumber(arg)) {
      parsed.positionals.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      continue;
    }
    if (arg.substr(0, 2) != "--") {
      UsageError("unknown option " + std::string(arg) + " for '" + std::string(command) +
                 "' (see pavisto " + std::string(command) + " --help)");
    }
    std::string_view name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      inlineValue = true;
    }
    const OptionSpec* known = nullptr;
    for (const OptionSpec& candidate : specs) {
      if (candidate.name == name) known = &candidate;
    }
    if (known == nullptr) {
      UsageError("unknown option --" + std::string(name) + " for '" + std::string(command) +
                 "' (see pavisto " + std::string(command) + " --help)");
    }
    if (known->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) UsageError("option --" + std::string(name) + " needs a value");
      value = args[++i];
    } else if (!known->takesValue && inlineValue) {
      UsageError("option --" + std::string(name) + " takes no value");
    }
    parsed.values[std::string(name)] = value;
  }
  return parsed;
}

long long ParseInteger(const std::string& text, std::string_view what) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
    UsageError(std::string(what) + " '" + text + "' is not a whole number");
  }
  return value;
}

double ParseReal(const std::string& text, std::string_view what) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) {
    UsageError(std::string(what) + " '" + text + "' is not a number");
  }
  return value;
}

std::string FormatReal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace pavisto_tool
