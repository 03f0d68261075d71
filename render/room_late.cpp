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
  designed_ = false;
  if (!keep) {
    Clear();
    return;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) position_[i] %= length_[i];
}

namespace {

// The equaliser's section k (0 the low shelf, kSections - 1 the high shelf,
// the peaks between) with `db` of gain at `rate`: the audio-EQ cookbook's
// shelves of slope 1 and peaks of Q kPeakQ, whose cut is the exact inverse
// of the same boost.
struct Coefficients {
  double b0, b1, b2, a1, a2;
};

constexpr int kSections = DelayNetwork::kSections;
// The peaks' Q: 1.4 octaves wide at half their gain in dB, so that neighbours
// overlap enough to follow a smooth slope between the centres.
constexpr double kPeakQ = 1.0;

double SectionFrequency(int k, double rate) {
  double f = 0.0;
  if (k == 0) {
    f = std::sqrt(kRoomBandCentre[0] * kRoomBandCentre[1]);
  } else if (k == kSections - 1) {
    f = std::sqrt(kRoomBandCentre[kDecayBands - 2] * kRoomBandCentre[kDecayBands - 1]);
  } else {
    f = kRoomBandCentre[k];
  }
  // Below the Nyquist frequency at a low rate.
  return std::min(f, 0.42 * rate);
}

Coefficients Design(int k, double db, double rate) {
  const double a = std::pow(10.0, db / 40.0);
  const double w = 2.0 * kPi * SectionFrequency(k, rate) / rate;
  const double c = std::cos(w), sn = std::sin(w);
  double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
  if (k == 0 || k == kSections - 1) {
    const double alpha = sn / std::sqrt(2.0);
    const double r = 2.0 * std::sqrt(a) * alpha;
    if (k == 0) {
      b0 = a * ((a + 1) - (a - 1) * c + r);
      b1 = 2 * a * ((a - 1) - (a + 1) * c);
      b2 = a * ((a + 1) - (a - 1) * c - r);
      a0 = (a + 1) + (a - 1) * c + r;
      a1 = -2 * ((a - 1) + (a + 1) * c);
      a2 = (a + 1) + (a - 1) * c - r;
    } else {
      b0 = a * ((a + 1) + (a - 1) * c + r);
      b1 = -2 * a * ((a - 1) + (a + 1) * c);
      b2 = a * ((a + 1) + (a - 1) * c - r);
      a0 = (a + 1) - (a - 1) * c + r;
      a1 = 2 * ((a - 1) - (a + 1) * c);
      a2 = (a + 1) - (a - 1) * c - r;
    }
  } else {
    const double alpha = sn / (2.0 * kPeakQ);
    b0 = 1 + alpha * a;
    b1 = -2 * c;
    b2 = 1 - alpha * a;
    a0 = 1 + alpha / a;
    a1 = -2 * c;
    a2 = 1 - alpha / a;
  }
  return Coefficients{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The response in dB at angular frequency w.
double Response(const Coefficients& q, double w) {
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
  const double nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = q.b1 * s1 + q.b2 * s2;
  const double dr = 1.0 + q.a1 * c1 + q.a2 * c2, di = q.a1 * s1 + q.a2 * s2;
  return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

// The fit's points: the band centres and the geometric means between
// them, and an octave beyond each end (where the end band's attenuation
// holds: what a band-pass there lets through of its neighbour decays at
// that band's time).
constexpr int kPoints = 2 * kDecayBands + 1;

double PointFrequency(int p) {
  if (p == 0) return 0.5 * kRoomBandCentre[0];
  if (p == kPoints - 1) return 2.0 * kRoomBandCentre[kDecayBands - 1];
  const int b = (p - 1) / 2;
  return p % 2 == 1 ? kRoomBandCentre[b] : std::sqrt(kRoomBandCentre[b] * kRoomBandCentre[b + 1]);
}

// The band attenuation at point p: a centre's, the mean between two, the
// end band's beyond.
double PointTarget(const std::array<double, kDecayBands>& band, int p) {
  if (p == 0) return band[0];
  if (p == kPoints - 1) return band[kDecayBands - 1];
  const int b = (p - 1) / 2;
  return p % 2 == 1 ? band[b] : 0.5 * (band[b] + band[b + 1]);
}

// Solves the k x k system m x = v in place (Gaussian elimination, partial
// pivoting); false if singular.
bool Solve(std::array<std::array<double, kSections>, kSections>& m, std::array<double, kSections>& v) {
  for (int c = 0; c < kSections; ++c) {
    int best = c;
    for (int r = c + 1; r < kSections; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[best][c])) best = r;
    }
    if (std::fabs(m[best][c]) < 1e-12) return false;
    std::swap(m[c], m[best]);
    std::swap(v[c], v[best]);
    for (int r = c + 1; r < kSections; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < kSections; ++k) m[r][k] -= f * m[c][k];
      v[r] -= f * v[c];
    }
  }
  for (int c = kSections - 1; c >= 0; --c) {
    for (int k = c + 1; k < kSections; ++k) v[c] -= m[c][k] * v[k];
    v[c] /= m[c][c];
  }
  return true;
}

// Least-squares section gains (dB) for `target` (dB at the fit's points),
// each point's error weighted by `weight`, through the interaction of
// sections designed at `prototype` dB each (the response of each per dB of
// its gain).
std::array<double, kSections> Fit(const std::array<double, kPoints>& target, const std::array<double, kPoints>& weight,
                                  const std::array<double, kSections>& prototype, double rate) {
  std::array<std::array<double, kSections>, kPoints> b{};
  for (int k = 0; k < kSections; ++k) {
    const Coefficients q = Design(k, prototype[k], rate);
    for (int p = 0; p < kPoints; ++p) {
      const double w = 2.0 * kPi * std::min(PointFrequency(p), 0.45 * rate) / rate;
      b[p][k] = weight[p] * Response(q, w) / prototype[k];
    }
  }
  std::array<std::array<double, kSections>, kSections> normal{};
  std::array<double, kSections> right{};
  for (int j = 0; j < kSections; ++j) {
    for (int k = 0; k < kSections; ++k) {
      for (int p = 0; p < kPoints; ++p) normal[j][k] += b[p][j] * b[p][k];
    }
    for (int p = 0; p < kPoints; ++p) right[j] += b[p][j] * weight[p] * target[p];
  }
  if (!Solve(normal, right)) right.fill(0.0);
  return right;
}

}  // namespace

void DelayNetwork::SetDecay(const double seconds[kDecayBands], double rate) {
  // The design takes a while (about a thousand filter responses a line):
  // a room moved with the same times and lines keeps it.
  if (designed_ && rate == rate_ && std::equal(seconds, seconds + kDecayBands, seconds_.begin())) return;
  designed_ = true;
  rate_ = rate;
  std::copy(seconds, seconds + kDecayBands, seconds_.begin());
  for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
    // The attenuation per band of one pass through the line, dB (a band
    // without a time as good as silent).
    std::array<double, kDecayBands> band{};
    double mean = 0.0;
    for (int b = 0; b < kDecayBands; ++b) {
      band[b] = seconds[b] > 0.0 ? std::max(-60.0, -60.0 * length_[i] / (seconds[b] * rate)) : -60.0;
      mean += band[b] / kDecayBands;
    }
    // The mean as the line's gain, the equaliser's sections the rest. The
    // errors weighted by the inverse attenuation: what they do to a band's
    // time is the error relative to the band's attenuation, so a band that
    // loses little per pass must be met more closely.
    std::array<double, kPoints> target{}, weight{};
    for (int p = 0; p < kPoints; ++p) {
      const double t = PointTarget(band, p);
      target[p] = t - mean;
      weight[p] = 1.0 / std::max(std::fabs(t), 1e-3);
    }
    // A first fit through the sections' interaction at 1 dB, a second
    // through their interaction at the gains the first found (a section's
    // shape in dB changes a little with its gain).
    std::array<double, kSections> prototype{};
    prototype.fill(1.0);
    std::array<double, kSections> gains = Fit(target, weight, prototype, rate);
    for (int k = 0; k < kSections; ++k) prototype[k] = std::max(0.1, std::fabs(gains[k]));
    gains = Fit(target, weight, prototype, rate);
    std::array<Coefficients, kSections> q{};
    for (int k = 0; k < kSections; ++k) q[k] = Design(k, gains[k], rate);
    // The loop must lose energy at every frequency: where the fit's ripple
    // would take the line above unity, the gain comes down by as much.
    double peak = -1e300;
    for (int n = 0; n <= 64; ++n) {
      const double w = kPi * std::pow(2.0, -9.0 * (1.0 - n / 64.0)) * (n == 64 ? 0.999 : 1.0);
      double total = mean;
      for (int k = 0; k < kSections; ++k) total += Response(q[k], w);
      peak = std::max(peak, total);
    }
    if (peak > -1e-4) mean -= peak + 1e-4;
    gain_[i] = static_cast<float>(std::pow(10.0, mean / 20.0));
    for (int k = 0; k < kSections; ++k) {
      Sections& s = eq_[static_cast<std::size_t>(k)];
      s.b0[i] = static_cast<float>(q[k].b0);
      s.b1[i] = static_cast<float>(q[k].b1);
      s.b2[i] = static_cast<float>(q[k].b2);
      s.a1[i] = static_cast<float>(q[k].a1);
      s.a2[i] = static_cast<float>(q[k].a2);
    }
  }
}

void DelayNetwork::Clear() {
  if (storage_ != nullptr) std::fill(storage_, storage_ + Capacity(maxLength_), 0.0f);
  position_.fill(0);
  for (Sections& s : eq_) {
    s.z1.fill(0.0f);
    s.z2.fill(0.0f);
  }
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
    }
    // The equalisers, frame by frame with the lines side by side.
    for (int m = 0; m < count; ++m) {
      alignas(64) std::array<float, kLines> v;
      const std::size_t frame = static_cast<std::size_t>(m);
      for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) v[i] = chunk_[i * kChunk + frame];
      for (Sections& e : eq_) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) {
          const float x = v[i];
          const float y = e.b0[i] * x + e.z1[i];
          e.z1[i] = e.b1[i] * x - e.a1[i] * y + e.z2[i];
          e.z2[i] = e.b2[i] * x - e.a2[i] * y;
          v[i] = y;
        }
      }
      for (std::size_t i = 0; i < static_cast<std::size_t>(kLines); ++i) chunk_[i * kChunk + frame] = v[i];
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
