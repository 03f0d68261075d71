// pavisto generate OUT: mono test sounds for rendering (the demo's source).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "cli.h"
#include "io/sound_file.h"

namespace pavisto_tool {

using namespace pavisto_io;  // the file layer's types and functions

namespace {

// Raised-cosine fade in and out over `ramp` seconds of an event `length` long.
double Envelope(double t, double length, double ramp) {
  if (t < 0.0 || t >= length) return 0.0;
  const double edge = std::min(t, length - t);
  if (edge >= ramp) return 1.0;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
}

std::vector<float> PinkBursts(long frames, int rate) {
  std::uint32_t state = 0x2545F491u;  // xorshift32, fixed seed: the same sound every run
  double b0 = 0, b1 = 0, b2 = 0;
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (long i = 0; i < frames; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const double white = static_cast<double>(state) / 2147483648.0 - 1.0;
    // Three first-order sections: close to -3 dB per octave over the audio band.
    b0 = 0.99765 * b0 + white * 0.0990460;
    b1 = 0.96300 * b1 + white * 0.2965164;
    b2 = 0.57000 * b2 + white * 1.0526913;
    const double pink = (b0 + b1 + b2 + white * 0.1848) * 0.11;
    const double t = std::fmod(static_cast<double>(i) / rate, 0.25);
    out[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * pink * Envelope(t, 0.15, 0.005));
  }
  return out;
}

std::vector<float> Chirps(long frames, int rate) {
  constexpr double kLow = 300.0;
  constexpr double kHigh = 6000.0;
  constexpr double kLength = 0.2;
  const double k = std::log(kHigh / kLow) / kLength;
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (long i = 0; i < frames; ++i) {
    const double t = std::fmod(static_cast<double>(i) / rate, 0.25);
    // Exponential sweep: phase = 2 pi f0 (e^(k t) - 1) / k.
    const double phase = 2.0 * std::numbers::pi * kLow * (std::exp(k * t) - 1.0) / k;
    out[static_cast<std::size_t>(i)] =
        static_cast<float>(0.3 * std::sin(phase) * Envelope(t, kLength, 0.005));
  }
  return out;
}

struct GenerateOptions {
  std::string output, outputOption, signal = "bursts", duration, sampleRate, type;
};

int RunGenerate(const GenerateOptions& o) {
  if (!o.output.empty() && !o.outputOption.empty()) {
    UsageError("give the output once: as OUT or with -o");
  }
  const std::string outPath = o.output.empty() ? o.outputOption : o.output;
  if (outPath.empty()) UsageError("generate needs an output: OUT or -o FILE (- for standard output)");
  Messages().stdoutIsData = outPath == "-";
  if (o.signal != "bursts" && o.signal != "chirps") {
    UsageError("--signal " + o.signal + " is not a signal (bursts or chirps)");
  }
  const double duration =
      o.duration.empty() ? 4.0 : ParseRealIn(o.duration, "--duration", {"0.1", "600"}, " s");
  long long rate = 44100;
  if (!o.sampleRate.empty()) {
    rate = ParseInteger(o.sampleRate, "--sample-rate");
    if (rate < 8000 || rate > 192000) {
      UsageError("--sample-rate " + o.sampleRate + " is out of range (8000..192000)");
    }
  }
  const int sampleRate = static_cast<int>(rate);
  const long frames = std::lround(duration * sampleRate);
  const int format = OutputFormatFor(outPath, o.type, 1, sampleRate, false);
  PendingOutput output(outPath, format, 1, sampleRate, Temporaries());
  output.Write(o.signal == "bursts" ? PinkBursts(frames, sampleRate) : Chirps(frames, sampleRate));
  output.Commit();
  Report("wrote %s: %.2f s of %s, mono at %d Hz (%s)\n",
         outPath == "-" ? "standard output" : outPath.c_str(), duration,
         o.signal == "bursts" ? "pink noise bursts" : "chirps", sampleRate,
         DescribeFormat(format).c_str());
  return 0;
}

}  // namespace

Command AddGenerate(CLI::App& tool) {
  auto options = std::make_shared<GenerateOptions>();
  CLI::App* app = tool.add_subcommand(
      "generate",
      "Writes a mono test sound to OUT: pink noise bursts (4 a second, 150 ms each) or a train "
      "of rising chirps (300 Hz to 6 kHz, 4 a second), peaking near -10 dBFS. The format "
      "follows OUT's extension or --type; - is standard output (WAV unless --type says "
      "otherwise).");
  app->add_option("OUT", options->output, "output sound (or -o), - for standard output");
  app->add_option("-o,--output", options->outputOption, "output sound, - for standard output")
      ->type_name("FILE");
  app->add_option("--signal", options->signal, "bursts (default) or chirps")->type_name("NAME");
  app->add_option("--duration", options->duration, "seconds, 0.1 to 600 (default 4)")
      ->type_name("S");
  app->add_option("--sample-rate", options->sampleRate,
                  "sample rate of the sound, 8000 to 192000 Hz (default 44100)")
      ->type_name("HZ");
  app->add_option("--type", options->type,
                  "output container by name (wav, flac, aiff, caf, w64, ogg ...) instead of OUT's "
                  "extension")
      ->type_name("NAME");
  return {app, [options] { return RunGenerate(*options); }};
}

}  // namespace pavisto_tool
