// How the panner serves its renderer's rate. At the renderer's own rates
// (11.025, 22.05, 44.1, 48, 88.2, 96, 176.4 and 192 kHz) it runs at the host
// rate with neutral scales: above 44.1 kHz the renderer carries the 44.1 kHz
// table to its rate at creation, every delay scaled exactly, so nothing is
// converted and no delay is capped. At other rates the rules below hold.
//
// The renderer runs at the host rate below 88.2 kHz and at host / k from
// there up (resampler.h).
//
// The designed filters are the minimum-phase responses of shaped magnitude
// spectra, and the designer already carries the measurements over to its
// output rate through the frequency scale (bin i of a table at rate T takes
// the measurement at i x T x frequency scale / 128 Hz) and the delay scale
// (T x delay scale x ITD / 44 100 samples). A table designed at rate T with
// both scales multiplied by rate / T is therefore the table for the rate:
// every bin and every delay lands at its true frequency and time.
//
// The table rate is the one nearest the rate (on a log scale), so that the
// factor stays near 1 and the shaping ranges stay wide. The scaled values
// are clamped to the designer's 0.5 to 2.0: at 48 kHz (factor 1.088) delay
// and frequency scales above 1.84 act as 1.84. Rates from 5 512.5 Hz to
// 88 200 Hz could be served with neutral scales, but the designer also caps
// the integer interaural delay at 32 samples of the 44.1 kHz table (16 of
// the 22.05 kHz one): at a factor above about 1.11 the delay toward the
// side is cut short (at 88.2 kHz, azimuth 90: 384 instead of 650 us). Hence
// from 88.2 kHz up the panner converts down to 44.1 kHz or more (48 kHz at
// 96 and 192 kHz), where the factor is 1 or 1.088. Between 48 and 88.2 kHz,
// rates that studios do not use, it runs at the host rate, the whole band
// kept and the delay toward the side cut short (64 kHz: to 500 us).
#ifndef PAVISTO_LV2_HOST_RATE_H
#define PAVISTO_LV2_HOST_RATE_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pavisto::lv2 {

struct TableRate {
  int32_t table;  // the renderer's rate setting; 0: the host rate cannot be served
  double factor;  // host rate / the rate of the designer's table
};

// The host rate when the renderer runs at it, else 0.
inline int32_t NativeRenderRate(double host) {
  constexpr int32_t kNative[] = {11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000};
  for (int32_t rate : kNative) {
    if (host == rate) return rate;
  }
  return 0;
}

// The designer's table nearest the host rate (by ratio), for hosts that use
// the designer's rates only: 5.5 to 88.2 kHz, else {0, 0}.
inline TableRate DesignTableFor(double host) {
  constexpr int32_t kTables[] = {11025, 22050, 44100};
  if (!(host >= 0.5 * kTables[0] && host <= 2.0 * kTables[2])) return {0, 0.0};
  TableRate best{kTables[0], host / kTables[0]};
  for (int32_t table : kTables) {
    const double factor = host / table;
    if (std::fabs(std::log(factor)) < std::fabs(std::log(best.factor))) best = {table, factor};
  }
  return best;
}

inline TableRate TableRateFor(double host) {
  if (NativeRenderRate(host) != 0) return {NativeRenderRate(host), 1.0};
  return DesignTableFor(host);
}

// A delay or frequency scale as the host sets it, for a table at `factor`.
inline float ScaledForTable(float user, double factor) {
  return static_cast<float>(std::clamp(static_cast<double>(user) * factor, 0.5, 2.0));
}

// The renderer's update period at the host rate: 128 frames at 44.1 kHz,
// the same 2.9 ms at any rate.
inline int32_t UpdateFramesFor(double host) {
  return std::clamp(static_cast<int32_t>(std::lround(host * 128.0 / 44100.0)), 1, 4096);
}

}  // namespace pavisto::lv2

#endif  // PAVISTO_LV2_HOST_RATE_H
