#include "renderer.h"

#include <algorithm>
#include <cmath>

#include "interrupt.h"

namespace pavisto_tool {

namespace {

// One ear's filter as floats, with its delay.
struct EarFilter {
  std::vector<float> taps;
  long delay = 0;
};

struct StereoFilter {
  Direction direction;
  EarFilter left;
  EarFilter right;
};

EarFilter ToEar(const std::int16_t* taps, int length, int delay) {
  EarFilter ear;
  ear.taps.resize(static_cast<std::size_t>(length));
  for (std::size_t k = 0; k < ear.taps.size(); ++k) ear.taps[k] = static_cast<float>(taps[k]) / 16384.0f;
  ear.delay = delay;
  return ear;
}

// y[m] = sum_k h[k] x[m - delay - k], the input taken as 0 outside itself.
double Convolve(const EarFilter& ear, const std::vector<float>& x, long m) {
  const long size = static_cast<long>(x.size());
  const long base = m - ear.delay;
  double sum = 0.0;
  const long taps = static_cast<long>(ear.taps.size());
  const long kFirst = std::max(0L, base - size + 1);
  const long kLast = std::min(taps - 1, base);
  for (long k = kFirst; k <= kLast; ++k) {
    sum += static_cast<double>(ear.taps[static_cast<std::size_t>(k)]) *
           static_cast<double>(x[static_cast<std::size_t>(base - k)]);
  }
  return sum;
}

}  // namespace

RenderResult Render(const Designer& designer, const std::vector<float>& mono,
                    const SourcePath& path, double crossfadeMs) {
  const int rate = designer.Rate();
  const int length = designer.Length();
  const long inputFrames = static_cast<long>(mono.size());
  const long fade = std::lround(crossfadeMs * rate / 1000.0);
  const long chunk = fade >= 1 ? fade : std::max(1L, std::lround(rate / 1000.0));

  // The grid direction of every chunk, from the path at the chunk's start;
  // past the end of the input the tail keeps the input's last direction.
  std::vector<StereoFilter> filters;
  auto filterIndexAt = [&](long frame) {
    const long clamped = std::max(0L, std::min(frame, inputFrames - 1));
    double azimuth = 0.0;
    double elevation = 0.0;
    path.At(static_cast<double>(clamped) / rate, azimuth, elevation);
    const Direction direction = NearestOnGrid(azimuth, elevation);
    for (std::size_t i = 0; i < filters.size(); ++i) {
      if (filters[i].direction == direction) return i;
    }
    const FilterPair pair = designer.Filter(direction);
    filters.push_back({direction, ToEar(pair.leftTaps, length, pair.leftDelay),
                       ToEar(pair.rightTaps, length, pair.rightDelay)});
    return filters.size() - 1;
  };

  std::vector<std::size_t> schedule;
  for (long start = 0; start < inputFrames; start += chunk) schedule.push_back(filterIndexAt(start));
  // An input with no frames (one frame at 96 kHz resamples to none at
  // 44.1 kHz) still renders: the filters' tail of silence.
  if (schedule.empty()) schedule.push_back(filterIndexAt(0));
  long longestDelay = 0;
  for (const StereoFilter& f : filters) {
    longestDelay = std::max({longestDelay, f.left.delay, f.right.delay});
  }
  const long outputFrames = inputFrames + longestDelay + length - 1;
  while (static_cast<long>(schedule.size()) * chunk < outputFrames) schedule.push_back(schedule.back());

  RenderResult result;
  result.directions = static_cast<int>(filters.size());
  result.stereo.assign(static_cast<std::size_t>(outputFrames) * 2, 0.0f);
  std::size_t previous = schedule.front();
  for (std::size_t c = 0; c < schedule.size(); ++c) {
    if (c % 256 == 0) StopIfInterrupted();
    const std::size_t current = schedule[c];
    const StereoFilter& now = filters[current];
    const StereoFilter& before = filters[previous];
    const bool crossfade = current != previous && fade >= 1;
    const long start = static_cast<long>(c) * chunk;
    const long end = std::min(start + chunk, outputFrames);
    for (long m = start; m < end; ++m) {
      double left = Convolve(now.left, mono, m);
      double right = Convolve(now.right, mono, m);
      if (crossfade) {
        // Gain of the new pair rises linearly to 1 at the chunk's last frame.
        const double g = static_cast<double>(m - start + 1) / static_cast<double>(chunk);
        left = g * left + (1.0 - g) * Convolve(before.left, mono, m);
        right = g * right + (1.0 - g) * Convolve(before.right, mono, m);
      }
      result.stereo[static_cast<std::size_t>(2 * m)] = static_cast<float>(left);
      result.stereo[static_cast<std::size_t>(2 * m + 1)] = static_cast<float>(right);
    }
    previous = current;
  }
  return result;
}

}  // namespace pavisto_tool
