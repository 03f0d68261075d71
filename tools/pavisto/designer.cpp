#include "designer.h"
#include "sets_file.h"

#include "host/settings.h"
#include "host/status.h"

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <limits>

namespace pavisto_tool {

Designer::Designer() : object_(CreatePavisto()) {
  if (object_ == nullptr) Fail("cannot create a designer (out of memory)");
}

Designer::~Designer() { object_->Release(); }

std::string DescribeResult(PAVISTO_HRESULT result) { return pavisto_host::DescribeStatus(result); }

void Check(PAVISTO_HRESULT result, std::string_view operation) {
  if (result != PAVISTO_S_OK) Fail(std::string(operation) + " failed: " + DescribeResult(result));
}

void AddDesignOptions(CLI::App& command, DesignOptions& options) {
  const char* group = "Design options";
  command.add_option("--length", options.length,
                     "Filter length in taps, 25 to 100 (default 64). Longer filters keep more "
                     "of the low-frequency detail.")
      ->type_name("N")->group(group);
  command.add_option("--rate", options.rate,
                     "Sample rate of the filters: 11025, 22050 or 44100 Hz (default 44100; render "
                     "writes at its input's rate and by default takes the lowest table rate at or "
                     "above it).")
      ->type_name("HZ")->group(group);
  command.add_option("--set", options.set,
                     "Built-in HRIR set (default 0). 0: a KEMAR dummy head measured at MIT, "
                     "the natural-sounding set. 1: the same head with its spectra reshaped: "
                     "less bass (about -11 dB at 0 Hz) and less treble above 6.5 kHz, more "
                     "presence from 3.8 to 6.2 kHz; a thinner, more forward sound.")
      ->type_name("0|1")->group(group);
  command.add_option("--sets", options.sets,
                     "Designs from the two HRIR sets in FILE, a set block made by pavisto import "
                     "from a SOFA file (a listener's own measurement), instead of the built-in "
                     "ones; --set then picks between its two sets.")
      ->type_name("FILE")->group(group);
  command.add_option("--delay-scale", options.delayScale,
                     "Scales the delay between the ears, 0.5 to 2.0 (default 1.0, as measured). "
                     "Larger values push sources to the side further out, as for a larger "
                     "head; smaller values narrow the image towards the centre.")
      ->type_name("X")->group(group);
  command.add_option("--frequency-scale", options.frequencyScale,
                     "Scales the frequency axis of the spectra, 0.5 to 2.0 (default 1.0, as "
                     "measured). Larger values move the peaks and notches of the ears down in "
                     "frequency, as for a larger head and pinna; smaller values move them up, "
                     "as for a smaller one.")
      ->type_name("X")->group(group);
  command.add_option("--band-shift", options.bandShift,
                     "Moves the spectral region around 5 kHz, where the pinna cues of "
                     "elevation lie, 0.5 to 2.0 (default 1.0, no shift). Smaller values move it "
                     "up (to about 7 kHz at 0.5), larger values down (to about 1 kHz at 2.0); "
                     "this changes where above or below the listener sources seem to be.")
      ->type_name("X")->group(group);
  command.add_option("--flattening", options.flattening,
                     "Flattens the spectral contrast, 0.5 to 2.0 (default 1.0, as measured). "
                     "Larger values give less colouration but weaker elevation and front/back "
                     "cues (at 2.0 only the level and delay between the ears remain); smaller "
                     "values exaggerate the contrast, half as much again at 0.5.")
      ->type_name("X")->group(group);
}

namespace {

// A shaping parameter as written, in range (as written) or a usage error;
// an empty text keeps `value`.
void ParseShaping(const std::string& text, const pavisto_host::ShapingParameter& p, float& value) {
  if (text.empty()) return;
  // In range, so the float is too (the bounds are exact in float).
  value = static_cast<float>(ParseRealIn(text, "--" + std::string(p.name), pavisto_host::kShapingRange));
}

}  // namespace

void Designer::Configure(const DesignOptions& options) {
  if (!options.sets.empty()) {
    LoadSetsFile(object_, options.sets);
    setsName_ = std::filesystem::path(options.sets).filename().string();
  }
  pavisto_host::DesignSettings settings;
  if (!options.length.empty()) {
    const long long length = ParseInteger(options.length, "--length");
    if (length < pavisto_host::kMinFilterLength || length > pavisto_host::kMaxFilterLength) {
      UsageError("--length " + options.length + " is out of range (25..100)");
    }
    settings.length = static_cast<int>(length);
  }
  if (!options.rate.empty()) {
    const long long rate = ParseInteger(options.rate, "--rate");
    if (!pavisto_host::IsTableRate(rate)) {
      UsageError("--rate " + options.rate + " is not a table rate (11025, 22050 or 44100)");
    }
    settings.rate = static_cast<int>(rate);
  }
  if (!options.set.empty()) {
    const long long set = ParseInteger(options.set, "--set");
    if (set < 0 || set >= pavisto_host::kSetCount) UsageError("--set " + options.set + " is not a set (0 or 1)");
    settings.set = static_cast<int>(set);
  }
  const std::string* shaping[] = {&options.delayScale, &options.frequencyScale, &options.bandShift,
                                  &options.flattening};
  for (std::size_t i = 0; i < std::size(shaping); ++i) {
    ParseShaping(*shaping[i], pavisto_host::kShaping[i], settings.shaping[i]);
  }
  const char* failed = nullptr;
  const PAVISTO_HRESULT result = pavisto_host::ApplySettings(object_, settings, &failed);
  if (result != PAVISTO_S_OK) Check(result, failed);
  Detail("designer: %d taps, %d Hz, set %d, delay scale %g, frequency scale %g, band shift %g, "
         "flattening %g\n",
         object_->GetFilterLength(), object_->GetSampleRate(), object_->GetAlternateSet(),
         static_cast<double>(object_->GetDelayScale()),
         static_cast<double>(object_->GetFrequencyScale()),
         static_cast<double>(object_->GetBandShift()), static_cast<double>(object_->GetFlattening()));
}

FilterPair Designer::Filter(Direction direction) const {
  std::int16_t leftDelay = 0;
  std::int16_t rightDelay = 0;
  FilterPair pair;
  Check(object_->GetFilter(direction.azimuth, direction.elevation, &leftDelay, &pair.leftTaps,
                           &rightDelay, &pair.rightTaps),
        "GetFilter(" + std::to_string(direction.azimuth) + ", " +
            std::to_string(direction.elevation) + ")");
  pair.leftDelay = leftDelay;
  pair.rightDelay = rightDelay;
  return pair;
}

}  // namespace pavisto_tool
