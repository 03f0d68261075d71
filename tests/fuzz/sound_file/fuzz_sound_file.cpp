// Feeds arbitrary bytes through what `pavisto render` does with an input
// before it designs anything: decoding with libsndfile into mono, the input
// limits, the check for non-finite samples and resampling to a table rate.
// Every input must either be refused with exit code 2 (bad input) or give a
// sound within the limits; anything else aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cli.h"
#include "sound_file.h"

namespace {

using namespace pavisto_tool;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckSound(const MonoSound& sound) {
  Require(sound.channels >= 1 && sound.channels <= kMaxChannels);
  Require(sound.rate >= kMinInputRate && sound.rate <= kMaxInputRate);
  Require(!sound.samples.empty());
  Require(static_cast<long long>(sound.samples.size()) <= kMaxInputFrames);
  Require(static_cast<long long>(sound.samples.size()) <= kMaxInputSeconds * sound.rate);

  MonoSound checked = sound;
  const NonFinite found = FindNonFinite(sound.samples);
  bool refused = false;
  try {
    HandleNonFinite(checked, "input", false);
  } catch (const ToolError& error) {
    Require(error.code == kExitUsage);
    refused = true;
  }
  Require(refused == (found.count > 0));
  if (refused) return;

  // Resampling is slow at the best quality; short inputs are enough to
  // reach every branch of the block loop.
  if (sound.samples.size() > 2048) return;
  float peak = 0.0f;
  for (float v : sound.samples) peak = std::fmax(peak, std::fabs(v));
  for (const int rate : {11025, 44100}) {
    const std::vector<float> out = Resample(sound.samples, sound.rate, rate);
    const double expected = static_cast<double>(sound.samples.size()) * rate / sound.rate;
    Require(std::fabs(static_cast<double>(out.size()) - expected) <= 2.0);
    // Only samples near the float limit may overflow (render refuses
    // those); an ordinary level must resample to finite values.
    if (peak < 1e30f) {
      for (float v : out) Require(std::isfinite(v));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    CheckSound(DecodeMono(data, size, "input"));
  } catch (const ToolError& error) {
    Require(error.code == kExitUsage);
  }
  return 0;
}
