#include "room_late.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

#include "direction_lattice.h"

namespace pavisto::render {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLowest = 40.0;
constexpr double kPointsPerOctave = 12.0;

bool Prime(int n) {
  if (n < 2) return false;
  for (int d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

}  // namespace

double DiffuseField::Frequency(int point) { return kLowest * std::pow(2.0, point / kPointsPerOctave); }

double DiffuseField::Interpolate(const std::array<double, kPoints>& values, double frequency) const {
  const double x = std::log2(std::max(frequency, kLowest) / kLowest) * kPointsPerOctave;
  const int i = std::min(static_cast<int>(x), kPoints - 2);
  const double t = std::min(1.0, x - i);
  return values[static_cast<std::size_t>(i)] * (1.0 - t) + values[static_cast<std::size_t>(i + 1)] * t;
}

PAVISTO_HRESULT DiffuseField::Measure(IHrtfDesigner* designer) {
  Begin();
  for (int ring = 0; ring < kRings; ++ring) {
    for (int j = 0; j < RingSize(ring); ++j) {
      const PAVISTO_HRESULT hr = Add(designer, ring, j);
      if (hr != PAVISTO_S_OK) return hr;
    }
  }
  Finish();
  return PAVISTO_S_OK;
}

void DiffuseField::Begin() {
  crossSum_.fill(0.0);
  powerSum_.fill(0.0);
  weightSum_ = 0.0;
}

PAVISTO_HRESULT DiffuseField::Add(IHrtfDesigner* designer, int ring, int j) {
  const double rate = designer->GetSampleRate();
  const int n = designer->GetFilterLength();
  const int step = RingStep(ring);
  const double elevation = RingElevation(ring);
  int16_t leftDelay = 0, rightDelay = 0;
  const int16_t *left = nullptr, *right = nullptr;
  const PAVISTO_HRESULT hr = designer->GetFilter(j * step, RingElevation(ring), &leftDelay, &left, &rightDelay, &right);
  if (hr != PAVISTO_S_OK) return hr;
  // The solid angle of the point: a pole is a cap of half a ring's width; a
  // point off the median plane stands for its mirror image too.
  double w = 0.0;
  if (step == 0) {
    w = 2.0 * kPi * (1.0 - std::cos(3.0 * kPi / 180.0));
  } else {
    const bool median = j == 0 || j * step == 180;
    w = (median ? 1.0 : 2.0) * std::cos(elevation * kPi / 180.0) * (6.0 * kPi / 180.0) * (step * kPi / 180.0);
  }
  weightSum_ += w;
  for (std::size_t p = 0; p < static_cast<std::size_t>(kPoints); ++p) {
    const double f = Frequency(static_cast<int>(p));
    if (f >= 0.5 * rate) break;
    const double omega = 2.0 * kPi * f / rate;
    std::complex<double> hl = 0.0, hr2 = 0.0;
    const std::complex<double> turn = std::polar(1.0, -omega);
    std::complex<double> z = 1.0;
    for (int k = 0; k < n; ++k) {
      hl += z * static_cast<double>(left[k]);
      hr2 += z * static_cast<double>(right[k]);
      z *= turn;
    }
    hl *= std::polar(1.0 / 16384.0, -omega * leftDelay);
    hr2 *= std::polar(1.0 / 16384.0, -omega * rightDelay);
    crossSum_[p] += w * std::real(hl * std::conj(hr2));
    powerSum_[p] += w * 0.5 * (std::norm(hl) + std::norm(hr2));
  }
  return PAVISTO_S_OK;
}

void DiffuseField::Finish() {
  // Above the table's Nyquist frequency the last point below it holds.
  for (std::size_t p = 1; p < static_cast<std::size_t>(kPoints); ++p) {
    if (powerSum_[p] == 0.0 && crossSum_[p] == 0.0) {
      powerSum_[p] = powerSum_[p - 1];
      crossSum_[p] = crossSum_[p - 1];
    }
  }
  for (std::size_t p = 0; p < static_cast<std::size_t>(kPoints); ++p) {
    power_[p] = weightSum_ > 0.0 ? powerSum_[p] / weightSum_ : 0.0;
    coherence_[p] = powerSum_[p] > 0.0 ? std::clamp(crossSum_[p] / powerSum_[p], -1.0, 1.0) : 1.0;
  }
}

void DesignDiffuseFilters(const DiffuseField& field, int rate, int taps, float* mid, float* side) {
  DesignDiffuseTaps(field, rate, taps, 0, taps, mid, side);
}

void DesignDiffuseTaps(const DiffuseField& field, int rate, int taps, int from, int to, float* mid, float* side) {
  constexpr int kGrid = 1024;
  std::array<double, kGrid / 2 + 1> am{};
  std::array<double, kGrid / 2 + 1> as{};
  for (int k = 0; k <= kGrid / 2; ++k) {
    const double f = static_cast<double>(k) * rate / kGrid;
    const double p = field.Power(f);
    const double g = field.Coherence(f);
    am[static_cast<std::size_t>(k)] = std::sqrt(std::max(0.0, p * (1.0 + g) / 2.0));
    as[static_cast<std::size_t>(k)] = std::sqrt(std::max(0.0, p * (1.0 - g) / 2.0));
  }
  const double centre = (taps - 1) / 2.0;
  for (int t = from; t < to; ++t) {
    double m = am[0], s = as[0];
    for (int k = 1; k < kGrid / 2; ++k) {
      const double c = 2.0 * std::cos(2.0 * kPi * k * (t - centre) / kGrid);
      m += am[static_cast<std::size_t>(k)] * c;
      s += as[static_cast<std::size_t>(k)] * c;
    }
    const double nyquist = std::cos(kPi * (t - centre));
    m += am[kGrid / 2] * nyquist;
    s += as[kGrid / 2] * nyquist;
    const double window = 0.5 - 0.5 * std::cos(2.0 * kPi * (t + 1) / (taps + 1));
    mid[t] = static_cast<float>(window * m / kGrid);
    side[t] = static_cast<float>(window * s / kGrid);
  }
}

void DelayNetwork::Attach(float* storage, int maxLength) {
  storage_ = storage;
  maxLength_ = maxLength;
}

void DelayNetwork::Lay(double meanLength, bool keep) {
  double sum = 0.0;
  int previous = 1;
  for (int i = 0; i < kLines; ++i) {
    const double wanted = meanLength * std::pow(2.0, static_cast<double>(i) / (kLines - 1) - 0.5);
    int m = std::clamp(static_cast<int>(std::lround(wanted)), previous + 1, maxLength_);
    while (m < maxLength_ && !Prime(m)) ++m;
    length_[static_cast<std::size_t>(i)] = m;
    previous = m;
    sum += m;
  }
  mean_ = sum / kLines;
  if (!keep) {
    Clear();
    return;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) position_[i] %= length_[i];
}

void DelayNetwork::SetDecay(const double seconds[kRoomBands], double rate) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
    double g[kRoomBands];
    for (int b = 0; b < kRoomBands; ++b) {
      g[b] = seconds[b] > 0.0 ? std::pow(10.0, -3.0 * length_[i] / (seconds[b] * rate)) : 0.0;
    }
    const double low = std::sqrt(g[0] * g[1]);
    const double middle = std::sqrt(g[2] * g[3]);
    const double high = std::sqrt(g[4] * g[5]);
    gain_[i] = static_cast<float>(middle);
    const double lowRatio = middle > 0.0 ? std::min(low / middle, 4.0) : 1.0;
    const double highRatio = middle > 0.0 ? std::min(high / middle, 4.0) : 1.0;
    low_[i].SetShelf(Shelf{static_cast<float>(lowRatio), 1.0f, 350.0f}, rate);
    high_[i].SetShelf(Shelf{1.0f, static_cast<float>(highRatio), 2800.0f}, rate);
  }
}

void DelayNetwork::Clear() {
  if (storage_ != nullptr) std::fill(storage_, storage_ + Capacity(maxLength_), 0.0f);
  position_.fill(0);
  for (FirstOrder& f : low_) f.Clear();
  for (FirstOrder& f : high_) f.Clear();
}

void DelayNetwork::Run(const float* input, float* out1, float* out2, int frames) {
  // Injection and output signs: rows of Hadamard matrices of order 16,
  // normalised.
  static constexpr float kIn[kLines] = {1, 1, 1, 1, 1, -1, 1, -1, 1, 1, -1, -1, 1, -1, -1, 1};
  static constexpr float kOut1[kLines] = {1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1, -1, -1, -1, -1};
  static constexpr float kOut2[kLines] = {1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1};
  // In chunks no longer than the shortest line: what a chunk writes is
  // read back only in a later chunk, so each step runs over a whole chunk
  // (the lines' reads, their filters, the matrix across lines frame by
  // frame, the writes).
  int done = 0;
  while (done < frames) {
    const int count = std::min({frames - done, length_[0], kChunk});
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
      const float* line = storage_ + i * static_cast<std::size_t>(maxLength_);
      float* s = chunk_.data() + i * kChunk;
      int at = position_[i];
      for (int m = 0; m < count; ++m) {
        s[m] = line[at] * gain_[i];
        if (++at == length_[i]) at = 0;
      }
      RunCascade(low_[i], high_[i], s, count);
    }
    float* o1 = out1 + done;
    float* o2 = out2 + done;
    std::fill(o1, o1 + count, 0.0f);
    std::fill(o2, o2 + count, 0.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
      const float* s = chunk_.data() + i * kChunk;
      const float c1 = 0.25f * kOut1[i], c2 = 0.25f * kOut2[i];
      for (int m = 0; m < count; ++m) {
        o1[m] += c1 * s[m];
        o2[m] += c2 * s[m];
      }
    }
    // The fast Walsh-Hadamard transform across the lines, every frame of
    // the chunk at once.
    for (int h = 1; h < kLines; h *= 2) {
      for (int i = 0; i < kLines; i += 2 * h) {
        for (int j = i; j < i + h; ++j) {
          float* a = chunk_.data() + static_cast<std::size_t>(j) * kChunk;
          float* b = chunk_.data() + static_cast<std::size_t>(j + h) * kChunk;
          for (int m = 0; m < count; ++m) {
            const float x = a[m], y = b[m];
            a[m] = x + y;
            b[m] = x - y;
          }
        }
      }
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
      float* line = storage_ + i * static_cast<std::size_t>(maxLength_);
      const float* s = chunk_.data() + i * kChunk;
      int at = position_[i];
      const float sign = 0.25f * kIn[i];
      for (int m = 0; m < count; ++m) {
        const float u = input != nullptr ? input[done + m] : 0.0f;
        line[at] = 0.25f * s[m] + sign * u;
        if (++at == length_[i]) at = 0;
      }
      position_[i] = at;
    }
    done += count;
  }
}

}  // namespace pavisto::render
