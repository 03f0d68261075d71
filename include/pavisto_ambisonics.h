/*
 * pavisto_ambisonics.h - Ambisonics to binaural: decoder design from any
 * head, real-time decoding with head rotation, encoding of mono sources, and
 * a bus that sums many sources into one sound field decoded once.
 *
 * Conventions of the sound field. Channels in ACN order (channel
 * n x n + n + m holds degree n, index m), real spherical harmonics without
 * the Condon-Shortley phase. Formats:
 *  - PAVISTO_AMBISONIC_AMBIX (default): ACN order, SN3D normalisation.
 *  - PAVISTO_AMBISONIC_N3D: ACN order, N3D (order n is sqrt(2n+1) x SN3D).
 *  - PAVISTO_AMBISONIC_FUMA: first order only, channels W X Y Z, W at
 *    1/sqrt(2) of SN3D.
 * The field's own azimuth counts counter-clockwise (positive to the left),
 * as Ambisonics does; every direction passed to these functions is in the
 * library's convention (azimuth 0 ahead, positive to the listener's right,
 * positive elevation up, degrees, any finite float) and is converted here.
 *
 * Head orientation (yaw, pitch, roll, degrees, applied in that order) is as
 * for the renderer: yaw turns the head to the right (at yaw +30 a wave from
 * azimuth 0 is heard from azimuth -30), pitch raises the nose, roll lowers
 * the right ear. It rotates the field by the real spherical-harmonic
 * rotation matrix of each order (one (2n+1)-square block per order n).
 *
 * Decoder design. A decoder is a pair of FIR filters (left, right) per
 * channel, designed once at creation from a full-sphere set of head-related
 * impulse responses: either a designer's current table (its set, loaded
 * sets included, its rate, length and shaping parameters; every stored
 * direction and its mirror image, each ear's delay folded in) or a block of
 * responses the host passes. Each direction is weighted by the solid angle
 * of its ring (directions of one elevation form a ring; a ring reaches
 * halfway to its neighbours). At each frequency of a 2 x length-point grid
 * the channels' filters are the regularised least-squares fit of the
 * responses (Tikhonov, 1e-4 of the mean diagonal). Methods:
 *  - PAVISTO_AMBISONIC_MAGLS (default): least squares below the transition
 *    frequency; above it only the magnitude is fitted, with the phase of the
 *    fit at the previous frequency carried on (magnitude least squares).
 *  - PAVISTO_AMBISONIC_LS: least squares at every frequency.
 * Options: max-rE weighting of the orders above the transition (energy
 * kept), and the diffuse-field covariance constraint (on by default, MagLS
 * only): at each frequency above the transition a 2 x 2 correction makes
 * the decoder's diffuse-field level and interaural coherence those of the
 * response set. The filters start `length / 8` samples before time zero
 * (magnitude-only fits reach a little ahead of it) and are cut to `length`
 * taps with a half-Hann fade over the last eighth.
 * A designer's table keeps each direction's interaural difference as a
 * delay of the far ear alone; for the design both ears of a direction are
 * moved by the same amount, so that the mean of their delays is the same for
 * every direction (as a plane wave reaches the centre of the head at one
 * time). Levels and interaural differences stay; a direction-dependent
 * common delay that no low-order field could follow goes. The decoder's
 * output therefore lags the renderer's by length / 8 plus half the widest
 * interaural delay (about 30 samples at 44.1 kHz and 128 taps).
 * Cost of the design: about 2 Q K (2 M + S) complex multiply-adds for
 * Q directions, K = length + 1 frequencies, M = (N+1)^2 channels and S taps
 * per response, plus the designer's DesignAll; order 7, 128 taps and the
 * 2162 directions of a table take about 0.15 s on one core, table included
 * (docs/ambisonics.md).
 *
 * Real-time decoding. Process converts the input format, rotates the field
 * (when the orientation changed since the last block, the rotation matrix
 * glides linearly from the old to the new one over the block, so turning
 * the head does not click) and convolves. Cost per frame: 2 M L
 * multiply-adds of convolution (L taps), plus sum over n of (2n+1)^2
 * multiply-adds when the head is not at rest, twice that in a block whose
 * orientation changed. The output is not delayed beyond the filters' own
 * response.
 *
 * Threads and real time: the Create functions allocate and design, and
 * Destroy frees; call them off the audio thread. Every other function
 * allocates nothing, takes no lock, makes no system call and never blocks.
 * Calls on one object must be serialised by the host.
 *
 * No function throws or logs.
 */
#ifndef PAVISTO_AMBISONICS_H
#define PAVISTO_AMBISONICS_H

#include "pavisto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PAVISTO_AMBISONIC_MAX_ORDER 7
#define PAVISTO_AMBISONIC_MAX_CHANNELS 64

/* Formats. */
#define PAVISTO_AMBISONIC_AMBIX 0
#define PAVISTO_AMBISONIC_N3D 1
#define PAVISTO_AMBISONIC_FUMA 2

/* Design methods. */
#define PAVISTO_AMBISONIC_MAGLS 0
#define PAVISTO_AMBISONIC_LS 1

/* Limits of the decoder's filter length and block. */
#define PAVISTO_AMBISONIC_MIN_LENGTH 16
#define PAVISTO_AMBISONIC_MAX_LENGTH 1024
#define PAVISTO_AMBISONIC_MAX_BLOCK 65536

typedef struct PavistoAmbisonicSettings {
  int32_t order;       /* 1..PAVISTO_AMBISONIC_MAX_ORDER */
  int32_t method;      /* PAVISTO_AMBISONIC_MAGLS or PAVISTO_AMBISONIC_LS */
  int32_t format;      /* PAVISTO_AMBISONIC_AMBIX, _N3D or _FUMA (order 1 only) */
  int32_t length;      /* decoder taps, MIN_LENGTH..MAX_LENGTH; 0: 128 x rate / 44100 */
  int32_t maxBlock;    /* 1..PAVISTO_AMBISONIC_MAX_BLOCK frames per Process call */
  int32_t covariance;  /* non-zero: the diffuse-field covariance constraint */
  int32_t maxRe;       /* non-zero: max-rE weights above the transition */
  float transition;    /* MagLS transition in Hz, 0 or 200..20000; 0: 624 Hz x order,
                          at most 8 kHz */
} PavistoAmbisonicSettings;

/* Fills the settings with the defaults: order 1, MagLS, AmbiX, default
 * length and transition, 1024 frames, covariance constraint on, no max-rE. */
void PavistoAmbisonicDefaults(PavistoAmbisonicSettings* settings);

/* A host's own set of head-related impulse responses. directions holds
 * count (azimuth, elevation) pairs in the library's convention; responses
 * holds count x 2 x length samples: direction i's left ear at
 * 2 x length x i, its right ear after. The set must cover the sphere in
 * rings of equal elevation for the solid-angle weights to hold. */
typedef struct PavistoHrirBlock {
  int32_t rate;    /* 8000..384000 Hz */
  int32_t count;   /* directions, 2..100000 */
  int32_t length;  /* samples per response, 1..4096 */
  const float* directions;
  const float* responses;
} PavistoHrirBlock;

typedef struct PavistoAmbisonicDecoder PavistoAmbisonicDecoder;

/* Designs a decoder from the designer's current table (DesignAll runs; the
 * designer's callbacks run; its settings are not changed) at its rate.
 * *out is set to null first. E_POINTER: a null argument. E_INVALIDARG: a
 * setting out of range. E_OUTOFMEMORY: an allocation failed. A failure of
 * the designer is passed back. Nothing is left allocated on failure. */
PAVISTO_HRESULT PavistoAmbisonicDecoderCreate(IHrtfDesigner* designer,
                                              const PavistoAmbisonicSettings* settings,
                                              PavistoAmbisonicDecoder** out);

/* The same from a block of responses, at the block's rate. E_INVALIDARG also
 * for a block out of range, a non-finite value in it, or fewer directions
 * than channels. */
PAVISTO_HRESULT PavistoAmbisonicDecoderCreateFromHrirs(const PavistoHrirBlock* block,
                                                       const PavistoAmbisonicSettings* settings,
                                                       PavistoAmbisonicDecoder** out);

/* A decoder that runs filters designed earlier (by another decoder's
 * GetFilter, or read back from export-decoder's file): filters holds
 * 2 x (order + 1)^2 x settings.length taps, the left ear's AmbiX channels
 * first. Only order, format, length (no default here) and maxBlock of the
 * settings are used; the latency is reported as 0. E_INVALIDARG also for a
 * rate out of 8000..384000 or a non-finite tap. */
PAVISTO_HRESULT PavistoAmbisonicDecoderCreateFromFilters(const float* filters, int32_t rate,
                                                         const PavistoAmbisonicSettings* settings,
                                                         PavistoAmbisonicDecoder** out);

/* Frees the decoder; null is ignored. */
void PavistoAmbisonicDecoderDestroy(PavistoAmbisonicDecoder* decoder);

/* The settings the decoder was designed with, defaults resolved, and its
 * rate. */
void PavistoAmbisonicDecoderGetSettings(const PavistoAmbisonicDecoder* decoder,
                                        PavistoAmbisonicSettings* settings);
int32_t PavistoAmbisonicDecoderGetRate(const PavistoAmbisonicDecoder* decoder);

/* Whole frames by which the output lags a response set that starts at time
 * zero: length / 8 for a block of responses, plus half the widest
 * interaural delay (rounded down) for a designer's table. */
int32_t PavistoAmbisonicDecoderGetLatency(const PavistoAmbisonicDecoder* decoder);

/* The designed filter (settings.length taps) from AmbiX channel `channel`
 * (ACN, SN3D, not rotated) to ear 0 (left) or 1 (right); null when out of
 * range. */
const float* PavistoAmbisonicDecoderGetFilter(const PavistoAmbisonicDecoder* decoder,
                                              int32_t channel, int32_t ear);

/* Switches the input format between the block sizes; FuMa only at order 1.
 * E_INVALIDARG for an unknown format, nothing changed. */
PAVISTO_HRESULT PavistoAmbisonicDecoderSetFormat(PavistoAmbisonicDecoder* decoder, int32_t format);

/* Head orientation in degrees, 0, 0, 0 on a new decoder; takes effect in the
 * next Process call, gliding over its block. E_INVALIDARG for a non-finite
 * value, nothing changed. */
PAVISTO_HRESULT PavistoAmbisonicDecoderSetOrientation(PavistoAmbisonicDecoder* decoder, float yaw,
                                                      float pitch, float roll);

/* Decodes frames (0..maxBlock) of (order + 1)^2 channels (inputs[c], frames
 * samples each, in the decoder's format; a null channel is silence) into
 * left and right, which are overwritten and must not overlap an input.
 * E_INVALIDARG for frames out of range or a null output or inputs (with
 * frames > 0), nothing decoded and no state changed. */
PAVISTO_HRESULT PavistoAmbisonicDecoderProcess(PavistoAmbisonicDecoder* decoder,
                                               const float* const* inputs, float* left,
                                               float* right, int32_t frames);

/* Clears the signal history; the orientation jumps to its target. */
void PavistoAmbisonicDecoderReset(PavistoAmbisonicDecoder* decoder);

/* The (order + 1)^2 AmbiX coefficients of a plane wave from the direction
 * (library convention, degrees). E_INVALIDARG for an order out of range, a
 * null out or a non-finite angle. */
PAVISTO_HRESULT PavistoAmbisonicCoefficients(int32_t order, float azimuth, float elevation,
                                             float* out);

/* Encoder: mono sources, each with a direction and a gain, into an AmbiX
 * field of the given order. A changed direction or gain glides linearly over
 * glideFrames, so moving sources do not click. Cost per frame and source:
 * (order + 1)^2 multiply-adds, twice that while gliding. */
typedef struct PavistoAmbisonicEncoder PavistoAmbisonicEncoder;

/* E_POINTER: out null. E_INVALIDARG: order 1..7, maxSources
 * 1..PAVISTO_RENDER_MAX_SOURCES (1024), maxBlock 1..PAVISTO_AMBISONIC_MAX_BLOCK,
 * glideFrames 1..4096 (0: 128). E_OUTOFMEMORY. */
PAVISTO_HRESULT PavistoAmbisonicEncoderCreate(int32_t order, int32_t maxSources, int32_t maxBlock,
                                              int32_t glideFrames, PavistoAmbisonicEncoder** out);
void PavistoAmbisonicEncoderDestroy(PavistoAmbisonicEncoder* encoder);

/* A new source is at azimuth 0, elevation 0, gain 1; a direction set before
 * the source is first among the `sources` of a Process call applies without
 * a glide. E_INVALIDARG
 * for a source out of range or a non-finite value, nothing changed. */
PAVISTO_HRESULT PavistoAmbisonicEncoderSetSource(PavistoAmbisonicEncoder* encoder, int32_t source,
                                                 float azimuth, float elevation, float gain);

/* Encodes frames (0..maxBlock) of `sources` (0..maxSources) mono inputs
 * (null: silence) into outputs[0..(order+1)^2-1], which are overwritten.
 * E_INVALIDARG as for the decoder, nothing changed. */
PAVISTO_HRESULT PavistoAmbisonicEncoderProcess(PavistoAmbisonicEncoder* encoder,
                                               const float* const* inputs, int32_t sources,
                                               float* const* outputs, int32_t frames);

/* Bus: sources encoded into one field and decoded once, so that many
 * sources cost one decoder. The listener's orientation rotates the field.
 * Cost per frame: the encoder's per source plus one decoder's. */
typedef struct PavistoAmbisonicBus PavistoAmbisonicBus;

/* Designs the decoder from the designer as PavistoAmbisonicDecoderCreate
 * does (format forced to AmbiX) and makes an encoder for maxSources sources
 * with the default glide. Results as for the two. */
PAVISTO_HRESULT PavistoAmbisonicBusCreate(IHrtfDesigner* designer,
                                          const PavistoAmbisonicSettings* settings,
                                          int32_t maxSources, PavistoAmbisonicBus** out);
void PavistoAmbisonicBusDestroy(PavistoAmbisonicBus* bus);
PAVISTO_HRESULT PavistoAmbisonicBusSetSource(PavistoAmbisonicBus* bus, int32_t source,
                                             float azimuth, float elevation, float gain);
PAVISTO_HRESULT PavistoAmbisonicBusSetListener(PavistoAmbisonicBus* bus, float yaw, float pitch,
                                               float roll);
/* Renders like PavistoRendererProcess: left and right overwritten. */
PAVISTO_HRESULT PavistoAmbisonicBusProcess(PavistoAmbisonicBus* bus, const float* const* inputs,
                                           int32_t sources, float* left, float* right,
                                           int32_t frames);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAVISTO_AMBISONICS_H */
