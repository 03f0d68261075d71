// Streaming binaural renderer. Per source: a direct convolution of its input
// with both ears' current taps (crossfaded from the previous taps after each
// change) into each ear's line, and each ear's fractional delay and the
// source's gain out of its line into the mix. The delay comes after the
// convolution so that both ears' convolutions read one input: each input
// vector is loaded once for both. For a still delay the order changes
// nothing but rounding. A gliding delay glides the filtered signal: a glide
// of s samples per frame scales the filter's spectrum in frequency by 1 - s,
// as it does the input's (a Doppler factor). For a source moved a fraction
// of a degree per block that is 0.3 % (the output within -30 dB of gliding
// the input before the filter); a jump glides fast for one update period,
// while its pair is crossfading anyway.
// A source away from the measurement distance takes each ear's filters from
// that ear's own direction (parallax) and a near-field shelf per ear after
// its delay; air absorption filters the input line.
// Everything is allocated once, at creation: the tables in one block, the
// sources and their lines in another.
#include "pavisto_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "direction_lattice.h"
#include "distance.h"
#include "filter_split.h"
#include "render_kernels.h"
#include "float_mode.h"

namespace {

using pavisto::render::FirstOrder;
using pavisto::render::GridPoint;
using pavisto::render::kStoredDirections;
using pavisto::render::Orientation;
using pavisto::render::Vector3;

constexpr int kMaxUpdate = 4096;
// The nearest mode's 4-point Lagrange interpolator reaches one sample ahead
// of its integer delay and two behind; it runs kLagrangeLead samples later
// than the latency needs, so that its delays are the exact integers of the
// designed table plus one.
constexpr int kLagrangeLead = PAVISTO_RENDER_LATENCY - 1;
// Samples the interpolators reach behind the integer delay.
constexpr int kBehind = std::max(2, pavisto::render::kDelayTaps - 1 - pavisto::render::kDelayAhead);
static_assert(pavisto::render::kDelayAhead == PAVISTO_RENDER_LATENCY);
// Frames per run of one integer delay in the fractional delay line.
constexpr int kRun = 16;

struct Ear {
  // The convolution's output: from lineStart on, the delay's reach of
  // history, then one update period (see PavistoRenderer::lineFloats).
  float* line;
  // Delay in samples, latency included: from `delayFrom` at the start of the
  // update period towards `delayTarget` at its end, computed per frame from
  // the frame's place in the period so that any cut into blocks gives the
  // same values.
  float delayFrom;
  float delayStep;
  float delayTarget;
  // The windowed sinc's taps for a still delay of `stillDelay` samples
  // (negative: none yet) times a still gain `stillGain`, kept while both
  // stay.
  float stillDelay;
  float stillGain;
  int stillWhole;
  float stillTaps[pavisto::render::kDelayTaps];
};

struct Source {
  float* input;  // n - 1 samples of history, then one update period
  int lineStart;  // where the ears' lines start in their buffers
  float* taps[2][2];  // [current / previous][left / right]
  Ear ears[2];
  float azimuth;  // the direction in the world, as set
  float elevation;
  float gainFrom;  // glides like the delays
  float gainStep;
  float gainTarget;
  float gainSet;
  float distance;      // metres, as set
  float distanceGain;  // the distance model's, relative to the measurement distance
  float baseDelay[2];  // the blended delays, before distance adds to them
  FirstOrder shelves[2];  // near-field correction per ear, while `distant`
  FirstOrder air[2];      // air absorption: two one-poles on the input line
  GridPoint points[2][4];  // per ear, what the current taps were built from
  int pointCount[2];
  bool distant;     // away from the measurement distance: parallax and shelves
  bool shelfStart;  // shelves just switched on: start them settled
  bool sinc;  // the delays run through the windowed sinc (interpolated mode)
  int fadeLeft;
  long quiet;  // input frames of silence in a row
  bool started;
  bool aimed;  // points up to date for its direction, the head and the mode
  bool distanceCurrent;  // distanceGain and the air filters up to date for its distance
};

}  // namespace

struct PavistoRenderer {
  PavistoRenderSettings settings;
  int n;
  int delayHistory;  // samples of history the delays reach behind a frame
  int lineFloats;    // each ear line's buffer: its history, a period and room to move on
  float* scratch;    // each ear's delayed segment, before the mix
  long quietLimit;
  // The designed table (nearest mode) and its minimum-phase split
  // (interpolated mode), each: stored direction i's far taps at 2 n i, near
  // taps after; far delay at 2 i, near at 2 i + 1.
  float* filters;
  float* delays;
  float* splitFilters;
  float* splitDelays;
  const float* delayTable;  // the windowed sinc's rows, see filter_split.h
  float delayBound;         // no split delay is longer (the lines' length)
  double* splitWork;        // the split's work space, kept until destroyed
  int splitDone;            // stored directions split so far
  Source* sources;
  const pavisto::render::Kernels* kernels;  // the processor's fastest, chosen at creation
  const Vector3* storedVectors;  // the grid's unit vectors, for the nearest mode
  Orientation head;
  bool headStraight;  // head is the identity: the world's directions are the head's
  int mode;
  int phase;  // frames into the update period
  void* block;
  // Distance.
  pavisto::render::NearField nearField;
  pavisto::render::AirFilterDesign airDesign;
  pavisto::render::DistanceModel model;
  double reference;
  double rolloff;
  bool airOn;
};

namespace {

PavistoRenderSettings Resolved(const PavistoRenderSettings& in) {
  PavistoRenderSettings s = in;
  if (s.updateFrames == 0) s.updateFrames = std::max(1, s.rate * 128 / 44100);
  if (s.fadeFrames == 0) {
    s.fadeFrames = s.mode == PAVISTO_RENDER_NEAREST ? s.updateFrames : std::max(1, s.updateFrames / 8);
  }
  if (s.headRadius == 0.0f) s.headRadius = PAVISTO_RENDER_DEFAULT_HEAD_RADIUS;
  if (s.measurementDistance == 0.0f) s.measurementDistance = PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE;
  if (s.maxDistance == 0.0f) s.maxDistance = PAVISTO_RENDER_DEFAULT_MAX_DISTANCE;
  s.doppler = s.doppler != 0 ? 1 : 0;
  return s;
}

// The designer's own rates are rendered from its table at that rate; the
// others from its 44.1 kHz table, resampled at creation.
bool Resampled(int32_t rate) {
  return rate == 48000 || rate == 88200 || rate == 96000 || rate == 176400 || rate == 192000;
}
int32_t TableRate(int32_t rate) { return Resampled(rate) ? 44100 : rate; }
// Taps per ear at the output rate: as long in time as the table's.
int TapsAt(const PavistoRenderSettings& s) {
  const long long taps = static_cast<long long>(s.filterLength) * s.rate;
  return static_cast<int>((taps + TableRate(s.rate) - 1) / TableRate(s.rate));
}

bool Valid(const PavistoRenderSettings& s) {
  return (s.rate == 11025 || s.rate == 22050 || s.rate == 44100 || Resampled(s.rate)) && s.filterLength >= 25 &&
         s.filterLength <= 100 && s.maxSources >= 1 && s.maxSources <= PAVISTO_RENDER_MAX_SOURCES &&
         s.maxBlock >= 1 && s.maxBlock <= PAVISTO_RENDER_MAX_BLOCK &&
         (s.mode == PAVISTO_RENDER_INTERPOLATED || s.mode == PAVISTO_RENDER_NEAREST) &&
         s.updateFrames >= 1 && s.updateFrames <= kMaxUpdate && s.fadeFrames >= 1 &&
         s.fadeFrames <= s.updateFrames && s.headRadius >= PAVISTO_RENDER_MIN_HEAD_RADIUS &&
         s.headRadius <= PAVISTO_RENDER_MAX_HEAD_RADIUS && s.measurementDistance >= 0.5f &&
         s.measurementDistance <= 10.0f && s.maxDistance >= s.measurementDistance &&
         s.maxDistance <= PAVISTO_RENDER_MAX_MAX_DISTANCE;
}

bool Finite(float v) { return std::isfinite(v); }

// Copies the designer's whole table in as floats. The designer's set and
// rate are restored whatever happens.
PAVISTO_HRESULT CopyTable(IHrtfDesigner* designer, const PavistoRenderSettings& s, float* filters,
                          float* delays) {
  const PAVISTO_BOOL savedSet = designer->GetAlternateSet();
  const int32_t savedRate = designer->GetSampleRate();
  PAVISTO_HRESULT hr = PAVISTO_S_OK;
  if (designer->GetFilterLength() != s.filterLength) hr = designer->SetFilterLength(s.filterLength);
  if (hr == PAVISTO_S_OK) hr = designer->SetAlternateSet(s.alternateSet != 0 ? 1 : 0);
  if (hr == PAVISTO_S_OK) hr = designer->SetSampleRate(TableRate(s.rate));
  if (hr == PAVISTO_S_OK) hr = designer->DesignAll();
  const std::size_t n = static_cast<std::size_t>(s.filterLength);
  for (int ring = 0; hr == PAVISTO_S_OK && ring < pavisto::render::kRings; ++ring) {
    const int step = pavisto::render::RingStep(ring);
    for (int j = 0; hr == PAVISTO_S_OK && j < pavisto::render::RingSize(ring); ++j) {
      int16_t farDelay = 0, nearDelay = 0;
      const int16_t *farTaps = nullptr, *nearTaps = nullptr;
      hr = designer->GetFilter(j * step, pavisto::render::RingElevation(ring), &farDelay, &farTaps,
                               &nearDelay, &nearTaps);
      if (hr != PAVISTO_S_OK) break;
      const auto i = static_cast<std::size_t>(pavisto::render::StoredIndex(ring, j));
      for (std::size_t k = 0; k < n; ++k) {
        filters[2 * n * i + k] = static_cast<float>(farTaps[k]) / 16384.0f;
        filters[2 * n * i + n + k] = static_cast<float>(nearTaps[k]) / 16384.0f;
      }
      delays[2 * i] = static_cast<float>(std::max<int16_t>(farDelay, 0));
      delays[2 * i + 1] = static_cast<float>(std::max<int16_t>(nearDelay, 0));
    }
  }
  designer->SetAlternateSet(savedSet);
  designer->SetSampleRate(savedRate);
  return hr;
}

// The interpolated mode's table: each designed filter as the minimum-phase
// filter of its magnitude, with the delay its taps carried added to its
// ear's delay. At a rate the designer has no table for, those filters are
// then carried to the output rate (TapsAt taps) and their delays scaled to
// it, fractions kept.
void SplitTable(const PavistoRenderSettings& s, const float* filters, const float* delays,
                float* splitFilters, float* splitDelays, double* work, int from, int to, float bound) {
  const std::size_t n = static_cast<std::size_t>(s.filterLength);
  const std::size_t m = static_cast<std::size_t>(TapsAt(s));
  const int tableRate = TableRate(s.rate);
  const double scale = static_cast<double>(s.rate) / tableRate;
  float split[2][100];
  for (auto i = static_cast<std::size_t>(from); i < static_cast<std::size_t>(to); ++i) {
    const float* taps[2] = {filters + 2 * n * i, filters + 2 * n * i + n};
    float* out[2] = {splitFilters + 2 * m * i, splitFilters + 2 * m * i + m};
    float* minimum[2] = {split[0], split[1]};
    double carried[2] = {0.0, 0.0};
    pavisto::render::SplitPair(taps, s.filterLength, tableRate, Resampled(s.rate) ? minimum : out, carried, work);
    if (Resampled(s.rate)) {
      const float* in[2] = {split[0], split[1]};
      pavisto::render::ResamplePair(in, s.filterLength, tableRate, out, static_cast<int>(m), s.rate, work);
    }
    for (std::size_t e = 0; e < 2; ++e) {
      const double delay = std::max(0.0, (delays[2 * i + e] + carried[e]) * scale);
      splitDelays[2 * i + e] = std::min(static_cast<float>(delay), bound);
    }
  }
}

// Builds one ear's taps and delay (before distance) from its grid points,
// out of the designed table or its split.
void Blend(const PavistoRenderer& r, bool split, const GridPoint* points, int count, int ear, float* taps,
           float& delay) {
  const std::size_t n = static_cast<std::size_t>(r.n);
  const float* filters = split ? r.splitFilters : r.filters;
  const float* delays = split ? r.splitDelays : r.delays;
  const float* h[4];
  float w[4];
  double d = 0.0;
  for (int p = 0; p < count; ++p) {
    const auto i = static_cast<std::size_t>(points[p].index);
    w[p] = points[p].weight;
    // The stored far ear is the left one unless the point is mirrored.
    const bool far = (ear == 0) != points[p].mirrored;
    h[p] = filters + 2 * n * i + (far ? 0 : n);
    d += static_cast<double>(w[p]) * delays[2 * i + (far ? 0 : 1)];
  }
  r.kernels->blend(h, w, count, r.n, taps);
  delay = static_cast<float>(d) + PAVISTO_RENDER_LATENCY;
}

// Field by field: the lookup has just stored the points so, and a copy of
// the whole struct (a memmove) reads several of those stores at once, which
// the processor cannot forward from its store queue: it waits for them to
// reach the cache.
void CopyPoints(const GridPoint* from, int count, GridPoint* to) {
  for (int p = 0; p < count; ++p) {
    const int index = from[p].index;
    const bool mirrored = from[p].mirrored;
    const float weight = from[p].weight;
    to[p].index = index;
    to[p].mirrored = mirrored;
    to[p].weight = weight;
  }
}

bool SamePoints(const Source& s, int ear, const GridPoint* points, int count) {
  if (count != s.pointCount[ear]) return false;
  for (int p = 0; p < count; ++p) {
    const GridPoint& q = s.points[ear][p];
    if (points[p].index != q.index || points[p].mirrored != q.mirrored || points[p].weight != q.weight) {
      return false;
    }
  }
  return true;
}

bool SameTaps(const PavistoRenderer& r, const Source& s) {
  for (int e = 0; e < 2; ++e) {
    if (!std::equal(s.taps[0][e], s.taps[0][e] + r.n, s.taps[1][e])) return false;
  }
  return true;
}

// The grid points of a direction in the renderer's mode.
int Look(const PavistoRenderer& r, double azimuth, double elevation, GridPoint points[4]) {
  if (r.mode == PAVISTO_RENDER_NEAREST) {
    points[0] = pavisto::render::Nearest(azimuth, elevation, r.storedVectors);
    return 1;
  }
  return pavisto::render::Surrounding(azimuth, elevation, points);
}

// Distance at an update boundary: the source's gain for its distance, air
// absorption, and away from the measurement distance each ear's direction
// (azimuth, elevation in `ears`), the delay its path adds (`extra`,
// samples) and its near-field shelf.
void Distance(const PavistoRenderer& r, Source& s, double azimuth, double elevation, double ears[2][2],
              double extra[2]) {
  namespace pr = pavisto::render;
  const double measured = r.settings.measurementDistance;
  const double maximum = r.settings.maxDistance;
  const double d = s.distance;
  const double rate = r.settings.rate;
  // The gain and the air follow from the distance alone: a source that only
  // turns keeps them.
  if (!s.distanceCurrent) {
    s.distanceGain = static_cast<float>(pr::DistanceGain(r.model, d, r.reference, maximum, r.rolloff) /
                                        pr::DistanceGain(r.model, measured, r.reference, maximum, r.rolloff));
    if (!std::isfinite(s.distanceGain)) s.distanceGain = 0.0f;  // a linear model's zero at the set's distance
    if (r.airOn) {
      for (FirstOrder& f : s.air) f.SetLowPass(r.airDesign.Pole(d, rate));
    }
    s.distanceCurrent = true;
  }
  const double perMetre = rate / pr::kSpeedOfSound;
  if (r.settings.doppler != 0) extra[0] = extra[1] = d * perMetre;
  const bool distant = d != measured;
  s.shelfStart = distant && !s.distant;
  s.distant = distant;
  if (!distant) return;
  const double nearest = std::max(d, pr::kMinDistance);
  const pr::Vector3 u = pr::DirectionVector(azimuth, elevation);
  const pr::Vector3 p{u.x * nearest, u.y * nearest, u.z * nearest};
  const double a = r.nearField.radius();
  const pr::Vector3 positions[2] = {{0.0, -a, 0.0}, {0.0, a, 0.0}};
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  for (int e = 0; e < 2; ++e) {
    double path = 0.0;
    const pr::Vector3 v = pr::ParallaxDirection(p, positions[e], measured, path);
    ears[e][0] = (v.x == 0.0 && v.y == 0.0) ? 0.0 : std::atan2(v.y, v.x) * kDegrees;
    ears[e][1] = std::atan2(v.z, std::hypot(v.x, v.y)) * kDegrees;
    extra[e] += (path - (nearest - measured)) * perMetre;
    s.shelves[e].SetShelf(r.nearField.Lookup(e == 0 ? -u.y : u.y, nearest), rate);
  }
}

// fmod(x, 360), exactly, for an x that came from a float: below 2^23 every
// step is exact (x and 360 q are multiples of x's last place, the result
// below 720), so the library call is left for larger angles.
double Turns360(double x) {
  if (!(x > -8388608.0 && x < 8388608.0)) return std::fmod(x, 360.0);
  double r = x - 360.0 * std::trunc(x / 360.0);
  // The quotient's rounding can leave r a turn off, or on the wrong side.
  if (x >= 0.0 ? r < 0.0 : r > 0.0) r += x >= 0.0 ? 360.0 : -360.0;
  if (r >= 360.0) r -= 360.0;
  if (r <= -360.0) r += 360.0;
  return r == 0.0 ? std::copysign(0.0, x) : r;
}

// A direction as set, for a head straight ahead: the same direction with
// elevation in -90..90 and azimuth in -180..180, without the sines and arc
// tangents of a rotation (the reduction is exact).
void Reduced(double& azimuth, double& elevation) {
  // Already in range, the common case: the reduction would return it unchanged.
  if (elevation >= -90.0 && elevation <= 90.0 && azimuth >= -180.0 && azimuth <= 180.0) return;
  double e = Turns360(elevation);
  if (e > 180.0) e -= 360.0;
  if (e < -180.0) e += 360.0;
  double a = azimuth;
  // Over a pole: the elevation mirrored, the azimuth turned half a circle.
  if (e > 90.0 || e < -90.0) {
    e = (e > 0.0 ? 180.0 : -180.0) - e;
    a += 180.0;
  }
  a = Turns360(a);
  if (a > 180.0) a -= 360.0;
  if (a < -180.0) a += 360.0;
  azimuth = a;
  elevation = e;
}

// At an update boundary: the source's new filter pair, delay and gain glide.
void Update(PavistoRenderer& r, Source& s) {
  const int period = r.settings.updateFrames;
  for (Ear& ear : s.ears) ear.delayFrom = ear.delayTarget;
  s.gainFrom = s.gainTarget;
  // The grid points change only when the source, the head or the mode
  // does; a source that stays put keeps its filters without looking again.
  if (!s.started || !s.aimed) {
    double azimuth = s.azimuth, elevation = s.elevation;
    if (r.headStraight) {
      Reduced(azimuth, elevation);
    } else {
      pavisto::render::Relative(r.head, pavisto::render::DirectionVector(azimuth, elevation), azimuth, elevation);
    }
    double ears[2][2] = {{azimuth, elevation}, {azimuth, elevation}};
    double extra[2] = {0.0, 0.0};
    Distance(r, s, azimuth, elevation, ears, extra);
    GridPoint points[2][4];
    int count[2];
    bool same[2];
    // At a resampled rate both modes take the split table.
    const bool sinc = r.mode == PAVISTO_RENDER_INTERPOLATED || Resampled(r.settings.rate);
    for (int e = 0; e < 2; ++e) {
      if (e == 1 && !s.distant) {
        // Both ears look from the centre.
        count[1] = count[0];
        CopyPoints(points[0], count[0], points[1]);
      } else {
        count[e] = Look(r, ears[e][0], ears[e][1], points[e]);
      }
      same[e] = s.started && SamePoints(s, e, points[e], count[e]);
    }
    if (!same[0] || !same[1]) {
      std::swap(s.taps[0], s.taps[1]);
      s.sinc = sinc;
      for (int e = 0; e < 2; ++e) {
        if (same[e]) {
          // Only the other ear moved on the grid: this one keeps its taps.
          std::copy(s.taps[1][e], s.taps[1][e] + r.n, s.taps[0][e]);
          continue;
        }
        Blend(r, s.sinc, points[e], count[e], e, s.taps[0][e], s.baseDelay[e]);
        CopyPoints(points[e], count[e], s.points[e]);
        s.pointCount[e] = count[e];
      }
      // A new pair equal to the old one (the nearest point's mirror image
      // on the median plane, say) needs no crossfade.
      s.fadeLeft = s.started && !SameTaps(r, s) ? r.settings.fadeFrames : 0;
    }
    for (int e = 0; e < 2; ++e) {
      s.ears[e].delayTarget =
          std::max(static_cast<float>(PAVISTO_RENDER_LATENCY), s.baseDelay[e] + static_cast<float>(extra[e]));
    }
    s.aimed = true;
  }
  s.gainTarget = s.gainSet * s.distanceGain;
  if (!s.started) {
    for (Ear& ear : s.ears) ear.delayFrom = ear.delayTarget;
    s.gainFrom = s.gainTarget;
    s.started = true;
  }
  for (Ear& ear : s.ears) ear.delayStep = (ear.delayTarget - ear.delayFrom) / static_cast<float>(period);
  s.gainStep = (s.gainTarget - s.gainFrom) / static_cast<float>(period);
}

// The lines move on in their buffers by a segment's frames; their history is
// moved back to the buffers' start only when the next period would not fit.
void AdvanceLines(const PavistoRenderer& r, Source& s, int frames) {
  const int history = r.delayHistory;
  s.lineStart += frames;
  if (s.lineStart + history + r.settings.updateFrames > r.lineFloats) {
    for (Ear& ear : s.ears) {
      std::memmove(ear.line, ear.line + s.lineStart, static_cast<std::size_t>(history) * sizeof(float));
    }
    s.lineStart = 0;
  }
}

// Frames [from, to) of a segment's convolution into the ears' lines, from
// x (x[m] the input at the segment's frame m, the n - 1 before it in place):
// the crossfade while it lasts (`fade` frames, `done` already behind it),
// then the current pair alone.
void Convolve(const PavistoRenderer& r, const Source& s, const float* x, float* const lines[2], int fade, int done,
              int from, int to) {
  const pavisto::render::Kernels& kernels = *r.kernels;
  if (from < fade) {
    const int end = std::min(fade, to);
    kernels.convolveFade(s.taps[0][0], s.taps[1][0], s.taps[0][1], s.taps[1][1], x + from, r.n, lines[0] + from,
                         lines[1] + from, end - from, done + 1 + from,
                         1.0f / static_cast<float>(r.settings.fadeFrames));
    from = end;
  }
  if (from < to) {
    kernels.convolveStereo(s.taps[0][0], s.taps[0][1], x + from, r.n, lines[0] + from, lines[1] + from, to - from);
  }
}

// Renders one segment of one source (frames from `phase` on, within one
// update period) and adds it to the mix.
void RenderSegment(PavistoRenderer& r, Source& s, const float* input, float* left, float* right,
                   int phase, int frames) {
  const int n = r.n;
  const int history = r.delayHistory;
  const pavisto::render::Kernels& kernels = *r.kernels;
  float* in = s.input + (n - 1);
  float* lines[2] = {s.ears[0].line + s.lineStart + history, s.ears[1].line + s.lineStart + history};
  const int fade = std::min(s.fadeLeft, frames);
  const int done = r.settings.fadeFrames - s.fadeLeft;
  // The input after its history, as it stands: the gain applies at the
  // output.
  if (input != nullptr) {
    std::copy(input, input + frames, in);
  } else {
    std::fill(in, in + frames, 0.0f);
  }
  if (r.airOn) pavisto::render::RunCascade(s.air[0], s.air[1], in, frames);
  Convolve(r, s, in, lines, fade, done, 0, frames);
  std::memmove(s.input, s.input + frames, static_cast<std::size_t>(n - 1) * sizeof(float));
  float* outs[2] = {left, right};
  if (!s.distant && s.ears[0].delayStep == 0.0f && s.ears[1].delayStep == 0.0f) {
    // Still delays straight into the mix: the sinc's one filter per ear, or
    // the nearest mode's integer delays (the Lagrange interpolator's
    // weights at a fraction of 0 are 0, 1, 0, 0: the sample itself).
    if (s.sinc && s.gainStep == 0.0f) {
      for (Ear& ear : s.ears) {
        // Its taps times the gain, kept while both stay.
        if (ear.stillDelay != ear.delayFrom || ear.stillGain != s.gainFrom) {
          kernels.stillSinc(r.delayTable, ear.delayFrom, &ear.stillWhole, ear.stillTaps);
          for (float& tap : ear.stillTaps) tap *= s.gainFrom;
          ear.stillDelay = ear.delayFrom;
          ear.stillGain = s.gainFrom;
        }
      }
      constexpr int kAhead = pavisto::render::kDelayAhead;
      kernels.sincMix(lines[0] - s.ears[0].stillWhole + kAhead, lines[1] - s.ears[1].stillWhole + kAhead, left,
                      right, frames, s.ears[0].stillTaps, s.ears[1].stillTaps);
      s.shelfStart = false;
      AdvanceLines(r, s, frames);
      return;
    }
    int wholes[2];
    bool integer = !s.sinc;
    for (int e = 0; e < 2; ++e) {
      const float lagrange = s.ears[e].delayFrom - static_cast<float>(kLagrangeLead);
      wholes[e] = static_cast<int>(lagrange);
      integer = integer && lagrange == static_cast<float>(wholes[e]);
    }
    if (integer) {
      for (int e = 0; e < 2; ++e) {
        kernels.mixGain(lines[e] - kLagrangeLead - wholes[e], outs[e], frames, s.gainFrom, s.gainStep, phase);
      }
      s.shelfStart = false;
      AdvanceLines(r, s, frames);
      return;
    }
  }
  for (int e = 0; e < 2; ++e) {
    Ear& ear = s.ears[e];
    float* delayed = r.scratch + static_cast<std::ptrdiff_t>(e) * r.settings.updateFrames;
    if (s.sinc) {
      kernels.sincRuns(lines[e], delayed, frames, ear.delayFrom, ear.delayStep, phase, kRun, r.delayTable);
    } else {
      // The nearest mode's Lagrange interpolator, kLagrangeLead samples
      // later than the latency needs. The integer part of the delay is taken
      // once per run of kRun frames (runs aligned to the update period, so
      // any cut into blocks reads the same samples) while the delay moves by
      // at most half a sample per run: the fraction then stays within the
      // interpolator's nodes and the inner loop vectorises. A faster glide
      // takes it per frame.
      const bool slow = std::fabs(ear.delayStep) * static_cast<float>(kRun) <= 0.5f;
      const float from = ear.delayFrom - static_cast<float>(kLagrangeLead);
      if (slow) {
        kernels.fractionalRuns(lines[e] - kLagrangeLead, delayed, frames, from, ear.delayStep, phase, kRun);
      } else {
        kernels.fractionalGlide(lines[e] - kLagrangeLead, delayed, frames, from, ear.delayStep, phase);
      }
    }
    if (s.distant) {
      if (s.shelfStart) {
        // A shelf switched on starts settled on the signal before it, so
        // that a nearly flat one joins without a step: the frame before,
        // delayed as this period starts.
        float before = 0.0f;
        if (s.sinc) {
          kernels.sincRuns(lines[e] - 1, &before, 1, ear.delayFrom, 0.0f, 0, kRun, r.delayTable);
        } else {
          kernels.fractionalRuns(lines[e] - 1 - kLagrangeLead, &before, 1,
                                 ear.delayFrom - static_cast<float>(kLagrangeLead), 0.0f, 0, kRun);
        }
        s.shelves[e].x1 = s.shelves[e].y1 = before;
      }
      s.shelves[e].Run(delayed, frames);
    }
    kernels.mixGain(delayed, outs[e], frames, s.gainFrom, s.gainStep, phase);
  }
  s.shelfStart = false;
  AdvanceLines(r, s, frames);
}

void ClearSignals(PavistoRenderer& r) {
  const std::size_t n = static_cast<std::size_t>(r.n);
  const std::size_t period = static_cast<std::size_t>(r.settings.updateFrames);
  for (int i = 0; i < r.settings.maxSources; ++i) {
    Source& s = r.sources[i];
    std::fill(s.input, s.input + n - 1 + period, 0.0f);
    for (Ear& ear : s.ears) std::fill(ear.line, ear.line + r.lineFloats, 0.0f);
    s.lineStart = 0;
    for (Ear& ear : s.ears) ear.stillDelay = -1.0f;
    for (FirstOrder& f : s.shelves) f.Clear();
    for (FirstOrder& f : s.air) f.Clear();
    s.distant = false;
    s.fadeLeft = 0;
    s.quiet = r.quietLimit;
    s.started = false;
  }
  r.phase = 0;
}

}  // namespace

extern "C" {

void PavistoRenderDefaults(PavistoRenderSettings* settings) {
  if (settings == nullptr) return;
  *settings = PavistoRenderSettings{44100, 0, 64, 16, 1024, PAVISTO_RENDER_INTERPOLATED, 0, 0,
                                    PAVISTO_RENDER_DEFAULT_HEAD_RADIUS,
                                    PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE,
                                    PAVISTO_RENDER_DEFAULT_MAX_DISTANCE, 0};
}

}  // extern "C"

namespace {

PAVISTO_HRESULT CreateRenderer(IHrtfDesigner* designer, const PavistoRenderSettings* settings,
                               PavistoRenderer** out, bool prepare) {
  if (out != nullptr) *out = nullptr;
  if (designer == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  if (settings->updateFrames < 0 || settings->fadeFrames < 0 || !(settings->headRadius >= 0.0f) ||
      !(settings->measurementDistance >= 0.0f) || !(settings->maxDistance >= 0.0f)) {
    return PAVISTO_E_INVALIDARG;
  }
  const PavistoRenderSettings s = Resolved(*settings);
  if (!Valid(s)) return PAVISTO_E_INVALIDARG;

  // The table first, into a temporary block: the delay line lengths follow
  // from its longest delay.
  // Designed filters and delays, their split (at the output rate), and the
  // sinc's rows.
  const std::size_t n = static_cast<std::size_t>(TapsAt(s));
  const std::size_t designedFloats = 2 * static_cast<std::size_t>(s.filterLength) * kStoredDirections;
  const std::size_t filterFloats = 2 * n * kStoredDirections;
  const std::size_t delayFloats = 2 * kStoredDirections;
  const std::size_t tableFloats = designedFloats + filterFloats + 2 * delayFloats +
                                  static_cast<std::size_t>(pavisto::render::kDelayTableFloats);
  float* table = new (std::nothrow) float[tableFloats];
  if (table == nullptr) return PAVISTO_E_OUTOFMEMORY;
  float* filters = table;
  float* delays = filters + designedFloats;
  float* splitFilters = delays + delayFloats;
  float* splitDelays = splitFilters + filterFloats;
  float* delayTable = splitDelays + delayFloats;
  PAVISTO_HRESULT hr = CopyTable(designer, s, filters, delays);
  double* work = hr == PAVISTO_S_OK ? new (std::nothrow) double[pavisto::render::kSplitWork] : nullptr;
  if (hr == PAVISTO_S_OK && work == nullptr) hr = PAVISTO_E_OUTOFMEMORY;
  if (hr != PAVISTO_S_OK) {
    delete[] table;
    return hr;
  }
  pavisto::render::PrepareSplit(work);
  pavisto::render::FillDelayTable(delayTable);
  // The split moves into the delays what the taps carried, less than a
  // filter's length: the lines are sized for that before it is made.
  float longest = 0.0f;
  for (std::size_t i = 0; i < delayFloats; ++i) longest = std::max(longest, delays[i]);
  const auto bound = static_cast<float>((static_cast<double>(longest) + s.filterLength) * s.rate / TableRate(s.rate));
  // Parallax moves an ear's delay by up to the head's diameter of path;
  // Doppler adds the propagation delay of the farthest distance.
  const double perMetre = s.rate / pavisto::render::kSpeedOfSound;
  const int parallax = static_cast<int>(std::ceil(2.0 * s.headRadius * perMetre)) + 1;
  const int propagation = s.doppler != 0 ? static_cast<int>(std::ceil(s.maxDistance * perMetre)) + 1 : 0;
  const int delayHistory =
      static_cast<int>(bound) + PAVISTO_RENDER_LATENCY + kBehind + 1 + parallax + propagation;

  const std::size_t sources = static_cast<std::size_t>(s.maxSources);
  const std::size_t period = static_cast<std::size_t>(s.updateFrames);
  // Each ear line holds its history and one period, and room to move on for
  // two periods or a quarter of its history before its history is moved
  // back: at most two floats moved per frame, for a quarter more memory
  // where a long history (Doppler's) dominates.
  const std::size_t history = static_cast<std::size_t>(delayHistory);
  const std::size_t lineFloats = history + period + std::max(2 * period, history / 4);
  const std::size_t perSource = n - 1 + period + 2 * lineFloats + 4 * n;
  const std::size_t floats = sources * perSource + 2 * period;
  const std::size_t bytes = sizeof(PavistoRenderer) + alignof(Source) + sources * sizeof(Source) +
                            alignof(float) + floats * sizeof(float);
  void* block = ::operator new(bytes, std::nothrow);
  if (block == nullptr) {
    delete[] table;
    delete[] work;
    return PAVISTO_E_OUTOFMEMORY;
  }
  auto* r = new (block) PavistoRenderer{};
  r->settings = s;
  r->n = static_cast<int>(n);
  r->delayHistory = delayHistory;
  r->lineFloats = static_cast<int>(lineFloats);
  r->quietLimit = delayHistory + r->n + s.updateFrames;
  r->filters = filters;
  r->delays = delays;
  r->splitFilters = splitFilters;
  r->splitDelays = splitDelays;
  r->delayTable = delayTable;
  r->delayBound = bound;
  r->splitWork = work;
  r->splitDone = 0;
  if (prepare) PavistoRendererPrepare(r, kStoredDirections);
  r->head = pavisto::render::HeadOrientation(0.0, 0.0, 0.0);
  r->headStraight = true;
  r->mode = s.mode;
  r->block = block;
  if (!r->nearField.Build(s.headRadius, s.measurementDistance)) {
    PavistoRendererDestroy(r);
    return PAVISTO_E_OUTOFMEMORY;
  }
  r->airDesign.Set(20.0, 50.0);
  r->model = pavisto::render::DistanceModel::kInverse;
  r->reference = 1.0;
  r->rolloff = 1.0;
  r->airOn = false;
  auto* cursor = static_cast<unsigned char*>(block) + sizeof(PavistoRenderer);
  cursor += (alignof(Source) - reinterpret_cast<std::uintptr_t>(cursor) % alignof(Source)) % alignof(Source);
  r->sources = reinterpret_cast<Source*>(cursor);
  r->kernels = &pavisto::render::BestKernels();
  r->storedVectors = pavisto::render::StoredVectors();
  cursor += sources * sizeof(Source);
  auto* f = reinterpret_cast<float*>(cursor);
  r->scratch = f;
  f += 2 * period;
  for (std::size_t i = 0; i < sources; ++i) {
    Source* src = new (&r->sources[i]) Source{};
    src->input = f;
    f += n - 1 + period;
    for (Ear& ear : src->ears) {
      ear.line = f;
      f += lineFloats;
    }
    for (auto& slot : src->taps) {
      for (float*& ear : slot) {
        ear = f;
        f += n;
        std::fill(ear, ear + n, 0.0f);
      }
    }
    src->azimuth = 0.0f;
    src->elevation = 0.0f;
    src->gainSet = 1.0f;
    src->distance = s.measurementDistance;
    src->distanceGain = 1.0f;
  }
  ClearSignals(*r);
  *out = r;
  return PAVISTO_S_OK;
}

}  // namespace

extern "C" {

PAVISTO_HRESULT PavistoRendererCreate(IHrtfDesigner* designer, const PavistoRenderSettings* settings,
                                      PavistoRenderer** out) {
  return CreateRenderer(designer, settings, out, true);
}

PAVISTO_HRESULT PavistoRendererCreateUnprepared(IHrtfDesigner* designer, const PavistoRenderSettings* settings,
                                                PavistoRenderer** out) {
  return CreateRenderer(designer, settings, out, false);
}

int32_t PavistoRendererPrepare(PavistoRenderer* r, int32_t directions) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (directions < 1) return PAVISTO_E_INVALIDARG;
  const int from = r->splitDone;
  const int to = std::min(kStoredDirections, from + std::min(directions, kStoredDirections));
  SplitTable(r->settings, r->filters, r->delays, r->splitFilters, r->splitDelays, r->splitWork, from, to,
             r->delayBound);
  r->splitDone = to;
  return kStoredDirections - to;
}

void PavistoRendererDestroy(PavistoRenderer* renderer) {
  if (renderer == nullptr) return;
  delete[] renderer->filters;
  delete[] renderer->splitWork;
  void* block = renderer->block;
  renderer->~PavistoRenderer();
  ::operator delete(block, std::nothrow);
}

PAVISTO_HRESULT PavistoRendererSetSource(PavistoRenderer* r, int32_t source, float azimuth,
                                         float elevation, float gain) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (source < 0 || source >= r->settings.maxSources || !Finite(azimuth) || !Finite(elevation) ||
      !Finite(gain) || std::fabs(gain) > PAVISTO_RENDER_MAX_GAIN) {
    return PAVISTO_E_INVALIDARG;
  }
  Source& s = r->sources[source];
  s.azimuth = azimuth;
  s.elevation = elevation;
  s.gainSet = gain;
  s.aimed = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererSetSourceDistance(PavistoRenderer* r, int32_t source, float distance) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (source < 0 || source >= r->settings.maxSources || !(distance > 0.0f) ||
      !(distance <= r->settings.maxDistance)) {
    return PAVISTO_E_INVALIDARG;
  }
  Source& s = r->sources[source];
  s.distance = distance;
  s.aimed = false;
  s.distanceCurrent = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererSetDistanceModel(PavistoRenderer* r, int32_t model, float referenceDistance,
                                                float rolloff) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (model < PAVISTO_DISTANCE_NONE || model > PAVISTO_DISTANCE_EXPONENTIAL || !(referenceDistance > 0.0f) ||
      !(referenceDistance <= r->settings.maxDistance) || !(rolloff >= 0.0f) || !(rolloff <= 100.0f)) {
    return PAVISTO_E_INVALIDARG;
  }
  r->model = static_cast<pavisto::render::DistanceModel>(model);
  r->reference = referenceDistance;
  r->rolloff = rolloff;
  for (int i = 0; i < r->settings.maxSources; ++i) r->sources[i].aimed = r->sources[i].distanceCurrent = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererSetAirAbsorption(PavistoRenderer* r, int32_t enabled, float temperature,
                                                float humidity) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!(temperature >= -20.0f && temperature <= 50.0f) || !(humidity >= 0.0f && humidity <= 100.0f)) {
    return PAVISTO_E_INVALIDARG;
  }
  r->airDesign.Set(temperature, humidity);
  if (enabled != 0 && !r->airOn) {
    for (int i = 0; i < r->settings.maxSources; ++i) {
      for (FirstOrder& f : r->sources[i].air) f.Clear();
    }
  }
  r->airOn = enabled != 0;
  for (int i = 0; i < r->settings.maxSources; ++i) r->sources[i].aimed = r->sources[i].distanceCurrent = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererSetListener(PavistoRenderer* r, float yaw, float pitch, float roll) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!Finite(yaw) || !Finite(pitch) || !Finite(roll)) return PAVISTO_E_INVALIDARG;
  r->head = pavisto::render::HeadOrientation(yaw, pitch, roll);
  r->headStraight = true;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r->headStraight = r->headStraight && r->head.m[i][j] == (i == j ? 1.0 : 0.0);
  }
  for (int i = 0; i < r->settings.maxSources; ++i) r->sources[i].aimed = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererSetMode(PavistoRenderer* r, int32_t mode) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (mode != PAVISTO_RENDER_INTERPOLATED && mode != PAVISTO_RENDER_NEAREST) return PAVISTO_E_INVALIDARG;
  r->mode = mode;
  for (int i = 0; i < r->settings.maxSources; ++i) r->sources[i].aimed = false;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRendererProcess(PavistoRenderer* r, const float* const* inputs, int32_t sources,
                                       float* left, float* right, int32_t frames) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (r->splitDone < kStoredDirections) return PAVISTO_E_UNEXPECTED;
  if (frames < 0 || frames > r->settings.maxBlock || sources < 0 || sources > r->settings.maxSources ||
      (sources > 0 && inputs == nullptr) || (frames > 0 && (left == nullptr || right == nullptr))) {
    return PAVISTO_E_INVALIDARG;
  }
  const pavisto::render::FlushSubnormals flush;
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  const int period = r->settings.updateFrames;
  int done = 0;
  while (done < frames) {
    const int segment = std::min(frames - done, period - r->phase);
    for (int i = 0; i < r->settings.maxSources; ++i) {
      Source& s = r->sources[i];
      if (r->phase == 0) Update(*r, s);
      const float* input = i < sources && inputs[i] != nullptr ? inputs[i] + done : nullptr;
      if (input == nullptr && s.quiet >= r->quietLimit) {
        // Silent with no tail left: nothing to render, the glides go on.
        s.fadeLeft = std::max(0, s.fadeLeft - segment);
        continue;
      }
      RenderSegment(*r, s, input, left + done, right + done, r->phase, segment);
      s.fadeLeft = std::max(0, s.fadeLeft - segment);
      s.quiet = input == nullptr ? s.quiet + segment : 0;
    }
    r->phase = (r->phase + segment) % period;
    done += segment;
  }
  return PAVISTO_S_OK;
}

void PavistoRendererReset(PavistoRenderer* r) {
  if (r != nullptr) ClearSignals(*r);
}

void PavistoRendererGetSettings(const PavistoRenderer* r, PavistoRenderSettings* settings) {
  if (r == nullptr || settings == nullptr) return;
  *settings = r->settings;
  settings->mode = r->mode;
}

int32_t PavistoRendererGetTail(const PavistoRenderer* r) {
  if (r == nullptr) return 0;
  float longest = 0.0f;
  for (int i = 0; i < 2 * pavisto::render::kStoredDirections; ++i) longest = std::max(longest, r->delays[i]);
  // In samples of the table, carried to the output rate; the fraction the
  // split filters pass to the delay (under 1.5) and the windowed sinc's reach
  // (4 behind, less the last tap) add at most 5.
  const long rate = r->settings.rate;
  const long table = TableRate(r->settings.rate);
  return static_cast<int32_t>(
      ((static_cast<long>(longest) + r->settings.filterLength) * rate + table - 1) / table + 5);
}

}  // extern "C"

namespace pavisto::render {

void UseKernels(PavistoRenderer* renderer, const Kernels& kernels) {
  if (renderer != nullptr) renderer->kernels = &kernels;
}

}  // namespace pavisto::render
