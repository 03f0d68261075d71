// Parametric headphone corrections as text, read the same way by every host
// (the tool, Python, the plugin, the page). One statement a line:
//
//   # a comment (to the end of the line), and blank lines
//   Preamp: -6.6 dB
//   Filter 1: ON PK Fc 27 Hz Gain 6.4 dB Q 0.82
//   Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70
//   Filter 3: OFF HS Fc 8000 Hz Gain -3 dB     (OFF: ignored)
//   Channel: L                                 (what follows is for the left ear; R, or all)
//
// Types: PK (peaking: Fc, Gain, Q), LSC and HSC (shelves: Fc, Gain, Q), LS
// and HS (shelves: Fc, Gain, Q optional, 0.7071 by default), LP and HP
// (second-order passes: Fc, Q optional, 0.7071 by default). Fc is the
// centre, shelf midpoint or corner in Hz, Gain in dB; the units may be left
// out. Keywords are case-insensitive; the filter's number is optional. A
// preamp line adds to the ears the current Channel names; several add up.
// A decimal comma ("6,4") is refused, naming the fix.
#ifndef PAVISTO_HOST_HEADPHONE_EQ_H
#define PAVISTO_HOST_HEADPHONE_EQ_H

#include <string>
#include <string_view>
#include <vector>

#include "host/decimal.h"
#include "pavisto_headphone_eq.h"

namespace pavisto_host {

struct ParametricFilter {
  PavistoEqFilter filter;
  int line;  // 1-based, for messages
};

struct ParametricEq {
  float preamp[2] = {0.0f, 0.0f};        // dB, left and right
  std::vector<ParametricFilter> ears[2];  // in file order
};

// Reads the text of a correction file; `name` (the file's name) starts
// every message: "eq.txt line 4: unknown filter type 'PQ' (PK, LS, HS, LSC,
// HSC, LP or HP)". Throws BadValue on the first bad line. Checks everything
// but the rate: Q above 0 (at most 100), Fc above 0, gains within +-60 dB,
// finite numbers, at most PAVISTO_EQ_MAX_FILTERS sections per ear.
ParametricEq ParseParametricEq(std::string_view text, std::string_view name);

// Throws BadValue naming the line of the first filter whose frequency is at
// or above half of `rate`.
void CheckParametricEqRate(const ParametricEq& eq, int rate, std::string_view name);

// The same without exceptions, for a host built without them (the page's
// WebAssembly module): false, or an empty text, with the message.
bool TryParseParametricEq(std::string_view text, std::string_view name, ParametricEq& eq, std::string& error);
std::string ParametricEqRateError(const ParametricEq& eq, int rate, std::string_view name);

// True when the bytes look like text (no NUL, no control characters but
// tab, CR and LF in the first 4 KiB): a correction file rather than a
// sound file.
bool LooksLikeText(std::string_view bytes);

}  // namespace pavisto_host

#endif
