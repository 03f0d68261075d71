#include "filter_response.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "designed_table.h"

namespace pavisto_io {

namespace {

std::complex<double> Response(const std::vector<std::int16_t>& taps, int rate, double frequency) {
  const double omega = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < taps.size(); ++n) {
    sum += (taps[n] / kQ14Unit) * std::polar(1.0, -omega * static_cast<double>(n));
  }
  return sum;
}

}  // namespace

double MagnitudeDb(const std::vector<std::int16_t>& taps, int rate, double frequency) {
  const double magnitude = std::abs(Response(taps, rate, frequency));
  return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -300.0;
}

double GroupDelaySamples(const std::vector<std::int16_t>& taps, int rate, double low,
                         double high) {
  // Points close enough that the phase moves by far less than pi between
  // them for any filter of at most 100 taps.
  constexpr int kPoints = 49;
  double previous = 0.0;
  double unwrapped = 0.0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < kPoints; ++i) {
    const double frequency = low + (high - low) * i / (kPoints - 1);
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double phase = std::arg(Response(taps, rate, frequency));
    if (i == 0) {
      unwrapped = phase;
    } else {
      double step = phase - previous;
      while (step > std::numbers::pi) step -= 2.0 * std::numbers::pi;
      while (step < -std::numbers::pi) step += 2.0 * std::numbers::pi;
      unwrapped += step;
    }
    previous = phase;
    sx += omega;
    sy += unwrapped;
    sxx += omega * omega;
    sxy += omega * unwrapped;
  }
  const double slope = (kPoints * sxy - sx * sy) / (kPoints * sxx - sx * sx);
  return -slope;
}

double EnergyDb(const std::vector<std::int16_t>& taps) {
  double energy = 0.0;
  for (std::int16_t t : taps) energy += (t / kQ14Unit) * (t / kQ14Unit);
  return energy > 0.0 ? 10.0 * std::log10(energy) : -300.0;
}

double InterauralTimeMicroseconds(int leftDelay, const std::vector<std::int16_t>& left,
                                  int rightDelay, const std::vector<std::int16_t>& right,
                                  int rate) {
  const double leftTotal = leftDelay + GroupDelaySamples(left, rate, 300.0, 1500.0);
  const double rightTotal = rightDelay + GroupDelaySamples(right, rate, 300.0, 1500.0);
  return (leftTotal - rightTotal) * 1e6 / rate;
}

double InterauralLevelDb(const std::vector<std::int16_t>& left,
                         const std::vector<std::int16_t>& right) {
  return EnergyDb(right) - EnergyDb(left);
}

}  // namespace pavisto_io
