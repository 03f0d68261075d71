// The calls the listening page makes into the WebAssembly module: a designer
// with its settings applied, the filter of the grid direction nearest to any
// direction, a whole table designed a few directions at a time (so an
// AudioWorklet can fill it without stalling), and the streaming renderer.
//
// Every function returns a status or a handle (0 for failure) and never
// throws; the module is built without exceptions and without JavaScript glue.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pavisto.h"
#include "host/grid.h"
#include "host/headphone_eq.h"
#include "host/settings.h"
#include "pavisto_headphone_eq.h"
#include "pavisto_ambisonics.h"
#include "pavisto_render.h"

#define PW_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

// A designer and the position of the next direction a step designs.
struct WebDesigner {
  IHrtfDesigner* designer = nullptr;
  int32_t next = 0;  // index into GridList(), azimuth 0..180
};

struct GridList {
  pavisto_host::GridDirection directions[pavisto_host::kGridDirectionCount];
};

// The grid's directions in the order DesignAll takes them.
constexpr GridList MakeGridList() {
  GridList list{};
  int i = 0;
  pavisto_host::ForEachGridDirection([&](int azimuth, int elevation) {
    list.directions[i++] = {azimuth, elevation};
  });
  return list;
}
constexpr GridList kGrid = MakeGridList();

}  // namespace

PW_EXPORT(pw_alloc) void* pw_alloc(uint32_t bytes) { return std::malloc(bytes); }
PW_EXPORT(pw_free) void pw_free(void* p) { std::free(p); }

PW_EXPORT(pw_designer_create)
WebDesigner* pw_designer_create(int32_t set, int32_t rate, int32_t length, float delayScale,
                                float frequencyScale, float bandShift, float flattening) {
  IHrtfDesigner* d = CreatePavisto();
  if (d == nullptr) return nullptr;
  const pavisto_host::DesignSettings settings{length, rate, set != 0 ? 1 : 0,
                                              {delayScale, frequencyScale, bandShift, flattening}};
  const bool ok = pavisto_host::ApplySettings(d, settings, nullptr) == PAVISTO_S_OK;
  WebDesigner* w = ok ? new (std::nothrow) WebDesigner : nullptr;
  if (w == nullptr) {
    d->Release();
    return nullptr;
  }
  w->designer = d;
  return w;
}

// The settings' ranges as every host takes them (host/settings.h), for the
// page's controls.
PW_EXPORT(pw_shaping_min) float pw_shaping_min() { return pavisto_host::kMinShaping; }
PW_EXPORT(pw_shaping_max) float pw_shaping_max() { return pavisto_host::kMaxShaping; }
PW_EXPORT(pw_length_min) int32_t pw_length_min() { return pavisto_host::kMinFilterLength; }
PW_EXPORT(pw_length_max) int32_t pw_length_max() { return pavisto_host::kMaxFilterLength; }

PW_EXPORT(pw_designer_release) void pw_designer_release(WebDesigner* w) {
  if (w == nullptr) return;
  w->designer->Release();
  delete w;
}

// Writes the grid direction used (two int32: azimuth, elevation) at out, then
// from out + 8 the two delays and both ears' taps as int16, left ear first.
PW_EXPORT(pw_designer_filter)
int32_t pw_designer_filter(WebDesigner* w, float azimuth, float elevation, uint8_t* out) {
  if (w == nullptr || out == nullptr || !std::isfinite(azimuth) || !std::isfinite(elevation)) {
    return PAVISTO_E_INVALIDARG;
  }
  const pavisto_host::GridDirection g = pavisto_host::NearestGridDirection(azimuth, elevation);
  int16_t leftDelay = 0, rightDelay = 0;
  const int16_t* left = nullptr;
  const int16_t* right = nullptr;
  const PAVISTO_HRESULT hr =
      w->designer->GetFilter(g.azimuth, g.elevation, &leftDelay, &left, &rightDelay, &right);
  if (hr != PAVISTO_S_OK) return hr;
  const int32_t n = w->designer->GetFilterLength();
  auto* grid = reinterpret_cast<int32_t*>(out);
  grid[0] = g.azimuth;
  grid[1] = g.elevation;
  auto* v = reinterpret_cast<int16_t*>(out + 8);
  v[0] = leftDelay;
  v[1] = rightDelay;
  for (int32_t i = 0; i < n; ++i) {
    v[2 + i] = left[i];
    v[2 + n + i] = right[i];
  }
  return PAVISTO_S_OK;
}

// Designs up to budget more directions of the current table; returns how
// many are left (0 once the table is complete) or a negative status.
PW_EXPORT(pw_designer_step) int32_t pw_designer_step(WebDesigner* w, int32_t budget) {
  if (w == nullptr) return PAVISTO_E_INVALIDARG;
  constexpr int32_t total = pavisto_host::kGridDirectionCount;
  for (; w->next < total && budget > 0; ++w->next, --budget) {
    const pavisto_host::GridDirection d = kGrid.directions[w->next];
    const PAVISTO_HRESULT hr = w->designer->DesignFilter(d.azimuth, d.elevation);
    if (hr != PAVISTO_S_OK) return hr;
  }
  return total - w->next;
}

// A renderer of one source for the designer's current table (the table the
// steps above filled), for blocks of up to maxBlock frames; unprepared: it
// renders once pw_renderer_prepare has returned 0.
PW_EXPORT(pw_renderer_create)
PavistoRenderer* pw_renderer_create(WebDesigner* w, int32_t maxBlock) {
  if (w == nullptr) return nullptr;
  PavistoRenderSettings s;
  PavistoRenderDefaults(&s);
  s.rate = w->designer->GetSampleRate();
  s.alternateSet = w->designer->GetAlternateSet();
  s.filterLength = w->designer->GetFilterLength();
  s.maxSources = 1;
  s.maxBlock = maxBlock;
  PavistoRenderer* r = nullptr;
  return PavistoRendererCreateUnprepared(w->designer, &s, &r) == PAVISTO_S_OK ? r : nullptr;
}

// Prepares up to budget more directions of the renderer; returns how many
// are left (0 once it renders) or a negative status.
PW_EXPORT(pw_renderer_prepare) int32_t pw_renderer_prepare(PavistoRenderer* r, int32_t budget) {
  return PavistoRendererPrepare(r, budget);
}

PW_EXPORT(pw_renderer_release) void pw_renderer_release(PavistoRenderer* r) {
  PavistoRendererDestroy(r);
}

PW_EXPORT(pw_renderer_set_source)
int32_t pw_renderer_set_source(PavistoRenderer* r, float azimuth, float elevation, float gain) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoRendererSetSource(r, 0, azimuth, elevation, gain);
}

// The source's distance from the centre of the head in metres (1.4, the
// sets' measurement distance, changes nothing).
PW_EXPORT(pw_renderer_set_distance) int32_t pw_renderer_set_distance(PavistoRenderer* r, float distance) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoRendererSetSourceDistance(r, 0, distance);
}

PW_EXPORT(pw_renderer_set_nearest) int32_t pw_renderer_set_nearest(PavistoRenderer* r, int32_t on) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoRendererSetMode(r, on != 0 ? PAVISTO_RENDER_NEAREST : PAVISTO_RENDER_INTERPOLATED);
}

PW_EXPORT(pw_renderer_process)
int32_t pw_renderer_process(PavistoRenderer* r, const float* input, float* left, float* right,
                            int32_t frames) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  const float* inputs[1] = {input};
  return PavistoRendererProcess(r, inputs, 1, left, right, frames);
}

// A room around the listener for the designer's current table (complete),
// for blocks of up to maxBlock frames, edges up to 20 m; unprepared: it
// renders once pw_room_prepare has returned 0, the designer kept until then.
PW_EXPORT(pw_room_create) PavistoRoom* pw_room_create(WebDesigner* w, int32_t maxBlock) {
  if (w == nullptr) return nullptr;
  PavistoRoomSettings s;
  PavistoRoomDefaults(&s);
  s.render.rate = w->designer->GetSampleRate();
  s.render.alternateSet = w->designer->GetAlternateSet();
  s.render.filterLength = w->designer->GetFilterLength();
  s.render.maxSources = 1;
  s.render.maxBlock = maxBlock;
  PavistoRoom* r = nullptr;
  return PavistoRoomCreateUnprepared(w->designer, &s, &r) == PAVISTO_S_OK ? r : nullptr;
}

PW_EXPORT(pw_room_prepare) int32_t pw_room_prepare(PavistoRoom* r, int32_t budget) {
  return PavistoRoomPrepare(r, budget);
}

PW_EXPORT(pw_room_release) void pw_room_release(PavistoRoom* r) { PavistoRoomDestroy(r); }

namespace {

// The listener of a page's room: in the middle of the floor plan, 1.2 m up
// (or half the height).
void RoomListener(const float size[3], float at[3]) {
  at[0] = size[0] / 2.0f;
  at[1] = size[1] / 2.0f;
  at[2] = std::fmin(1.2f, size[2] / 2.0f);
}

}  // namespace

// The room's edges (metres) and absorption (every surface); the listener
// moves to the middle. Returns a status.
PW_EXPORT(pw_room_set)
int32_t pw_room_set(PavistoRoom* r, float length, float width, float height, float absorption) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  const float size[3] = {length, width, height};
  float at[3];
  RoomListener(size, at);
  // Listener and source first to a corner any room holds.
  PavistoRoomSetListener(r, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f);
  PavistoRoomSetSource(r, 0, 0.4f, 0.4f, 0.4f, 1.0f);
  PAVISTO_HRESULT hr = PavistoRoomSetShape(r, length, width, height);
  if (hr == PAVISTO_S_OK) hr = PavistoRoomSetAbsorption(r, &absorption, 1);
  if (hr == PAVISTO_S_OK) hr = PavistoRoomSetListener(r, at[0], at[1], at[2], 0.0f, 0.0f, 0.0f);
  return hr;
}

// The source from the listener (direction in degrees, distance in metres,
// held 1 cm inside the walls of the room of the edges last given to
// pw_room_set) and the listener's head.
PW_EXPORT(pw_room_place)
int32_t pw_room_place(PavistoRoom* r, float length, float width, float height, float azimuth, float elevation,
                      float distance, float yaw, float pitch, float roll) {
  if (r == nullptr || !std::isfinite(azimuth) || !std::isfinite(elevation) || !std::isfinite(distance)) {
    return PAVISTO_E_INVALIDARG;
  }
  const float size[3] = {length, width, height};
  float at[3];
  RoomListener(size, at);
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double a = azimuth * kRadians, e = elevation * kRadians;
  const double u[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
  double reach = distance;
  for (int k = 0; k < 3; ++k) {
    if (u[k] > 1e-9) reach = std::fmin(reach, (size[k] - 0.01 - at[k]) / u[k]);
    if (u[k] < -1e-9) reach = std::fmin(reach, (0.01 - at[k]) / u[k]);
  }
  const PAVISTO_HRESULT hr = PavistoRoomSetListener(r, at[0], at[1], at[2], yaw, pitch, roll);
  if (hr != PAVISTO_S_OK) return hr;
  return PavistoRoomSetSourceRelative(r, 0, azimuth, elevation, static_cast<float>(std::fmax(reach, 0.005)), 1.0f);
}

PW_EXPORT(pw_room_process)
int32_t pw_room_process(PavistoRoom* r, const float* input, float* left, float* right, int32_t frames) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  const float* inputs[1] = {input};
  return PavistoRoomProcess(r, inputs, 1, left, right, frames);
}

PW_EXPORT(pw_room_reset) void pw_room_reset(PavistoRoom* r) { PavistoRoomReset(r); }

// Loads a block of HRIR sets (the file pavisto import writes) into the
// designer, which designs from it from then on. The block is checked and
// copied; a failure (E_INVALIDARG: not a block of sets) changes nothing.
PW_EXPORT(pw_designer_load_sets)
int32_t pw_designer_load_sets(WebDesigner* w, const uint8_t* block, uint32_t bytes) {
  if (w == nullptr) return PAVISTO_E_INVALIDARG;
  IHrirSets* sets = nullptr;
  PAVISTO_HRESULT hr = w->designer->QueryInterface(IID_IHrirSets, reinterpret_cast<void**>(&sets));
  if (hr != PAVISTO_S_OK) return hr;
  hr = sets->LoadSets(block, bytes);
  sets->Release();
  return hr;
}

// The listener's head: yaw to the right, pitch nose up, roll right ear
// down, degrees.
PW_EXPORT(pw_renderer_set_listener)
int32_t pw_renderer_set_listener(PavistoRenderer* r, float yaw, float pitch, float roll) {
  if (r == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoRendererSetListener(r, yaw, pitch, roll);
}

// Ambisonic scenes. The page designs a first-order decoder on its own thread
// (a design takes too long for one render quantum) and hands the filters to
// the worklet, which makes a decoder of them.
PW_EXPORT(pw_ambisonic_design)
PavistoAmbisonicDecoder* pw_ambisonic_design(WebDesigner* w, int32_t order) {
  if (w == nullptr) return nullptr;
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = order;
  PavistoAmbisonicDecoder* d = nullptr;
  return PavistoAmbisonicDecoderCreate(w->designer, &s, &d) == PAVISTO_S_OK ? d : nullptr;
}

// The decoder's taps per ear and channel, left ear first; returns the
// length, 0 for none.
PW_EXPORT(pw_ambisonic_length) int32_t pw_ambisonic_length(PavistoAmbisonicDecoder* d) {
  if (d == nullptr) return 0;
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDecoderGetSettings(d, &s);
  return s.length;
}

PW_EXPORT(pw_ambisonic_filters) int32_t pw_ambisonic_filters(PavistoAmbisonicDecoder* d, float* out) {
  if (d == nullptr || out == nullptr) return PAVISTO_E_INVALIDARG;
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDecoderGetSettings(d, &s);
  const int32_t channels = (s.order + 1) * (s.order + 1);
  for (int32_t ear = 0; ear < 2; ++ear) {
    for (int32_t c = 0; c < channels; ++c) {
      const float* taps = PavistoAmbisonicDecoderGetFilter(d, c, ear);
      for (int32_t t = 0; t < s.length; ++t) *out++ = taps[t];
    }
  }
  return PAVISTO_S_OK;
}

PW_EXPORT(pw_ambisonic_from_filters)
PavistoAmbisonicDecoder* pw_ambisonic_from_filters(const float* filters, int32_t order, int32_t length,
                                                   int32_t rate, int32_t maxBlock) {
  PavistoAmbisonicSettings s;
  PavistoAmbisonicDefaults(&s);
  s.order = order;
  s.length = length;
  s.maxBlock = maxBlock;
  PavistoAmbisonicDecoder* d = nullptr;
  return PavistoAmbisonicDecoderCreateFromFilters(filters, rate, &s, &d) == PAVISTO_S_OK ? d : nullptr;
}

PW_EXPORT(pw_ambisonic_release) void pw_ambisonic_release(PavistoAmbisonicDecoder* d) {
  PavistoAmbisonicDecoderDestroy(d);
}

PW_EXPORT(pw_ambisonic_set_orientation)
int32_t pw_ambisonic_set_orientation(PavistoAmbisonicDecoder* d, float yaw, float pitch, float roll) {
  if (d == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoAmbisonicDecoderSetOrientation(d, yaw, pitch, roll);
}

// inputs: (order + 1)^2 pointers to frames samples each.
PW_EXPORT(pw_ambisonic_process)
int32_t pw_ambisonic_process(PavistoAmbisonicDecoder* d, const float* const* inputs, float* left, float* right,
                             int32_t frames) {
  if (d == nullptr) return PAVISTO_E_INVALIDARG;
  return PavistoAmbisonicDecoderProcess(d, inputs, left, right, frames);
}

// Headphone correction, the page's last filter before the ear
// (include/pavisto_headphone_eq.h). A parametric file is read by the hosts'
// own parser (host/headphone_eq.h) and checked against the rate; the text
// written to `message` (at most messageBytes, NUL-terminated) is the
// refusal, naming the file's line, or on success a description. An FIR
// comes as taps per ear at `rate`.
PW_EXPORT(pw_eq_parametric)
PavistoHeadphoneEq* pw_eq_parametric(const char* text, uint32_t bytes, const char* name, uint32_t nameBytes,
                                     int32_t rate, int32_t maxBlock, char* message, uint32_t messageBytes) {
  std::string said;
  PavistoHeadphoneEq* eq = nullptr;
  pavisto_host::ParametricEq parsed;
  const std::string file(name, nameBytes);
  if (!pavisto_host::TryParseParametricEq(std::string_view(text, bytes), file, parsed, said)) {
  } else if (said = pavisto_host::ParametricEqRateError(parsed, rate, file); said.empty()) {
    PavistoHeadphoneEqSettings s;
    PavistoHeadphoneEqDefaults(&s);
    s.rate = rate;
    s.maxBlock = maxBlock;
    for (int e = 0; e < 2; ++e) {
      s.preamp[e] = parsed.preamp[e];
      s.filterCount[e] = static_cast<int32_t>(parsed.ears[e].size());
    }
    PavistoEqFilter filters[2][PAVISTO_EQ_MAX_FILTERS];
    for (int e = 0; e < 2; ++e) {
      for (std::size_t i = 0; i < parsed.ears[e].size(); ++i) filters[e][i] = parsed.ears[e][i].filter;
      s.filters[e] = filters[e];
    }
    if (PavistoHeadphoneEqCreate(&s, &eq) != PAVISTO_S_OK) {
      said = file + " cannot be applied at " + std::to_string(rate) + " Hz";
    } else {
      char description[160];
      std::snprintf(description, sizeof description, "%s: parametric, %d and %d filters (left, right), preamp %+.1f dB",
                    file.c_str(), s.filterCount[0], s.filterCount[1], static_cast<double>(s.preamp[0]));
      said = description;
    }
  }
  if (message != nullptr && messageBytes > 0) {
    const std::size_t n = std::min<std::size_t>(said.size(), messageBytes - 1);
    std::memcpy(message, said.data(), n);
    message[n] = '\0';
  }
  return eq;
}

PW_EXPORT(pw_eq_fir)
PavistoHeadphoneEq* pw_eq_fir(const float* left, const float* right, int32_t taps, int32_t rate, int32_t maxBlock) {
  PavistoHeadphoneEqSettings s;
  PavistoHeadphoneEqDefaults(&s);
  s.rate = rate;
  s.maxBlock = maxBlock;
  s.firLength[0] = s.firLength[1] = taps;
  s.fir[0] = left;
  s.fir[1] = right;
  PavistoHeadphoneEq* eq = nullptr;
  return PavistoHeadphoneEqCreate(&s, &eq) == PAVISTO_S_OK ? eq : nullptr;
}

PW_EXPORT(pw_eq_peak) float pw_eq_peak(PavistoHeadphoneEq* eq) { return PavistoHeadphoneEqPeakGain(eq); }

PW_EXPORT(pw_eq_process)
int32_t pw_eq_process(PavistoHeadphoneEq* eq, float* left, float* right, int32_t frames) {
  return PavistoHeadphoneEqProcess(eq, left, right, frames);
}

PW_EXPORT(pw_eq_release) void pw_eq_release(PavistoHeadphoneEq* eq) { PavistoHeadphoneEqDestroy(eq); }
