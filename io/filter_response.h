// Frequency-domain views of one Q14 filter, evaluated directly from its
// taps (no FFT grid, so any frequency can be asked for).
#ifndef PAVISTO_TOOL_FILTER_RESPONSE_H
#define PAVISTO_TOOL_FILTER_RESPONSE_H

#include <cstdint>
#include <vector>

namespace pavisto_io {

// Magnitude in dB (20 log10 |H|, unity = 0 dB) at `frequency` Hz for a
// filter at `rate` Hz. An exact zero gives -300 dB rather than -infinity.
double MagnitudeDb(const std::vector<std::int16_t>& taps, int rate, double frequency);

// Group delay in samples, fitted as the least-squares slope of the
// unwrapped phase over low..high Hz (the band where interaural time
// differences are heard).
double GroupDelaySamples(const std::vector<std::int16_t>& taps, int rate, double low,
                         double high);

// Energy of the taps in dB relative to a unit impulse.
double EnergyDb(const std::vector<std::int16_t>& taps);

// Interaural time difference of a direction in microseconds, positive when
// the left ear hears later (a source on the right): each ear's delay plus
// its filter's group delay over 300..1500 Hz.
double InterauralTimeMicroseconds(int leftDelay, const std::vector<std::int16_t>& left,
                                  int rightDelay, const std::vector<std::int16_t>& right,
                                  int rate);

// Interaural level difference in dB, positive when the right ear is louder.
double InterauralLevelDb(const std::vector<std::int16_t>& left,
                         const std::vector<std::int16_t>& right);

}  // namespace pavisto_io

#endif
