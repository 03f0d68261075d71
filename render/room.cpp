// A shoebox room on top of the streaming renderer: every source's image
// sources are more sources of one inner renderer (which glides their delays
// and crossfades their filters as they move), and a shared feedback delay
// network, shaped by the head's diffuse field, carries the late part.
// Everything is allocated at creation, in one block beside the renderer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "direction_lattice.h"
#include "distance.h"
#include "float_mode.h"
#include "pavisto_render.h"
#include "render_kernels.h"
#include "room_late.h"

namespace {

namespace pr = pavisto::render;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;
constexpr int kBands = pr::kRoomBands;
// Images of every order up to one above the highest rendered (the late
// part starts at the nearest of that order): 6, 18, 38, 66 of orders 1..4.
constexpr int kMaxImages = 128;
constexpr int kImagesUpTo[PAVISTO_ROOM_MAX_ORDER + 2] = {0, 6, 24, 62, 128};
constexpr double kSabine = 24.0 * 2.302585092994046 / pr::kSpeedOfSound;  // 0.161 s/m

struct Image {
  int n[3];      // image index per axis
  int hits[6];   // reflections off each surface
  int order;
};

struct ImageState {
  float gain;  // the middle bands' reflection factor
  bool banded;
  pr::FirstOrder low, high;
};

struct RoomSource {
  double position[3];
  float gain;
  // The late part: where its input enters the pre-delay ring (frames after
  // now) and with what gain.
  // `lateOffset` and `lateGain` are the targets; the feed glides to them
  // over a block from where it was (a jump would click in the late part).
  double lateOffset;
  float lateGain;
  double feedOffset;
  float feedGain;
  bool fed;
};

}  // namespace

struct PavistoRoom {
  PavistoRoomSettings settings;
  PavistoRenderer* renderer;
  int sources;          // the room's
  int imagesPerSource;  // kImagesUpTo[maxOrder]
  int order;
  int rate;
  std::array<Image, kMaxImages> images;
  double size[3];
  float absorption[6][kBands];
  double listener[3];
  float yaw, pitch, roll;
  float dry, early, late;
  float reverbTime;  // set by the host, 0: Eyring's
  double bandTime[kBands];
  bool airOn;
  float airTemperature, airHumidity;
  RoomSource* roomSources;
  ImageState* imageStates;  // sources x imagesPerSource
  const float** innerInputs;
  float* banded;            // sources x imagesPerSource x maxBlock
  // The late part.
  pr::DiffuseField field;
  pr::DelayNetwork network;
  float* ring;  // pre-delay ring
  int ringSize;
  int ringPosition;
  float* feed;  // one block of the network's input
  float* midLine;
  float* sideLine;  // filter history then one block
  float* midTaps;
  float* sideTaps;
  float* scratch[2];
  int firTaps;
  bool lateOn;
  bool lateWasOn;
  const pr::Kernels* kernels;
  double maxDistance;
  int maxLength;
  // Made unprepared: what is left to do before it renders (the renderer's
  // split, the diffuse field's directions, the ear filters' taps) and the
  // designer it reads meanwhile.
  bool ready;
  int stage;
  int fieldRing, fieldPoint, tapsDone;
  IHrtfDesigner* designer;
  int tableRate;
};

namespace {

int SurfaceCount(int axis, int n, int side) {
  // Reflections off the surface at 0 (side 0) or at the far end (side 1) of
  // an axis for image index n.
  const int m = n < 0 ? -n : n;
  if (n > 0) return side == 1 ? (m + 1) / 2 : m / 2;
  if (n < 0) return side == 0 ? (m + 1) / 2 : m / 2;
  (void)axis;
  return 0;
}

void ListImages(std::array<Image, kMaxImages>& images) {
  int count = 0;
  for (int order = 1; order <= PAVISTO_ROOM_MAX_ORDER + 1; ++order) {
    for (int x = -order; x <= order; ++x) {
      for (int y = -order; y <= order; ++y) {
        for (int z = -order; z <= order; ++z) {
          if (std::abs(x) + std::abs(y) + std::abs(z) != order) continue;
          Image& im = images[static_cast<std::size_t>(count++)];
          im.n[0] = x;
          im.n[1] = y;
          im.n[2] = z;
          im.order = order;
          for (int a = 0; a < 3; ++a) {
            for (int side = 0; side < 2; ++side) im.hits[2 * a + side] = SurfaceCount(a, im.n[a], side);
          }
        }
      }
    }
  }
}

double ImageCoordinate(int n, double size, double source) {
  return n * size + ((n % 2 == 0) ? source : size - source);
}

void ImagePosition(const Image& im, const double size[3], const double source[3], double out[3]) {
  for (int a = 0; a < 3; ++a) out[a] = ImageCoordinate(im.n[a], size[a], source[a]);
}

// The farthest any image of order `order` or less (or the direct sound) can
// be from a listener in a room of edges up to `edge`.
double FarthestPath(const std::array<Image, kMaxImages>& images, int order, double edge) {
  double farthest = std::sqrt(3.0) * edge;
  for (int i = 0; i < kImagesUpTo[order]; ++i) {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double span = (std::abs(images[static_cast<std::size_t>(i)].n[a]) + 1) * edge;
      sum += span * span;
    }
    farthest = std::max(farthest, std::sqrt(sum));
  }
  return farthest;
}

bool Inside(const PavistoRoom& r, const double p[3]) {
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] > 0.0 && p[a] < r.size[a])) return false;
  }
  return true;
}

bool InsideOf(const double size[3], const double p[3]) {
  for (int a = 0; a < 3; ++a) {
    if (!(p[a] > 0.0 && p[a] < size[a])) return false;
  }
  return true;
}

double Distance(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

double Volume(const PavistoRoom& r) { return r.size[0] * r.size[1] * r.size[2]; }

// Areas of the six surfaces.
void Areas(const PavistoRoom& r, double areas[6]) {
  areas[0] = areas[1] = r.size[1] * r.size[2];
  areas[2] = areas[3] = r.size[0] * r.size[2];
  areas[4] = areas[5] = r.size[0] * r.size[1];
}

// Reverberation time of band b: Eyring's (or Sabine's), with the air's
// absorption when it is on.
double PredictedTime(const PavistoRoom& r, int band, bool sabine) {
  double areas[6];
  Areas(r, areas);
  double total = 0.0, absorbed = 0.0;
  for (int s = 0; s < 6; ++s) {
    total += areas[s];
    absorbed += areas[s] * r.absorption[s][band];
  }
  const double mean = absorbed / total;
  const double volume = Volume(r);
  double air = 0.0;
  if (r.airOn) {
    // dB per metre to the energy attenuation constant m (1/m), 4 m V.
    air = 4.0 * pr::AirAbsorption(pr::kRoomBandCentre[band], r.airTemperature, r.airHumidity) /
          (10.0 * std::log10(std::exp(1.0))) * volume;
  }
  const double surface = sabine ? total * mean : (mean >= 1.0 ? 0.0 : -total * std::log1p(-mean));
  if (mean >= 1.0 && !sabine) return 0.0;
  const double denominator = surface + air;
  return denominator > 0.0 ? kSabine * volume / denominator : 0.0;
}

// Re-derives everything that follows from the room, the listener and the
// sources: each image's direction, distance and gain in the renderer, and
// each source's feed of the late part.
void Place(PavistoRoom& r) {
  const double rate = r.rate;
  for (int b = 0; b < kBands; ++b) {
    r.bandTime[b] = r.reverbTime > 0.0f ? static_cast<double>(r.reverbTime) : PredictedTime(r, b, false);
  }
  r.lateOn = r.late > 0.0f && r.bandTime[3] > 0.0;
  if (r.lateOn) r.network.SetDecay(r.bandTime, rate);
  const double measured = r.settings.render.measurementDistance;
  const double volume = Volume(r);
  // The image sources' energy density, per sample, of a unit source at the
  // measurement distance: 4 pi c / V per second.
  const double density = 4.0 * kPi * pr::kSpeedOfSound / volume * measured * measured / rate;
  const double perMetre = rate / pr::kSpeedOfSound;
  const int firDelay = (r.firTaps - 1) / 2;
  const int mixOrder = r.order + 1;
  for (int s = 0; s < r.sources; ++s) {
    RoomSource& src = r.roomSources[s];
    const double direct = Distance(src.position, r.listener);
    double v[3];
    for (int a = 0; a < 3; ++a) v[a] = src.position[a] - r.listener[a];
    const auto az = static_cast<float>(std::atan2(v[1], v[0]) * kDegrees);
    const auto el = static_cast<float>(std::atan2(v[2], std::hypot(v[0], v[1])) * kDegrees);
    PavistoRendererSetSource(r.renderer, s, az, el, src.gain * r.dry);
    PavistoRendererSetSourceDistance(r.renderer, s, static_cast<float>(std::max(direct, 1e-3)));
    double nearestMix = 1e300;
    for (int i = 0; i < kImagesUpTo[std::min(mixOrder, PAVISTO_ROOM_MAX_ORDER + 1)]; ++i) {
      const Image& im = r.images[static_cast<std::size_t>(i)];
      double p[3];
      ImagePosition(im, r.size, src.position, p);
      const double d = Distance(p, r.listener);
      if (im.order == mixOrder) nearestMix = std::min(nearestMix, d);
      if (i >= r.imagesPerSource) continue;
      ImageState& state = r.imageStates[static_cast<std::size_t>(s * r.imagesPerSource + i)];
      double g[kBands];
      for (int b = 0; b < kBands; ++b) {
        g[b] = 1.0;
        for (int w = 0; w < 6; ++w) {
          if (im.hits[w] > 0) g[b] *= std::pow(std::sqrt(1.0 - r.absorption[w][b]), im.hits[w]);
        }
      }
      const double low = std::sqrt(g[0] * g[1]);
      const double middle = std::sqrt(g[2] * g[3]);
      const double high = std::sqrt(g[4] * g[5]);
      state.gain = im.order <= r.order ? static_cast<float>(middle) : 0.0f;
      state.banded = middle > 0.0 && (std::fabs(low - middle) > 1e-9 || std::fabs(high - middle) > 1e-9);
      if (state.banded) {
        state.low.SetShelf(pr::Shelf{static_cast<float>(std::min(low / middle, 16.0)), 1.0f, 350.0f}, rate);
        state.high.SetShelf(pr::Shelf{1.0f, static_cast<float>(std::min(high / middle, 16.0)), 2800.0f}, rate);
      }
      for (int a = 0; a < 3; ++a) v[a] = p[a] - r.listener[a];
      const int inner = r.sources + s * r.imagesPerSource + i;
      PavistoRendererSetSource(r.renderer, inner, static_cast<float>(std::atan2(v[1], v[0]) * kDegrees),
                               static_cast<float>(std::atan2(v[2], std::hypot(v[0], v[1])) * kDegrees),
                               src.gain * r.early * state.gain);
      PavistoRendererSetSourceDistance(r.renderer, inner,
                                       static_cast<float>(std::min(std::max(d, 1e-3), r.maxDistance)));
    }
    // The late part starts where the next order would: its lines' first
    // outputs (the shortest line after the feed) and the side and mid
    // filters' delay arrive with that order's nearest image.
    const double arrival = nearestMix * perMetre + PAVISTO_RENDER_LATENCY;
    const double offset = std::clamp(arrival - r.network.shortest() - firDelay, 0.0,
                                     static_cast<double>(r.ringSize - r.settings.render.maxBlock - 2));
    src.lateOffset = offset;
    // Network output energy per sample, tau after a feed of energy G^2:
    // G^2 / (lines x mean length) x decay(tau). Matched to the density at
    // the output time of the feed.
    const double feedTime = (offset + firDelay - PAVISTO_RENDER_LATENCY) / rate;
    const double decay = r.lateOn ? std::exp(-13.815510557964274 * feedTime / r.bandTime[3]) : 0.0;
    src.lateGain = static_cast<float>(
        std::sqrt(pr::DelayNetwork::kLines * r.network.mean() * density * decay) * src.gain * r.late);
  }
}

bool Finite3(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

void ClearLate(PavistoRoom& r) {
  r.network.Clear();
  std::fill(r.ring, r.ring + r.ringSize, 0.0f);
  const std::size_t line = static_cast<std::size_t>(r.firTaps - 1 + r.settings.render.maxBlock);
  std::fill(r.midLine, r.midLine + line, 0.0f);
  std::fill(r.sideLine, r.sideLine + line, 0.0f);
  r.ringPosition = 0;
}

void Relay(PavistoRoom& r, bool keep) {
  double areas[6];
  Areas(r, areas);
  double total = 0.0;
  for (double a : areas) total += a;
  // The mean free path 4 V / S, but no line shorter than 10 ms.
  const double mean = std::max(4.0 * Volume(r) / total / pr::kSpeedOfSound * r.rate, 0.010 * r.rate);
  r.network.Lay(mean, keep);
  if (!keep) ClearLate(r);
}

}  // namespace

extern "C" {

void PavistoRoomDefaults(PavistoRoomSettings* settings) {
  if (settings == nullptr) return;
  PavistoRenderDefaults(&settings->render);
  settings->render.maxSources = 4;
  settings->maxOrder = 2;
  settings->maxDimension = PAVISTO_ROOM_DEFAULT_MAX_DIMENSION;
}

}  // extern "C"

namespace {

PAVISTO_HRESULT CreateRoom(IHrtfDesigner* designer, const PavistoRoomSettings* settings, PavistoRoom** out,
                           bool prepare) {
  if (out != nullptr) *out = nullptr;
  if (designer == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  const PavistoRoomSettings& s = *settings;
  if (s.maxOrder < 0 || s.maxOrder > PAVISTO_ROOM_MAX_ORDER || !(s.maxDimension >= PAVISTO_ROOM_MIN_DIMENSION) ||
      !(s.maxDimension <= PAVISTO_ROOM_MAX_DIMENSION) || s.render.maxSources < 1 ||
      static_cast<long>(s.render.maxSources) * (1 + kImagesUpTo[s.maxOrder]) > PAVISTO_RENDER_MAX_SOURCES) {
    return PAVISTO_E_INVALIDARG;
  }
  std::array<Image, kMaxImages> images{};
  ListImages(images);
  PavistoRenderSettings inner = s.render;
  const int perSource = kImagesUpTo[s.maxOrder];
  inner.maxSources = s.render.maxSources * (1 + perSource);
  inner.doppler = 1;
  const double farthest = FarthestPath(images, s.maxOrder, s.maxDimension) + 1.0;
  const float measured =
      inner.measurementDistance > 0.0f ? inner.measurementDistance : PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE;
  inner.maxDistance = static_cast<float>(std::min<double>(PAVISTO_RENDER_MAX_MAX_DISTANCE,
                                                          std::max<double>(farthest, measured)));
  PavistoRenderer* renderer = nullptr;
  PAVISTO_HRESULT hr = prepare ? PavistoRendererCreate(designer, &inner, &renderer)
                               : PavistoRendererCreateUnprepared(designer, &inner, &renderer);
  if (hr != PAVISTO_S_OK) return hr;
  PavistoRendererGetSettings(renderer, &inner);

  // The head's diffuse field, from the table the renderer was made from.
  pr::DiffuseField field;
  if (prepare) {
    const PAVISTO_BOOL savedSet = designer->GetAlternateSet();
    const int32_t savedRate = designer->GetSampleRate();
    const int32_t tableRate = (inner.rate == 11025 || inner.rate == 22050) ? inner.rate : 44100;
    hr = designer->SetAlternateSet(inner.alternateSet != 0 ? 1 : 0);
    if (hr == PAVISTO_S_OK) hr = designer->SetSampleRate(tableRate);
    if (hr == PAVISTO_S_OK) hr = field.Measure(designer);
    designer->SetAlternateSet(savedSet);
    designer->SetSampleRate(savedRate);
  }
  if (hr != PAVISTO_S_OK) {
    PavistoRendererDestroy(renderer);
    return hr;
  }

  const int sources = s.render.maxSources;
  const int block = inner.maxBlock;
  const int rate = inner.rate;
  const int firTaps = std::min(pr::kMaxTaps - 1, 2 * (128 * rate / 44100) + 1);
  // The longest line: 1.41 of the mean free path of the largest cube, or
  // of 10 ms.
  const int maxLength =
      static_cast<int>(std::ceil(1.5 * std::max(2.0 * s.maxDimension / 3.0 / pr::kSpeedOfSound, 0.010) * rate)) + 64;
  const double farthestMix = FarthestPath(images, s.maxOrder + 1, s.maxDimension);
  const int ringSize = static_cast<int>(std::ceil(farthestMix / pr::kSpeedOfSound * rate)) + block + 8;
  const auto zSources = static_cast<std::size_t>(sources);
  const auto zImages = zSources * static_cast<std::size_t>(perSource);
  const auto zBlock = static_cast<std::size_t>(block);
  const auto zTaps = static_cast<std::size_t>(firTaps);
  const auto zLines = static_cast<std::size_t>(pr::DelayNetwork::Capacity(maxLength));
  const std::size_t floats = zImages * zBlock + zLines + static_cast<std::size_t>(ringSize) + zBlock +
                             2 * (zTaps - 1 + zBlock) + 2 * zTaps + 2 * zBlock + 16;
  const std::size_t bytes = sizeof(PavistoRoom) + 16 + zSources * sizeof(RoomSource) + 16 +
                            zImages * sizeof(ImageState) + 16 +
                            static_cast<std::size_t>(inner.maxSources) * sizeof(float*) + 16 +
                            floats * sizeof(float);
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == nullptr) {
    PavistoRendererDestroy(renderer);
    return PAVISTO_E_OUTOFMEMORY;
  }
  auto* r = new (memory) PavistoRoom{};
  auto* cursor = static_cast<unsigned char*>(memory) + sizeof(PavistoRoom);
  auto align = [&cursor](std::size_t a) {
    cursor += (a - reinterpret_cast<std::uintptr_t>(cursor) % a) % a;
  };
  align(alignof(RoomSource));
  r->roomSources = reinterpret_cast<RoomSource*>(cursor);
  for (int i = 0; i < sources; ++i) new (&r->roomSources[i]) RoomSource{};
  cursor += zSources * sizeof(RoomSource);
  align(alignof(ImageState));
  r->imageStates = reinterpret_cast<ImageState*>(cursor);
  for (int i = 0; i < sources * perSource; ++i) new (&r->imageStates[i]) ImageState{};
  cursor += zImages * sizeof(ImageState);
  align(alignof(const float*));
  r->innerInputs = reinterpret_cast<const float**>(cursor);
  cursor += static_cast<std::size_t>(inner.maxSources) * sizeof(float*);
  align(16);
  auto* f = reinterpret_cast<float*>(cursor);
  r->banded = f;
  f += zImages * zBlock;
  float* lines = f;
  f += zLines;
  r->ring = f;
  f += ringSize;
  r->feed = f;
  f += block;
  r->midLine = f;
  f += firTaps - 1 + block;
  r->sideLine = f;
  f += firTaps - 1 + block;
  r->midTaps = f;
  f += firTaps;
  r->sideTaps = f;
  f += firTaps;
  r->scratch[0] = f;
  f += block;
  r->scratch[1] = f;

  r->settings = s;
  r->settings.render = inner;
  r->settings.render.maxSources = sources;
  r->renderer = renderer;
  r->sources = sources;
  r->imagesPerSource = perSource;
  r->order = std::min(2, s.maxOrder);
  r->rate = rate;
  r->images = images;
  r->size[0] = 6.0;
  r->size[1] = 4.0;
  r->size[2] = 3.0;
  if (s.maxDimension < 6.0f) r->size[0] = r->size[1] = r->size[2] = s.maxDimension;
  for (auto& surface : r->absorption) std::fill(surface, surface + kBands, 0.2f);
  r->listener[0] = r->size[0] / 2.0;
  r->listener[1] = r->size[1] / 2.0;
  r->listener[2] = std::min(1.2, r->size[2] / 2.0);
  r->dry = r->early = r->late = 1.0f;
  r->airOn = true;
  r->airTemperature = 20.0f;
  r->airHumidity = 50.0f;
  PavistoRendererSetAirAbsorption(renderer, 1, 20.0f, 50.0f);
  for (int i = 0; i < sources; ++i) {
    RoomSource& src = r->roomSources[i];
    src.position[0] = std::min(r->listener[0] + 2.0, r->size[0] * 0.9);
    src.position[1] = r->listener[1];
    src.position[2] = r->listener[2];
    src.gain = 1.0f;
  }
  r->field = field;
  r->firTaps = firTaps;
  if (prepare) pr::DesignDiffuseFilters(field, rate, firTaps, r->midTaps, r->sideTaps);
  r->ready = prepare;
  r->stage = 0;
  r->designer = prepare ? nullptr : designer;
  r->tableRate = (inner.rate == 11025 || inner.rate == 22050) ? inner.rate : 44100;
  r->network.Attach(lines, maxLength);
  r->ringSize = ringSize;
  r->kernels = &pr::BestKernels();
  r->maxDistance = inner.maxDistance;
  r->maxLength = maxLength;
  Relay(*r, false);
  Place(*r);
  PavistoRendererReset(renderer);
  *out = r;
  return PAVISTO_S_OK;
}

}  // namespace

extern "C" {

PAVISTO_HRESULT PavistoRoomCreate(IHrtfDesigner* designer, const PavistoRoomSettings* settings,
                                  PavistoRoom** out) {
  return CreateRoom(designer, settings, out, true);
}

PAVISTO_HRESULT PavistoRoomCreateUnprepared(IHrtfDesigner* designer, const PavistoRoomSettings* settings,
                                            PavistoRoom** out) {
  return CreateRoom(designer, settings, out, false);
}

int32_t PavistoRoomPrepare(PavistoRoom* r, int32_t steps) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (steps < 1) return PAVISTO_E_INVALIDARG;
  constexpr int kDirections = pr::kStoredDirections;
  if (r->ready) return 0;
  if (r->stage == 0) {
    const int32_t left = PavistoRendererPrepare(r->renderer, steps);
    if (left < 0) return left;
    if (left > 0) return left + kDirections + r->firTaps;
    r->stage = 1;
    r->fieldRing = r->fieldPoint = 0;
    r->field.Begin();
    return kDirections + r->firTaps;
  }
  if (r->stage == 1) {
    IHrtfDesigner* d = r->designer;
    const PAVISTO_BOOL savedSet = d->GetAlternateSet();
    const int32_t savedRate = d->GetSampleRate();
    PAVISTO_HRESULT hr = d->SetAlternateSet(r->settings.render.alternateSet != 0 ? 1 : 0);
    if (hr == PAVISTO_S_OK) hr = d->SetSampleRate(r->tableRate);
    for (int done = 0; hr == PAVISTO_S_OK && done < steps && r->fieldRing < pr::kRings; ++done) {
      hr = r->field.Add(d, r->fieldRing, r->fieldPoint);
      if (++r->fieldPoint == pr::RingSize(r->fieldRing)) {
        r->fieldPoint = 0;
        ++r->fieldRing;
      }
    }
    d->SetAlternateSet(savedSet);
    d->SetSampleRate(savedRate);
    if (hr != PAVISTO_S_OK) return hr < 0 ? hr : PAVISTO_E_UNEXPECTED;
    int left = 0;
    for (int ring = r->fieldRing; ring < pr::kRings; ++ring) left += pr::RingSize(ring);
    left -= r->fieldPoint;
    if (left > 0) return left + r->firTaps;
    r->field.Finish();
    r->stage = 2;
    r->tapsDone = 0;
    return r->firTaps;
  }
  const int to = std::min(r->firTaps, r->tapsDone + steps);
  pr::DesignDiffuseTaps(r->field, r->rate, r->firTaps, r->tapsDone, to, r->midTaps, r->sideTaps);
  r->tapsDone = to;
  if (to < r->firTaps) return r->firTaps - to;
  r->ready = true;
  r->designer = nullptr;
  return 0;
}

void PavistoRoomDestroy(PavistoRoom* room) {
  if (room == nullptr) return;
  PavistoRendererDestroy(room->renderer);
  room->~PavistoRoom();
  ::operator delete(static_cast<void*>(room), std::nothrow);
}

PAVISTO_HRESULT PavistoRoomSetShape(PavistoRoom* r, float length, float width, float height) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  const float edges[3] = {length, width, height};
  double size[3];
  for (int a = 0; a < 3; ++a) {
    if (!(edges[a] >= PAVISTO_ROOM_MIN_DIMENSION) || !(edges[a] <= r->settings.maxDimension)) {
      return PAVISTO_E_INVALIDARG;
    }
    size[a] = edges[a];
  }
  if (!InsideOf(size, r->listener)) return PAVISTO_E_INVALIDARG;
  for (int s = 0; s < r->sources; ++s) {
    if (!InsideOf(size, r->roomSources[s].position)) return PAVISTO_E_INVALIDARG;
  }
  const bool changed = size[0] != r->size[0] || size[1] != r->size[1] || size[2] != r->size[2];
  std::copy(size, size + 3, r->size);
  if (changed) Relay(*r, true);
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetAbsorption(PavistoRoom* r, const float* absorption, int32_t count) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (absorption == nullptr || (count != 1 && count != 6 && count != 6 * kBands)) return PAVISTO_E_INVALIDARG;
  for (int i = 0; i < count; ++i) {
    if (!(absorption[i] >= 0.0f && absorption[i] <= 1.0f)) return PAVISTO_E_INVALIDARG;
  }
  for (int w = 0; w < 6; ++w) {
    for (int b = 0; b < kBands; ++b) {
      r->absorption[w][b] = count == 1 ? absorption[0] : count == 6 ? absorption[w] : absorption[w * kBands + b];
    }
  }
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetReflectionOrder(PavistoRoom* r, int32_t order) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (order < 0 || order > r->settings.maxOrder) return PAVISTO_E_INVALIDARG;
  r->order = order;
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetReverbTime(PavistoRoom* r, float seconds) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!(seconds == 0.0f || (seconds >= 0.05f && seconds <= 30.0f))) return PAVISTO_E_INVALIDARG;
  r->reverbTime = seconds;
  Place(*r);
  return PAVISTO_S_OK;
}

float PavistoRoomGetReverbTime(const PavistoRoom* r, int32_t band, int32_t sabine) {
  if (r == nullptr || band < 0 || band >= kBands) return -1.0f;
  if (sabine != 0) return static_cast<float>(PredictedTime(*r, band, true));
  return static_cast<float>(r->bandTime[band]);
}

PAVISTO_HRESULT PavistoRoomSetListener(PavistoRoom* r, float x, float y, float z, float yaw, float pitch,
                                       float roll) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!Finite3(x, y, z) || !Finite3(yaw, pitch, roll)) return PAVISTO_E_INVALIDARG;
  const double p[3] = {x, y, z};
  if (!Inside(*r, p)) return PAVISTO_E_INVALIDARG;
  for (int s = 0; s < r->sources; ++s) {
    if (Distance(p, r->roomSources[s].position) < 1e-3) return PAVISTO_E_INVALIDARG;
  }
  std::copy(p, p + 3, r->listener);
  r->yaw = yaw;
  r->pitch = pitch;
  r->roll = roll;
  PavistoRendererSetListener(r->renderer, yaw, pitch, roll);
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetSource(PavistoRoom* r, int32_t source, float x, float y, float z, float gain) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (source < 0 || source >= r->sources || !Finite3(x, y, z) || !std::isfinite(gain) ||
      std::fabs(gain) > PAVISTO_RENDER_MAX_GAIN) {
    return PAVISTO_E_INVALIDARG;
  }
  const double p[3] = {x, y, z};
  if (!Inside(*r, p) || Distance(p, r->listener) < 1e-3) return PAVISTO_E_INVALIDARG;
  RoomSource& src = r->roomSources[source];
  std::copy(p, p + 3, src.position);
  src.gain = gain;
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetSourceRelative(PavistoRoom* r, int32_t source, float azimuth, float elevation,
                                             float distance, float gain) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!Finite3(azimuth, elevation, distance) || !(distance > 0.0f)) return PAVISTO_E_INVALIDARG;
  const pr::Vector3 u = pr::DirectionVector(azimuth, elevation);
  return PavistoRoomSetSource(r, source, static_cast<float>(r->listener[0] + distance * u.x),
                              static_cast<float>(r->listener[1] + distance * u.y),
                              static_cast<float>(r->listener[2] + distance * u.z), gain);
}

PAVISTO_HRESULT PavistoRoomSetLevels(PavistoRoom* r, float dry, float early, float late) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  for (float v : {dry, early, late}) {
    if (!(v >= 0.0f && v <= 16.0f)) return PAVISTO_E_INVALIDARG;
  }
  r->dry = dry;
  r->early = early;
  r->late = late;
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomSetAirAbsorption(PavistoRoom* r, int32_t enabled, float temperature, float humidity) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  const PAVISTO_HRESULT hr = PavistoRendererSetAirAbsorption(r->renderer, enabled, temperature, humidity);
  if (hr != PAVISTO_S_OK) return hr;
  r->airOn = enabled != 0;
  r->airTemperature = temperature;
  r->airHumidity = humidity;
  Place(*r);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoRoomProcess(PavistoRoom* r, const float* const* inputs, int32_t sources, float* left,
                                   float* right, int32_t frames) {
  if (r == nullptr) return PAVISTO_E_POINTER;
  if (!r->ready) return PAVISTO_E_UNEXPECTED;
  const int block = r->settings.render.maxBlock;
  if (frames < 0 || frames > block || sources < 0 || sources > r->sources || (sources > 0 && inputs == nullptr) ||
      (frames > 0 && (left == nullptr || right == nullptr))) {
    return PAVISTO_E_INVALIDARG;
  }
  const int total = r->sources * (1 + r->imagesPerSource);
  for (int i = 0; i < total; ++i) r->innerInputs[i] = nullptr;
  for (int s = 0; s < sources; ++s) {
    const float* in = inputs[s];
    r->innerInputs[s] = in;
    if (in == nullptr || r->early == 0.0f) continue;
    for (int i = 0; i < r->imagesPerSource; ++i) {
      ImageState& state = r->imageStates[static_cast<std::size_t>(s * r->imagesPerSource + i)];
      if (state.gain == 0.0f) continue;
      const int inner = r->sources + s * r->imagesPerSource + i;
      if (!state.banded) {
        r->innerInputs[inner] = in;
        continue;
      }
      float* buffer = r->banded + static_cast<std::size_t>(s * r->imagesPerSource + i) * static_cast<std::size_t>(block);
      std::copy(in, in + frames, buffer);
      pr::RunCascade(state.low, state.high, buffer, frames);
      r->innerInputs[inner] = buffer;
    }
  }
  const PAVISTO_HRESULT hr = PavistoRendererProcess(r->renderer, r->innerInputs, total, left, right, frames);
  if (hr != PAVISTO_S_OK) return hr;
  if (!r->lateOn) {
    if (r->lateWasOn) ClearLate(*r);
    r->lateWasOn = false;
    return PAVISTO_S_OK;
  }
  r->lateWasOn = true;
  const pr::FlushSubnormals flush;
  // Each source into the pre-delay ring at its own offset, then one block
  // out of it into the network.
  const int size = r->ringSize;
  for (int s = 0; s < sources; ++s) {
    const float* in = inputs[s];
    RoomSource& src = r->roomSources[s];
    if (!src.fed) {
      src.feedOffset = src.lateOffset;
      src.feedGain = src.lateGain;
      src.fed = true;
    }
    const double from = src.feedOffset;
    const double step = frames > 0 ? (src.lateOffset - from) / frames : 0.0;
    const float gainFrom = src.feedGain;
    const float gainStep = frames > 0 ? (src.lateGain - gainFrom) / static_cast<float>(frames) : 0.0f;
    src.feedOffset = src.lateOffset;
    src.feedGain = src.lateGain;
    if (in == nullptr || (gainFrom == 0.0f && src.lateGain == 0.0f)) continue;
    // A write between two cells of the ring, linearly, at an offset that
    // glides over the block.
    for (int m = 0; m < frames; ++m) {
      const double p = from + step * m;
      const auto whole = static_cast<int>(p);
      const auto fraction = static_cast<float>(p - whole);
      const float v = (gainFrom + gainStep * static_cast<float>(m)) * in[m];
      int at = r->ringPosition + m + whole;
      if (at >= size) at -= size;
      r->ring[at] += (1.0f - fraction) * v;
      r->ring[at + 1 == size ? 0 : at + 1] += fraction * v;
    }
  }
  int at = r->ringPosition;
  for (int m = 0; m < frames; ++m) {
    r->feed[m] = r->ring[at];
    r->ring[at] = 0.0f;
    if (++at == size) at = 0;
  }
  r->ringPosition = at;
  const int history = r->firTaps - 1;
  float* mid = r->midLine + history;
  float* side = r->sideLine + history;
  r->network.Run(r->feed, mid, side, frames);
  float* ym = r->scratch[0];
  float* ys = r->scratch[1];
  std::fill(ym, ym + frames, 0.0f);
  std::fill(ys, ys + frames, 0.0f);
  r->kernels->convolvePair(r->midTaps, mid, r->sideTaps, side, r->firTaps, ym, ys, frames);
  for (int m = 0; m < frames; ++m) {
    left[m] += ym[m] + ys[m];
    right[m] += ym[m] - ys[m];
  }
  std::memmove(r->midLine, r->midLine + frames, static_cast<std::size_t>(history) * sizeof(float));
  std::memmove(r->sideLine, r->sideLine + frames, static_cast<std::size_t>(history) * sizeof(float));
  return PAVISTO_S_OK;
}

void PavistoRoomReset(PavistoRoom* r) {
  if (r == nullptr) return;
  PavistoRendererReset(r->renderer);
  ClearLate(*r);
  for (int s = 0; s < r->sources; ++s) r->roomSources[s].fed = false;
  for (int i = 0; i < r->sources * r->imagesPerSource; ++i) {
    r->imageStates[i].low.Clear();
    r->imageStates[i].high.Clear();
  }
}

int32_t PavistoRoomGetTail(const PavistoRoom* r) {
  if (r == nullptr) return 0;
  double longest = 0.0;
  for (int b = 0; b < kBands; ++b) longest = std::max(longest, r->bandTime[b]);
  double farthest = 0.0;
  for (int s = 0; s < r->sources; ++s) {
    farthest = std::max(farthest, r->roomSources[s].lateOffset);
  }
  const double path = FarthestPath(r->images, r->order, std::max({r->size[0], r->size[1], r->size[2]}));
  const double late = r->lateOn ? farthest + r->firTaps + 2.0 * longest * r->rate : 0.0;
  return static_cast<int32_t>(PavistoRendererGetTail(r->renderer) +
                              std::ceil(std::max(late, path / pr::kSpeedOfSound * r->rate)));
}

float PavistoRoomGetCoherence(const PavistoRoom* r, float frequency) {
  if (r == nullptr) return 2.0f;
  return static_cast<float>(r->field.Coherence(frequency));
}

}  // extern "C"
