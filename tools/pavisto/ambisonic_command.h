// Ambisonics in the tool: render --ambisonics (a scene file decoded to
// binaural), render --encode N (a mono sound into an AmbiX file) and
// export-decoder (the decoder's filters as a sound file for any convolver).
#ifndef PAVISTO_TOOL_AMBISONIC_COMMAND_H
#define PAVISTO_TOOL_AMBISONIC_COMMAND_H

#include <CLI/CLI.hpp>

#include <string>

#include "commands.h"
#include "designer.h"

namespace pavisto_tool {

// The decoder's own options, as the user wrote them.
struct DecoderOptions {
  std::string format = "ambix", decoder = "magls", length, transition;
  bool maxRe = false;
  bool noCovariance = false;
};

struct AmbisonicOptions {
  bool ambisonics = false;
  std::string encode, yaw, pitch, roll;
  DecoderOptions decoder;
};

// What render's Ambisonic modes share with its other modes.
struct AmbisonicJob {
  std::string input, output, azimuth, elevation, path, headPath, gain, normalize, type, resample;
  bool pcm24 = false;
  bool zeroNonFinite = false;
  bool nearest = false;
  bool mono = false;
  DesignOptions design;
  std::string headphoneEq;  // --headphone-eq, on the decoded output
};

// Adds --ambisonics, --encode and the decoder's options to render.
void AddAmbisonicRenderOptions(CLI::App& render, AmbisonicOptions& options);

// True when the options ask for one of the Ambisonic modes.
bool WantsAmbisonics(const AmbisonicOptions& options);

// Runs render --ambisonics or --encode; fails as render does.
int RunAmbisonicRender(const AmbisonicOptions& options, const AmbisonicJob& job, int converter);

}  // namespace pavisto_tool

#endif
