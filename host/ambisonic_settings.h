// The Ambisonic decoder's settings as hosts take them
// (include/pavisto_ambisonics.h): the tool's render --ambisonics and
// export-decoder and Python's AmbisonicDecoder share these ranges, and the
// table rate a scene is decoded at.
#ifndef PAVISTO_HOST_AMBISONIC_SETTINGS_H
#define PAVISTO_HOST_AMBISONIC_SETTINGS_H

#include <iterator>

#include "host/decimal.h"
#include "host/settings.h"
#include "pavisto_ambisonics.h"

namespace pavisto_host {

inline constexpr int kMinAmbisonicOrder = 1;
inline constexpr int kMaxAmbisonicOrder = PAVISTO_AMBISONIC_MAX_ORDER;

// Decoder taps; 0 asks for the default (128 at 44.1 kHz).
inline constexpr int kMinDecoderLength = PAVISTO_AMBISONIC_MIN_LENGTH;
inline constexpr int kMaxDecoderLength = PAVISTO_AMBISONIC_MAX_LENGTH;
inline constexpr DecimalRange kDecoderLengthRange{"16", "1024"};
static_assert(kMinDecoderLength == 16 && kMaxDecoderLength == 1024, "kDecoderLengthRange is written out");

// The MagLS transition in Hz; 0 asks for the default.
inline constexpr double kMinTransition = 200.0;
inline constexpr double kMaxTransition = 20000.0;
inline constexpr DecimalRange kTransitionRange{"200", "20000"};

// The table rate a decoder for a scene at `rate` is designed at when none is
// asked for: the lowest table rate at or above it, so that its whole band is
// kept; above 44.1 kHz the 44.1 kHz table. (The decoder runs at a table
// rate only; the scene is resampled to it and back.)
constexpr int DecoderRateFor(int rate) {
  for (int r : kTableRates) {
    if (rate <= r) return r;
  }
  return kTableRates[std::size(kTableRates) - 1];
}

}  // namespace pavisto_host

#endif
