// Ambisonic decoder, encoder and bus. The decoder keeps, per channel, a line
// of the rotated AmbiX field (length - 1 samples of history, then one
// block) and convolves each line with its two designed filters. Everything
// the audio thread touches is allocated at creation.
#include "pavisto_ambisonics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "ambisonic_design.h"
#include "ambisonic_math.h"
#include "direction_lattice.h"
#include "pavisto_render.h"

namespace {

using pavisto::render::AmbisonicChannels;
using pavisto::render::DegreeOf;
using pavisto::render::kMaxAmbisonicChannels;
using pavisto::render::kMaxRotationSize;

constexpr double kRadians = 3.14159265358979323846 / 180.0;
// Frames per pass of the convolution, so that the outputs and the stretch
// of each line stay in the first-level cache.
constexpr int kChunk = 256;

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t n) {
  // The trailing parentheses zero the array, which the silent buffer, the empty histories and the
  // unset started flags rely on. A failed allocation gives null instead of throwing, so callers
  // test each pointer.
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

bool Finite(float v) { return std::isfinite(v); }

// Replaces the zeros that stand for a default. Length becomes 128 taps scaled by the rate, so
// 48000 Hz gives 128 * 48000 / 44100 = 139, and transition becomes 624 Hz per order, so order 3
// gives 1872 Hz. Values already filled in pass through unchanged, so resolving twice is harmless.
PavistoAmbisonicSettings Resolved(const PavistoAmbisonicSettings& in, int32_t rate) {
  PavistoAmbisonicSettings s = in;
  if (s.length == 0) {
    s.length = std::max(PAVISTO_AMBISONIC_MIN_LENGTH, static_cast<int32_t>(128LL * rate / 44100));
  }
  if (s.transition == 0.0f) s.transition = std::min(624.0f * static_cast<float>(s.order), 8000.0f);
  return s;
}

// FuMa is accepted at first order alone because the channel reordering in Process is a four-entry
// table.
bool ValidFormat(int32_t format, int32_t order) {
  return format == PAVISTO_AMBISONIC_AMBIX || format == PAVISTO_AMBISONIC_N3D ||
         (format == PAVISTO_AMBISONIC_FUMA && order == 1);
}

// Expects settings that went through Resolved: a transition still at 0 would fail the 200 Hz lower
// limit. The covariance and maxRe switches are not checked, since the design takes any non-zero
// value as on.
bool Valid(const PavistoAmbisonicSettings& s) {
  return s.order >= 1 && s.order <= PAVISTO_AMBISONIC_MAX_ORDER &&
         (s.method == PAVISTO_AMBISONIC_MAGLS || s.method == PAVISTO_AMBISONIC_LS) &&
         ValidFormat(s.format, s.order) && s.length >= PAVISTO_AMBISONIC_MIN_LENGTH &&
         s.length <= PAVISTO_AMBISONIC_MAX_LENGTH && s.maxBlock >= 1 && s.maxBlock <= PAVISTO_AMBISONIC_MAX_BLOCK &&
         std::isfinite(s.transition) && s.transition >= 200.0f && s.transition <= 20000.0f;
}

bool ValidBlock(const PavistoHrirBlock& b) {
  // Sizes and pointers are checked before the loops below, which index the arrays by them.
  if (b.rate < 8000 || b.rate > 384000 || b.count < 2 || b.count > 100000 || b.length < 1 || b.length > 4096 ||
      b.directions == nullptr || b.responses == nullptr) {
    return false;
  }
  const auto count = static_cast<std::size_t>(b.count);
  for (std::size_t i = 0; i < 2 * count; ++i) {
    if (!Finite(b.directions[i])) return false;
  }
  // One non-finite tap would spread to every channel's filter, because the least-squares fit sums
  // over all directions.
  for (std::size_t i = 0; i < 2 * count * static_cast<std::size_t>(b.length); ++i) {
    if (!Finite(b.responses[i])) return false;
  }
  return true;
}

// The AmbiX coefficients of the library-convention direction.
void Coefficients(int order, double azimuth, double elevation, double* out) {
  // Library azimuth grows to the right while the field's grows to the left, hence the minus sign.
  // Azimuth 90 at elevation 0 becomes the vector (0, -1, 0), so the first-order Y channel is -1.
  const double az = -azimuth * kRadians, el = elevation * kRadians;
  pavisto::render::RealHarmonics(order, std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el),
                                 out);
}

}  // namespace

// Filters stay as they were at creation; format, rotation and line history are what change
// afterwards. The lines hold samples already converted to AmbiX and rotated, so a new orientation
// or format acts on new input and leaves the history alone.
struct PavistoAmbisonicDecoder {
  PavistoAmbisonicSettings settings;
  int32_t rate;
  // Frames by which the designed filters lag; 0 when the caller supplied the filters.
  int32_t latency;
  int channels;
  // With 128 taps and a maxBlock of 1024 a line takes 127 + 1024 = 1151 floats.
  std::size_t stride;  // per line: length - 1 history, then maxBlock
  std::unique_ptr<float[]> filters;  // [ear][channel][tap]
  std::unique_ptr<float[]> lines;
  std::unique_ptr<float[]> zeros;    // maxBlock of silence
  std::unique_ptr<float[]> scratch;  // maxBlock
  // Rotation in force at the end of the last processed block, packed as HarmonicRotation writes
  // it. Entries beyond the decoder's order stay zero.
  float current[kMaxRotationSize];
  float target[kMaxRotationSize];
  // Lets Process skip the matrix product and just scale the input while the head is unrotated.
  bool currentIdentity;
  bool targetIdentity;
  // Set by SetOrientation and cleared once Process or Reset has moved target into current.
  bool pending;
};

// Each source's gains run linearly from `from` to `to`, and position / glide tells how far they
// have come. Both arrays hold harmonics already multiplied by the source's gain, so gain changes
// glide just as direction changes do.
struct PavistoAmbisonicEncoder {
  int order;
  int channels;
  int maxSources;
  int maxBlock;
  int glide;
  std::unique_ptr<float[]> from;  // [source][channel]
  std::unique_ptr<float[]> to;
  std::unique_ptr<int[]> position;  // frames into the glide, glide when done
  // Until a source has started, SetSource places it at once instead of gliding it from its initial
  // position.
  std::unique_ptr<bool[]> started;
  std::unique_ptr<float[]> ramp;  // maxBlock
};

// Owns the encoder and decoder through plain pointers, so a bus has to be freed by
// PavistoAmbisonicBusDestroy; deleting the struct alone would leak both.
struct PavistoAmbisonicBus {
  PavistoAmbisonicDecoder* decoder;
  PavistoAmbisonicEncoder* encoder;
  std::unique_ptr<float[]> field;  // [channel][maxBlock]
};

namespace {

// Shared end of the three ways to create a decoder. With filters given they are copied and block
// supplies nothing but its rate; otherwise the filters are designed from block and the optional
// delays. Nothing is stored in out unless every step succeeded.
PAVISTO_HRESULT MakeDecoder(const PavistoHrirBlock& block, const PavistoAmbisonicSettings& given,
                            PavistoAmbisonicDecoder** out, const double* delays = nullptr, int centre = 0,
                            const float* filters = nullptr) {
  const PavistoAmbisonicSettings s = Resolved(given, block.rate);
  if (!Valid(s) || (filters == nullptr && !ValidBlock(block))) return PAVISTO_E_INVALIDARG;
  const int channels = AmbisonicChannels(s.order);
  // The fit has one unknown per channel, so fewer directions than channels cannot determine it.
  // Order 3 needs at least 16.
  if (filters == nullptr && block.count < channels) return PAVISTO_E_INVALIDARG;
  std::unique_ptr<PavistoAmbisonicDecoder> d(new (std::nothrow) PavistoAmbisonicDecoder{});
  if (!d) return PAVISTO_E_OUTOFMEMORY;
  d->settings = s;
  d->rate = block.rate;
  // The design starts its taps length / 8 samples before time zero, and centre adds the common
  // delay put in by TableBlock. With 128 taps and a centre of 14 the latency is 16 + 14 = 30
  // frames.
  d->latency = filters != nullptr ? 0 : s.length / 8 + centre;
  d->channels = channels;
  const auto M = static_cast<std::size_t>(channels);
  const auto L = static_cast<std::size_t>(s.length);
  d->stride = L - 1 + static_cast<std::size_t>(s.maxBlock);
  d->filters = Allocate<float>(2 * M * L);
  d->lines = Allocate<float>(M * d->stride);
  d->zeros = Allocate<float>(static_cast<std::size_t>(s.maxBlock));
  d->scratch = Allocate<float>(static_cast<std::size_t>(s.maxBlock));
  if (!d->filters || !d->lines || !d->zeros || !d->scratch) return PAVISTO_E_OUTOFMEMORY;
  if (filters != nullptr) {
    // The caller's array is copied, so it may be freed after creation.
    std::copy(filters, filters + 2 * M * L, d->filters.get());
  } else {
    const PAVISTO_HRESULT hr = pavisto::render::DesignAmbisonicDecoder(block, s, d->filters.get(), delays);
    if (hr != PAVISTO_S_OK) return hr;
  }
  // The unrotated state goes through the same packing as later rotations, so Process can glide
  // away from it without a special case.
  double identity[kMaxRotationSize];
  const double eye[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  pavisto::render::HarmonicRotation(s.order, eye, identity);
  for (int i = 0; i < pavisto::render::RotationSize(s.order); ++i) {
    d->current[i] = d->target[i] = static_cast<float>(identity[i]);
  }
  d->currentIdentity = d->targetIdentity = true;
  *out = d.release();
  return PAVISTO_S_OK;
}

// The designer's table as a full-sphere block: every stored direction and,
// off the median plane, its mirror image. The table keeps each direction's
// interaural difference as a delay of the far ear, the near ear at 0; the
// design moves both ears of a direction by the same amount, so that their
// mean delay is the same for every direction, as a plane wave's arrival at
// the centre of the head is. This keeps every level and interaural time
// difference and only removes a direction-dependent common delay, which no
// low-order field could follow. The filters lag by the largest half
// difference (about 14 samples at 44.1 kHz).
PAVISTO_HRESULT TableBlock(IHrtfDesigner* designer, std::unique_ptr<float[]>& directions,
                           std::unique_ptr<float[]>& responses, std::unique_ptr<double[]>& delays,
                           PavistoHrirBlock& block, int& centreFrames) {
  using namespace pavisto::render;
  // The whole table is designed before the loop below starts reading single filters from it.
  PAVISTO_HRESULT hr = designer->DesignAll();
  if (hr != PAVISTO_S_OK) return hr;
  const int n = designer->GetFilterLength();
  const auto N = static_cast<std::size_t>(n);
  // Laid out as [stored direction][far, near][tap]. The responses built later are
  // [direction][left, right][tap], the order in which the design reads them.
  auto taps = Allocate<float>(2 * N * kStoredDirections);
  auto stored = Allocate<int>(2 * static_cast<std::size_t>(kStoredDirections));
  if (!taps || !stored) return PAVISTO_E_OUTOFMEMORY;
  int count = 0, widest = 0;
  for (int ring = 0; ring < kRings; ++ring) {
    const int step = RingStep(ring);
    for (int j = 0; j < RingSize(ring); ++j) {
      int16_t farDelay = 0, nearDelay = 0;
      const int16_t *farTaps = nullptr, *nearTaps = nullptr;
      hr = designer->GetFilter(j * step, RingElevation(ring), &farDelay, &farTaps, &nearDelay, &nearTaps);
      if (hr != PAVISTO_S_OK) return hr;
      const auto i = static_cast<std::size_t>(StoredIndex(ring, j));
      for (std::size_t k = 0; k < N; ++k) {
        // The designer's integer taps count 16384 as 1.0.
        taps[2 * N * i + k] = static_cast<float>(farTaps[k]) / 16384.0f;
        taps[2 * N * i + N + k] = static_cast<float>(nearTaps[k]) / 16384.0f;
      }
      // Negative delays are taken as 0, so the half-difference arithmetic below starts from
      // non-negative values.
      stored[2 * i] = std::max<int>(farDelay, 0);
      stored[2 * i + 1] = std::max<int>(nearDelay, 0);
      widest = std::max(widest, std::abs(stored[2 * i] - stored[2 * i + 1]));
      const int azimuth = j * step;
      // Poles and the directions at 0 and 180 degrees are their own mirror image. Adding them
      // twice would double their share of the ring's weight, since RingWeights divides a ring
      // evenly among its members. A ring stored every 5 degrees from 0 to 180 would have 37
      // entries and count 2 + 35 * 2 = 72.
      count += (step == 0 || azimuth == 0 || azimuth == 180) ? 1 : 2;
    }
  }
  const auto Q = static_cast<std::size_t>(count);
  directions = Allocate<float>(2 * Q);
  responses = Allocate<float>(2 * N * Q);
  delays = Allocate<double>(2 * Q);
  if (!directions || !responses || !delays) return PAVISTO_E_OUTOFMEMORY;
  // Half the widest difference is the smallest common shift that keeps the near ear's delay from
  // going negative in every direction.
  const double centre = 0.5 * widest;
  std::size_t q = 0;
  auto put = [&](std::size_t i, float azimuth, float elevation, bool mirrored) {
    directions[2 * q] = azimuth;
    directions[2 * q + 1] = elevation;
    // With delays of 20 and 0 and a widest difference of 28, the mean is 10 and centre is 14, so
    // the ears get 24 and 4. The difference of 20 survives and the new mean is 14, as for every
    // other direction.
    const double mean = 0.5 * (stored[2 * i] + stored[2 * i + 1]);
    for (std::size_t ear = 0; ear < 2; ++ear) {
      // Unmirrored (right side): the left ear is the far ear.
      const std::size_t side = mirrored ? 1 - ear : ear;
      // A mirrored direction swaps the ears: its left ear takes the near taps and its right ear
      // the far ones. The delay below uses the same side, so taps and delay stay paired.
      const float* from = taps.get() + 2 * N * i + side * N;
      std::copy(from, from + N, responses.get() + (2 * q + ear) * N);
      delays[2 * q + ear] = stored[2 * i + side] - mean + centre;
    }
    ++q;
  };
  for (int ring = 0; ring < kRings; ++ring) {
    const int step = RingStep(ring);
    const auto elevation = static_cast<float>(RingElevation(ring));
    for (int j = 0; j < RingSize(ring); ++j) {
      const auto i = static_cast<std::size_t>(StoredIndex(ring, j));
      const int azimuth = j * step;
      put(i, static_cast<float>(azimuth), elevation, false);
      // This test has to match the one used for counting, because the arrays were sized from that
      // count.
      if (!(step == 0 || azimuth == 0 || azimuth == 180)) put(i, static_cast<float>(-azimuth), elevation, true);
    }
  }
  // Whole frames for the reported latency; an odd widest difference rounds down here, while the
  // delays keep the half sample.
  centreFrames = widest / 2;
  block.rate = designer->GetSampleRate();
  block.count = count;
  block.length = n;
  // The block borrows these arrays, so the caller has to keep them alive until the design has
  // finished.
  block.directions = directions.get();
  block.responses = responses.get();
  return PAVISTO_S_OK;
}

}  // namespace

extern "C" {

// Length and transition stay 0, which creation later turns into values that depend on the rate and
// order. maxRe stays off.
void PavistoAmbisonicDefaults(PavistoAmbisonicSettings* settings) {
  if (settings == nullptr) return;
  *settings = PavistoAmbisonicSettings{};
  settings->order = 1;
  settings->method = PAVISTO_AMBISONIC_MAGLS;
  settings->format = PAVISTO_AMBISONIC_AMBIX;
  settings->maxBlock = 1024;
  settings->covariance = 1;
}

PAVISTO_HRESULT PavistoAmbisonicDecoderCreate(IHrtfDesigner* designer, const PavistoAmbisonicSettings* settings,
                                              PavistoAmbisonicDecoder** out) {
  // Cleared before any check, so a failed call leaves the caller with a null handle instead of a
  // stale one.
  if (out != nullptr) *out = nullptr;
  if (designer == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  // Checked here as well as in MakeDecoder, so that bad settings fail before the costly design of
  // the whole table.
  if (!Valid(Resolved(*settings, designer->GetSampleRate()))) return PAVISTO_E_INVALIDARG;
  std::unique_ptr<float[]> directions, responses;
  std::unique_ptr<double[]> delays;
  PavistoHrirBlock block{};
  int centre = 0;
  const PAVISTO_HRESULT hr = TableBlock(designer, directions, responses, delays, block, centre);
  if (hr != PAVISTO_S_OK) return hr;
  // The local arrays outlive this call, and the decoder keeps none of them, just the filters
  // computed from them.
  return MakeDecoder(block, *settings, out, delays.get(), centre);
}

PAVISTO_HRESULT PavistoAmbisonicDecoderCreateFromHrirs(const PavistoHrirBlock* block,
                                                       const PavistoAmbisonicSettings* settings,
                                                       PavistoAmbisonicDecoder** out) {
  if (out != nullptr) *out = nullptr;
  if (block == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  // Without delays or a centre shift, the latency is length / 8.
  return MakeDecoder(*block, *settings, out);
}

PAVISTO_HRESULT PavistoAmbisonicDecoderCreateFromFilters(const float* filters, int32_t rate,
                                                         const PavistoAmbisonicSettings* settings,
                                                         PavistoAmbisonicDecoder** out) {
  if (out != nullptr) *out = nullptr;
  if (filters == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  // A length of 0 is refused here although the other creators accept it: the size of the caller's
  // array follows from the length, so a default could read past its end.
  if (rate < 8000 || rate > 384000 || settings->length == 0 || !Valid(Resolved(*settings, rate))) {
    return PAVISTO_E_INVALIDARG;
  }
  // Same layout as the designed filters, all left-ear channels first. Order 1 with 128 taps means
  // 2 * 4 * 128 = 1024 values.
  const std::size_t taps = 2 * static_cast<std::size_t>(AmbisonicChannels(settings->order)) *
                           static_cast<std::size_t>(settings->length);
  for (std::size_t i = 0; i < taps; ++i) {
    if (!Finite(filters[i])) return PAVISTO_E_INVALIDARG;
  }
  PavistoHrirBlock none{};
  none.rate = rate;
  return MakeDecoder(none, *settings, out, nullptr, 0, filters);
}

void PavistoAmbisonicDecoderDestroy(PavistoAmbisonicDecoder* decoder) { delete decoder; }

// Returns the resolved settings, with the actual length and transition in place of zeros, and the
// format last set.
void PavistoAmbisonicDecoderGetSettings(const PavistoAmbisonicDecoder* decoder, PavistoAmbisonicSettings* settings) {
  if (decoder != nullptr && settings != nullptr) *settings = decoder->settings;
}

int32_t PavistoAmbisonicDecoderGetRate(const PavistoAmbisonicDecoder* decoder) {
  return decoder == nullptr ? 0 : decoder->rate;
}

int32_t PavistoAmbisonicDecoderGetLatency(const PavistoAmbisonicDecoder* decoder) {
  return decoder == nullptr ? 0 : decoder->latency;
}

// The pointer refers to the decoder's own storage and dies with it. Channels run fastest: at order
// 1, channel 2 of ear 1 starts at (1 * 4 + 2) * length.
const float* PavistoAmbisonicDecoderGetFilter(const PavistoAmbisonicDecoder* decoder, int32_t channel, int32_t ear) {
  if (decoder == nullptr || channel < 0 || channel >= decoder->channels || ear < 0 || ear > 1) return nullptr;
  const auto L = static_cast<std::size_t>(decoder->settings.length);
  return decoder->filters.get() +
         (static_cast<std::size_t>(ear) * static_cast<std::size_t>(decoder->channels) +
          static_cast<std::size_t>(channel)) *
             L;
}

PAVISTO_HRESULT PavistoAmbisonicDecoderSetFormat(PavistoAmbisonicDecoder* decoder, int32_t format) {
  if (decoder == nullptr) return PAVISTO_E_POINTER;
  if (!ValidFormat(format, decoder->settings.order)) return PAVISTO_E_INVALIDARG;
  // Takes effect with the next block. No reset is needed, as the history is kept in AmbiX whatever
  // the input format.
  decoder->settings.format = format;
  return PAVISTO_S_OK;
}

// Computes the new rotation but leaves current alone; the next non-empty block glides to it. If
// called several times between blocks, the last orientation wins.
PAVISTO_HRESULT PavistoAmbisonicDecoderSetOrientation(PavistoAmbisonicDecoder* decoder, float yaw, float pitch,
                                                      float roll) {
  if (decoder == nullptr) return PAVISTO_E_POINTER;
  if (!Finite(yaw) || !Finite(pitch) || !Finite(roll)) return PAVISTO_E_INVALIDARG;
  double r[3][3];
  pavisto::render::FieldRotation(yaw, pitch, roll, r);
  double packed[kMaxRotationSize];
  const int order = decoder->settings.order;
  pavisto::render::HarmonicRotation(order, r, packed);
  bool identity = true;
  // The running index visits the blocks in packed order, so the degrees start at 0, 1, 10, 35 and
  // so on, as RotationOffset gives.
  for (int n = 0, at = 0; n <= order; ++n) {
    for (int i = 0; i < 2 * n + 1; ++i) {
      for (int j = 0; j < 2 * n + 1; ++j, ++at) {
        decoder->target[at] = static_cast<float>(packed[at]);
        // Compared in double precision with a small tolerance, so rounding in the recursion does
        // not cost the unrotated shortcut.
        if (std::abs(packed[at] - (i == j ? 1.0 : 0.0)) > 1e-9) identity = false;
      }
    }
  }
  decoder->targetIdentity = identity;
  decoder->pending = true;
  return PAVISTO_S_OK;
}

// Works in three stages: convert and rotate the input into the lines, convolve them into both
// ears, then shift the history. The lines have room for maxBlock new frames, hence the limit on
// frames.
PAVISTO_HRESULT PavistoAmbisonicDecoderProcess(PavistoAmbisonicDecoder* decoder, const float* const* inputs,
                                               float* left, float* right, int32_t frames) {
  if (decoder == nullptr) return PAVISTO_E_POINTER;
  if (frames < 0 || frames > decoder->settings.maxBlock) return PAVISTO_E_INVALIDARG;
  // An empty block returns before the pending rotation is touched, so the glide waits for real
  // samples.
  if (frames == 0) return PAVISTO_S_OK;
  if (inputs == nullptr || left == nullptr || right == nullptr) return PAVISTO_E_INVALIDARG;
  PavistoAmbisonicDecoder& d = *decoder;
  const int order = d.settings.order;
  const auto F = static_cast<std::size_t>(frames);
  const auto L = static_cast<std::size_t>(d.settings.length);

  // Each AmbiX channel's input and scale.
  const float* source[kMaxAmbisonicChannels];
  float scale[kMaxAmbisonicChannels];
  for (int c = 0; c < d.channels; ++c) {
    int from = c;
    float g = 1.0f;
    if (d.settings.format == PAVISTO_AMBISONIC_N3D) {
      // N3D is SN3D times sqrt(2n + 1), so a first-degree channel is scaled by 1 / sqrt(3), about
      // 0.577.
      g = static_cast<float>(1.0 / std::sqrt(2.0 * DegreeOf(c) + 1.0));
    } else if (d.settings.format == PAVISTO_AMBISONIC_FUMA) {
      constexpr int fuma[4] = {0, 2, 3, 1};  // W Y Z X from W X Y Z
      from = fuma[c];
      // FuMa carries W 3 dB lower than AmbiX does.
      if (c == 0) g = static_cast<float>(std::sqrt(2.0));
    }
    // A null channel reads as silence; the zero buffer is maxBlock long, enough for any accepted
    // block.
    source[c] = inputs[from] != nullptr ? inputs[from] : d.zeros.get();
    scale[c] = g;
  }

  // The rotated field into the lines, gliding from the current rotation to
  // the target over this block when it changed.
  const bool glide = d.pending && !(d.currentIdentity && d.targetIdentity);
  for (int n = 0, at = 0; n <= order; ++n) {
    const int size = 2 * n + 1;
    const int base = n * n;
    for (int i = 0; i < size; ++i, at += size) {
      // New samples go behind the length - 1 samples of history kept from earlier blocks.
      float* line = d.lines.get() + static_cast<std::size_t>(base + i) * d.stride + (L - 1);
      // Without a rotation each line is its own input scaled. A pending change from identity to
      // identity also lands here, since glide is false then.
      if (d.currentIdentity && !glide) {
        const float* x = source[base + i];
        const float g = scale[base + i];
        for (std::size_t t = 0; t < F; ++t) line[t] = g * x[t];
        continue;
      }
      std::fill(line, line + F, 0.0f);
      for (int j = 0; j < size; ++j) {
        // Row i of the degree's block mixes only channels of the same degree. The format scale is
        // folded into the coefficient, so the inputs need no separate conversion.
        const float c = d.current[at + j] * scale[base + j];
        if (c == 0.0f) continue;
        const float* x = source[base + j];
        for (std::size_t t = 0; t < F; ++t) line[t] += c * x[t];
      }
      if (glide) {
        // The same row under the target rotation, built apart so that the two results can be
        // crossfaded sample by sample.
        float* next = d.scratch.get();
        std::fill(next, next + F, 0.0f);
        for (int j = 0; j < size; ++j) {
          const float c = d.target[at + j] * scale[base + j];
          if (c == 0.0f) continue;
          const float* x = source[base + j];
          for (std::size_t t = 0; t < F; ++t) next[t] += c * x[t];
        }
        const float step = 1.0f / static_cast<float>(frames);
        for (std::size_t t = 0; t < F; ++t) {
          // Weights run from 1 / frames up to 1: a block of 4 uses 0.25, 0.5, 0.75 and 1. The
          // block therefore ends on the target rotation and the next one continues without a step.
          line[t] += (next[t] - line[t]) * (static_cast<float>(t + 1) * step);
        }
      }
    }
  }
  // Done after the loop over all lines, because each row still needs the old rotation for its
  // glide.
  if (d.pending) {
    std::copy(d.target, d.target + kMaxRotationSize, d.current);
    d.currentIdentity = d.targetIdentity;
    d.pending = false;
  }

  // Convolution, both ears from one pass over each line.
  std::fill(left, left + F, 0.0f);
  // The inputs are not read after this point, so an output may share memory with an input.
  std::fill(right, right + F, 0.0f);
  const auto M = static_cast<std::size_t>(d.channels);
  for (std::size_t t0 = 0; t0 < F; t0 += kChunk) {
    const std::size_t run = std::min<std::size_t>(kChunk, F - t0);
    float* outL = left + t0;
    float* outR = right + t0;
    for (std::size_t c = 0; c < M; ++c) {
      const float* hl = d.filters.get() + c * L;
      const float* hr = d.filters.get() + (M + c) * L;
      // Points at the chunk's first new sample. Going back k samples, at most length - 1, stays
      // inside the line even at the start of the block.
      const float* line = d.lines.get() + c * d.stride + (L - 1) + t0;
      for (std::size_t k = 0; k < L; ++k) {
        const float a = hl[k], b = hr[k];
        const float* x = line - k;
        for (std::size_t t = 0; t < run; ++t) {
          // One tap is applied to a whole run of samples at a time, and the results of all taps
          // and channels add up in the outputs.
          outL[t] += a * x[t];
          outR[t] += b * x[t];
        }
      }
    }
  }
  for (std::size_t c = 0; c < M; ++c) {
    float* line = d.lines.get() + c * d.stride;
    // Keeps the newest length - 1 samples for the next block. With 128 taps and 64 frames, samples
    // 64..190 move to 0..126; the ranges overlap, which is why memmove is needed.
    std::memmove(line, line + F, (L - 1) * sizeof(float));
  }
  return PAVISTO_S_OK;
}

// Forgets past audio and jumps to the last orientation set, without a glide. Filters and format
// stay.
void PavistoAmbisonicDecoderReset(PavistoAmbisonicDecoder* decoder) {
  if (decoder == nullptr) return;
  std::fill(decoder->lines.get(), decoder->lines.get() + static_cast<std::size_t>(decoder->channels) * decoder->stride,
            0.0f);
  std::copy(decoder->target, decoder->target + kMaxRotationSize, decoder->current);
  decoder->currentIdentity = decoder->targetIdentity;
  decoder->pending = false;
}

PAVISTO_HRESULT PavistoAmbisonicCoefficients(int32_t order, float azimuth, float elevation, float* out) {
  if (order < 1 || order > PAVISTO_AMBISONIC_MAX_ORDER || out == nullptr || !Finite(azimuth) || !Finite(elevation)) {
    return PAVISTO_E_INVALIDARG;
  }
  double y[kMaxAmbisonicChannels];
  Coefficients(order, azimuth, elevation, y);
  for (int c = 0; c < AmbisonicChannels(order); ++c) out[c] = static_cast<float>(y[c]);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoAmbisonicEncoderCreate(int32_t order, int32_t maxSources, int32_t maxBlock, int32_t glideFrames,
                                              PavistoAmbisonicEncoder** out) {
  if (out == nullptr) return PAVISTO_E_POINTER;
  *out = nullptr;
  // Zero asks for the default glide and is replaced before the range check, which would refuse it.
  if (glideFrames == 0) glideFrames = 128;
  if (order < 1 || order > PAVISTO_AMBISONIC_MAX_ORDER || maxSources < 1 || maxSources > PAVISTO_RENDER_MAX_SOURCES ||
      maxBlock < 1 || maxBlock > PAVISTO_AMBISONIC_MAX_BLOCK || glideFrames < 1 || glideFrames > 4096) {
    return PAVISTO_E_INVALIDARG;
  }
  std::unique_ptr<PavistoAmbisonicEncoder> e(new (std::nothrow) PavistoAmbisonicEncoder{});
  if (!e) return PAVISTO_E_OUTOFMEMORY;
  e->order = order;
  e->channels = AmbisonicChannels(order);
  e->maxSources = maxSources;
  e->maxBlock = maxBlock;
  e->glide = glideFrames;
  const auto count = static_cast<std::size_t>(maxSources) * static_cast<std::size_t>(e->channels);
  e->from = Allocate<float>(count);
  e->to = Allocate<float>(count);
  e->position = Allocate<int>(static_cast<std::size_t>(maxSources));
  e->started = Allocate<bool>(static_cast<std::size_t>(maxSources));
  e->ramp = Allocate<float>(static_cast<std::size_t>(maxBlock));
  if (!e->from || !e->to || !e->position || !e->started || !e->ramp) return PAVISTO_E_OUTOFMEMORY;
  double y[kMaxAmbisonicChannels];
  // Sources never given a position are heard straight ahead at gain 1.
  Coefficients(order, 0.0, 0.0, y);
  for (int s = 0; s < maxSources; ++s) {
    for (int c = 0; c < e->channels; ++c) {
      const auto i = static_cast<std::size_t>(s * e->channels + c);
      e->from[i] = e->to[i] = static_cast<float>(y[c]);
    }
    // A position equal to the glide length means no glide is running.
    e->position[static_cast<std::size_t>(s)] = glideFrames;
  }
  *out = e.release();
  return PAVISTO_S_OK;
}

void PavistoAmbisonicEncoderDestroy(PavistoAmbisonicEncoder* encoder) { delete encoder; }

PAVISTO_HRESULT PavistoAmbisonicEncoderSetSource(PavistoAmbisonicEncoder* encoder, int32_t source, float azimuth,
                                                 float elevation, float gain) {
  if (encoder == nullptr) return PAVISTO_E_POINTER;
  if (source < 0 || source >= encoder->maxSources || !Finite(azimuth) || !Finite(elevation) || !Finite(gain)) {
    return PAVISTO_E_INVALIDARG;
  }
  double y[kMaxAmbisonicChannels];
  Coefficients(encoder->order, azimuth, elevation, y);
  const auto s = static_cast<std::size_t>(source);
  float* from = encoder->from.get() + s * static_cast<std::size_t>(encoder->channels);
  float* to = encoder->to.get() + s * static_cast<std::size_t>(encoder->channels);
  // How far the running glide has come. With a glide of 128 and a position of 32 this is 0.25, so
  // a gain moving from 0 to 1 restarts from 0.25 instead of jumping.
  const float at = static_cast<float>(encoder->position[s]) / static_cast<float>(encoder->glide);
  for (int c = 0; c < encoder->channels; ++c) {
    // The present gain has to be read before the next line overwrites the old goal.
    const float now = from[c] + (to[c] - from[c]) * at;
    to[c] = static_cast<float>(y[c]) * gain;
    // A source not yet started gets equal ends and a finished position, so its first sound comes
    // from the right place.
    from[c] = encoder->started[s] ? now : to[c];
  }
  encoder->position[s] = encoder->started[s] ? 0 : encoder->glide;
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoAmbisonicEncoderProcess(PavistoAmbisonicEncoder* encoder, const float* const* inputs,
                                               int32_t sources, float* const* outputs, int32_t frames) {
  if (encoder == nullptr) return PAVISTO_E_POINTER;
  if (frames < 0 || frames > encoder->maxBlock || sources < 0 || sources > encoder->maxSources) {
    return PAVISTO_E_INVALIDARG;
  }
  // An empty block neither starts sources nor advances glides.
  if (frames == 0) return PAVISTO_S_OK;
  if (outputs == nullptr || (sources > 0 && inputs == nullptr)) return PAVISTO_E_INVALIDARG;
  // Every output is checked before the first one is written, so a refused call leaves the buffers
  // and the source states unchanged.
  for (int c = 0; c < encoder->channels; ++c) {
    if (outputs[c] == nullptr) return PAVISTO_E_INVALIDARG;
  }
  const auto F = static_cast<std::size_t>(frames);
  // Sources are added onto cleared outputs. The inputs are read after this, so they must not
  // overlap the outputs.
  for (int c = 0; c < encoder->channels; ++c) std::fill(outputs[c], outputs[c] + F, 0.0f);
  const int glide = encoder->glide;
  // Runs over all sources, not just those passed in, so that glides keep time for absent or silent
  // ones too.
  for (int s = 0; s < encoder->maxSources; ++s) {
    const auto si = static_cast<std::size_t>(s);
    const int position = encoder->position[si];
    // Advanced before the null check below, while the ramp uses the old value saved above. Capping
    // at the glide length keeps position / glide within 0..1.
    encoder->position[si] = static_cast<int>(std::min<long>(static_cast<long>(position) + frames, glide));
    // A source plays from the first block it is passed in, null or not.
    if (s < sources) encoder->started[si] = true;
    const float* x = s < sources ? inputs[s] : nullptr;
    if (x == nullptr) continue;
    const float* from = encoder->from.get() + si * static_cast<std::size_t>(encoder->channels);
    const float* to = encoder->to.get() + si * static_cast<std::size_t>(encoder->channels);
    if (position < glide) {
      float* ramp = encoder->ramp.get();
      for (std::size_t t = 0; t < F; ++t) {
        // Holds at the goal once the glide ends within the block. With a glide of 128, a position
        // of 96 and 64 frames, the ramp runs from 97 / 128 to 1 at the 32nd frame and stays there.
        const long p = std::min<long>(position + static_cast<long>(t) + 1, glide);
        ramp[t] = static_cast<float>(p) / static_cast<float>(glide);
      }
      for (int c = 0; c < encoder->channels; ++c) {
        const float a = from[c], b = to[c] - from[c];
        float* y = outputs[c];
        for (std::size_t t = 0; t < F; ++t) y[t] += (a + b * ramp[t]) * x[t];
      }
    } else {
      for (int c = 0; c < encoder->channels; ++c) {
        const float g = to[c];
        float* y = outputs[c];
        for (std::size_t t = 0; t < F; ++t) y[t] += g * x[t];
      }
    }
  }
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT PavistoAmbisonicBusCreate(IHrtfDesigner* designer, const PavistoAmbisonicSettings* settings,
                                          int32_t maxSources, PavistoAmbisonicBus** out) {
  if (out != nullptr) *out = nullptr;
  if (designer == nullptr || settings == nullptr || out == nullptr) return PAVISTO_E_POINTER;
  PavistoAmbisonicSettings s = *settings;
  // The encoder writes AmbiX, so the decoder has to read it, whatever format the caller asked for.
  s.format = PAVISTO_AMBISONIC_AMBIX;
  if (!Valid(Resolved(s, designer->GetSampleRate())) || maxSources < 1 || maxSources > PAVISTO_RENDER_MAX_SOURCES) {
    return PAVISTO_E_INVALIDARG;
  }
  std::unique_ptr<PavistoAmbisonicBus> bus(new (std::nothrow) PavistoAmbisonicBus{});
  if (!bus) return PAVISTO_E_OUTOFMEMORY;
  bus->field = Allocate<float>(static_cast<std::size_t>(AmbisonicChannels(s.order)) *
                               static_cast<std::size_t>(s.maxBlock));
  if (!bus->field) return PAVISTO_E_OUTOFMEMORY;
  // The encoder comes first because it is cheap to make compared with the decoder's filter design.
  // Its glide of 0 selects the default of 128 frames.
  PAVISTO_HRESULT hr = PavistoAmbisonicEncoderCreate(s.order, maxSources, s.maxBlock, 0, &bus->encoder);
  if (hr == PAVISTO_S_OK) hr = PavistoAmbisonicDecoderCreate(designer, &s, &bus->decoder);
  if (hr != PAVISTO_S_OK) {
    // Frees whichever halves exist; one that was not created is still null, and deleting null does
    // nothing.
    PavistoAmbisonicBusDestroy(bus.release());
    return hr;
  }
  *out = bus.release();
  return PAVISTO_S_OK;
}

void PavistoAmbisonicBusDestroy(PavistoAmbisonicBus* bus) {
  if (bus == nullptr) return;
  PavistoAmbisonicEncoderDestroy(bus->encoder);
  PavistoAmbisonicDecoderDestroy(bus->decoder);
  delete bus;
}

PAVISTO_HRESULT PavistoAmbisonicBusSetSource(PavistoAmbisonicBus* bus, int32_t source, float azimuth, float elevation,
                                             float gain) {
  if (bus == nullptr) return PAVISTO_E_POINTER;
  return PavistoAmbisonicEncoderSetSource(bus->encoder, source, azimuth, elevation, gain);
}

// Turns the listener by rotating the finished field, so the sources' encoding gains need no
// update.
PAVISTO_HRESULT PavistoAmbisonicBusSetListener(PavistoAmbisonicBus* bus, float yaw, float pitch, float roll) {
  if (bus == nullptr) return PAVISTO_E_POINTER;
  return PavistoAmbisonicDecoderSetOrientation(bus->decoder, yaw, pitch, roll);
}

PAVISTO_HRESULT PavistoAmbisonicBusProcess(PavistoAmbisonicBus* bus, const float* const* inputs, int32_t sources,
                                           float* left, float* right, int32_t frames) {
  if (bus == nullptr) return PAVISTO_E_POINTER;
  // Tested before encoding, since a failure in the decoder would come after the sources' glides
  // had already moved on.
  if (frames > 0 && (left == nullptr || right == nullptr)) return PAVISTO_E_INVALIDARG;
  float* field[kMaxAmbisonicChannels];
  const int channels = bus->encoder->channels;
  for (int c = 0; c < channels; ++c) {
    // Channels are spaced maxBlock apart, the size the field was allocated with, and not by the
    // frames of this call.
    field[c] = bus->field.get() + static_cast<std::size_t>(c) * static_cast<std::size_t>(bus->encoder->maxBlock);
  }
  // Also rejects a bad frame count, before the decoder's history is touched.
  PAVISTO_HRESULT hr = PavistoAmbisonicEncoderProcess(bus->encoder, inputs, sources, field, frames);
  if (hr != PAVISTO_S_OK) return hr;
  return PavistoAmbisonicDecoderProcess(bus->decoder, field, left, right, frames);
}

}  // extern "C"
