// The designer's settings and the values the library takes (include/pavisto.h),
// published once for every host: the tool's options, Python's Designer and
// batch, the web page and the plugin take the same ranges from here.
#ifndef PAVISTO_HOST_SETTINGS_H
#define PAVISTO_HOST_SETTINGS_H

#include <iterator>

#include "host/decimal.h"
#include "pavisto.h"

namespace pavisto_host {

inline constexpr int kMinFilterLength = 25;
inline constexpr int kMaxFilterLength = 100;
inline constexpr int kDefaultFilterLength = 64;
inline constexpr int kTableRates[] = {11025, 22050, 44100};
inline constexpr int kDefaultTableRate = 44100;
inline constexpr int kSetCount = 2;  // sets 0 and 1

constexpr bool IsTableRate(long long rate) {
  for (int r : kTableRates) {
    if (rate == r) return true;
  }
  return false;
}

// The rates the renderer runs at (include/pavisto_render.h): the table
// rates, and 48 to 192 kHz from the 44.1 kHz table.
inline constexpr int kRenderRates[] = {11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};

// The rate a sound at `rate` is rendered at when none is asked for: its own
// where the renderer runs at it, else the lowest table rate at or above it,
// so that its whole band is kept; above 44.1 kHz the 44.1 kHz table.
constexpr int RenderRateFor(int rate) {
  for (int r : kRenderRates) {
    if (rate == r) return r;
  }
  for (int r : kTableRates) {
    if (rate <= r) return r;
  }
  return kTableRates[std::size(kTableRates) - 1];
}

// The four shaping parameters share one range, 1.0 being as measured; the
// bounds are exact in float.
inline constexpr float kMinShaping = 0.5f;
inline constexpr float kMaxShaping = 2.0f;
inline constexpr DecimalRange kShapingRange{"0.5", "2.0"};

struct ShapingParameter {
  const char* name;    // "delay-scale": the tool's option without "--"
  const char* python;  // "delay_scale": Python's keyword and attribute
  const char* setter;  // "SetDelayScale", for messages
  PAVISTO_HRESULT (PAVISTO_CALL IHrtfDesigner::*set)(float);
  float (PAVISTO_CALL IHrtfDesigner::*get)();
};
inline constexpr ShapingParameter kShaping[] = {
    {"delay-scale", "delay_scale", "SetDelayScale", &IHrtfDesigner::SetDelayScale,
     &IHrtfDesigner::GetDelayScale},
    {"frequency-scale", "frequency_scale", "SetFrequencyScale", &IHrtfDesigner::SetFrequencyScale,
     &IHrtfDesigner::GetFrequencyScale},
    {"band-shift", "band_shift", "SetBandShift", &IHrtfDesigner::SetBandShift,
     &IHrtfDesigner::GetBandShift},
    {"flattening", "flattening", "SetFlattening", &IHrtfDesigner::SetFlattening,
     &IHrtfDesigner::GetFlattening},
};

// A designer's settings as numbers; the defaults are the library's.
struct DesignSettings {
  int length = kDefaultFilterLength;
  int rate = kDefaultTableRate;
  int set = 0;
  float shaping[std::size(kShaping)] = {1.0f, 1.0f, 1.0f, 1.0f};  // in the order of kShaping
};

// Hands the settings to the designer's setters: the length first (which
// discards every design), then the rate, the set and the shaping
// parameters. S_OK, or the first setter's failure with its name in
// *failed ("SetSampleRate").
PAVISTO_HRESULT ApplySettings(IHrtfDesigner* designer, const DesignSettings& settings, const char** failed);

}  // namespace pavisto_host

#endif
