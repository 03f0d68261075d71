// Test signals and measures shared by the renderer, tool and plugin tests.
#ifndef PAVISTO_TEST_SIGNALS_H
#define PAVISTO_TEST_SIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace pavisto_test {

// A 20 Hz sine with 100 ms raised-cosine fades at `rate`: its own steps are
// tiny, so any step that a change of filters makes stands out.
inline std::vector<float> SlowTone(double seconds, double rate) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  const double ramp = 0.1 * rate;
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double edge = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
    out[i] = static_cast<float>(0.5 * gain *
                                std::sin(2.0 * std::numbers::pi * 20.0 * static_cast<double>(i) / rate));
  }
  return out;
}

// The largest difference between neighbouring samples.
template <typename T>
double MaxStep(const std::vector<T>& x) {
  double step = 0.0;
  for (std::size_t n = 1; n < x.size(); ++n) {
    step = std::max(step, std::fabs(static_cast<double>(x[n]) - static_cast<double>(x[n - 1])));
  }
  return step;
}

}  // namespace pavisto_test

#endif
