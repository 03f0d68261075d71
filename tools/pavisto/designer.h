// The designer as a host holds it: one IHrtfDesigner from CreatePavisto,
// released on scope exit, set up from the design options of the command line.
#ifndef PAVISTO_TOOL_DESIGNER_H
#define PAVISTO_TOOL_DESIGNER_H

#include <cstdint>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "grid.h"
#include "pavisto.h"

namespace pavisto_tool {

// The options every designing subcommand takes, as the user wrote them.
struct DesignOptions {
  std::string length, rate, set, delayScale, frequencyScale, bandShift, flattening;
  std::string sets;  // a set block to design from instead of the built-in sets
};

// Adds the design options, with their help, to a subcommand.
void AddDesignOptions(CLI::App& command, DesignOptions& options);

// A direction's pair as GetFilter hands it out: first ear = left ear.
struct FilterPair {
  int leftDelay = 0;
  const std::int16_t* leftTaps = nullptr;
  int rightDelay = 0;
  const std::int16_t* rightTaps = nullptr;
};

class Designer {
 public:
  Designer();
  ~Designer();
  Designer(const Designer&) = delete;
  Designer& operator=(const Designer&) = delete;

  IHrtfDesigner* operator->() const { return object_; }

  // The set block of --sets (LoadSets), SetFilterLength, then the rate, the set and the shaping parameters from
  // the options (an empty text keeps the default). Each value goes to its setter, whose E_INVALIDARG becomes
  // a usage error naming the option.
  void Configure(const DesignOptions& options);

  // GetFilter for a direction the caller knows to be on the grid.
  FilterPair Filter(Direction direction) const;

  int Length() const { return object_->GetFilterLength(); }
  int Rate() const { return object_->GetSampleRate(); }
  int Set() const { return object_->GetAlternateSet(); }
  // The name of the --sets file (without its folder), empty for the built-in
  // sets: what exports and plots call the sets.
  const std::string& SetsName() const { return setsName_; }

 private:
  IHrtfDesigner* object_;
  std::string setsName_;
};

// "0x80004001 (E_NOTIMPL)" and the like.
std::string DescribeResult(PAVISTO_HRESULT result);

// Fails with "<operation> failed: <result>" unless result is S_OK.
void Check(PAVISTO_HRESULT result, std::string_view operation);

}  // namespace pavisto_tool

#endif
