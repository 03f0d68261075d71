/*
 * pavisto_render.h - streaming binaural renderer on top of an IHrtfDesigner.
 *
 * A renderer mixes any number of mono sources, each with its own direction
 * and gain, into one stereo (left, right) signal for a listener who may turn
 * his head. It is built for one table of one designer (HRIR set, rate,
 * filter length), which it designs and copies at creation; afterwards it
 * never calls the designer again, so the designer may be reconfigured or
 * released while the renderer plays.
 *
 * Directions: azimuth 0 ahead, positive azimuths to the listener's right,
 * 180 behind; positive elevation up; degrees, any finite float. The pair is
 * read as spherical angles: azimuths wrap, and an elevation past +-90
 * continues over the pole (elevation 100 at azimuth 0 is elevation 80 at
 * azimuth 180).
 *
 * Listener orientation (yaw, pitch, roll, degrees, applied in that order):
 * yaw turns the head to the right (a listener at yaw +30 hears a source at
 * azimuth 0 as a source at azimuth -30), pitch raises the nose, roll lowers
 * the right ear.
 *
 * Two modes of turning a direction into a filter pair:
 *  - PAVISTO_RENDER_INTERPOLATED (default): the taps of each ear are a
 *    bilinear blend (in elevation between the two neighbouring rings, in
 *    azimuth within each ring) of the up to four surrounding grid
 *    directions, and each ear's delay is the same blend of their delays, in
 *    fractions of a sample. The designed filters are minimum phase, so their
 *    energy is aligned at the start and a time-domain blend neither smears
 *    nor cancels; the interaural time difference lives in the delays, which
 *    a fractional delay line (4-point Lagrange) applies.
 *  - PAVISTO_RENDER_NEAREST: the filter pair of the nearest grid direction.
 * In both modes the pair is re-evaluated once per update period (about
 * 2.9 ms); a changed pair is crossfaded in over the fade length, while the
 * delays and the gain glide linearly over the update period, so that no
 * change clicks. A direction or gain set between two Process calls takes
 * effect at the next update boundary.
 *
 * Latency: the output lags the direct convolution with the designed filters
 * and delays by PAVISTO_RENDER_LATENCY frames (one sample, the look-ahead of
 * the fractional delay line).
 *
 * Threads and real time: PavistoRendererCreate and PavistoRendererDestroy
 * allocate and free, and Create designs a whole table; call them off the
 * audio thread. All other functions allocate nothing, take no lock, make no
 * system call and never block; they may run on the audio thread. Calls on
 * one renderer must be serialised by the host. To change the set, rate,
 * length, shaping parameters or limits, create a new renderer off the audio
 * thread, hand its pointer to the audio thread (for example through an
 * atomic exchange) and destroy the old one off the audio thread after it is
 * no longer used. The new renderer starts with empty delay lines; for a
 * seamless change, feed both the same inputs for one block and crossfade
 * their outputs.
 *
 * Worst-case cost of Process per frame and source: 2n multiply-adds of
 * convolution (n taps per ear), 2n more on frames inside a crossfade, 8 for
 * the two fractional delays and 1 for the gain; per update period and source
 * a few trigonometric functions and 8n multiply-adds for the blend. A source
 * whose input has been silent (null) for longer than its filters ring costs
 * only the update. Nothing depends on the grid's size. Subnormal numbers
 * cost no more than others: Process flushes them to zero (flush-to-zero and
 * denormals-are-zero on x86, FZ on AArch64) for its own work and restores
 * the caller's floating-point mode before it returns.
 *
 * No function throws or logs.
 */
#ifndef PAVISTO_RENDER_H
#define PAVISTO_RENDER_H

#include "pavisto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PavistoRenderer PavistoRenderer;

/* Modes, see above. */
#define PAVISTO_RENDER_INTERPOLATED 0
#define PAVISTO_RENDER_NEAREST 1

/* Frames by which the output lags the direct convolution. */
#define PAVISTO_RENDER_LATENCY 1

/* Largest accepted maxSources and maxBlock. */
#define PAVISTO_RENDER_MAX_SOURCES 1024
#define PAVISTO_RENDER_MAX_BLOCK 65536

typedef struct PavistoRenderSettings {
  int32_t rate;         /* 11025, 22050 or 44100 Hz: the table and the output rate */
  int32_t alternateSet; /* 0: HRIR set 0, non-zero: set 1 */
  int32_t filterLength; /* 25..100 taps */
  int32_t maxSources;   /* 1..PAVISTO_RENDER_MAX_SOURCES */
  int32_t maxBlock;     /* 1..PAVISTO_RENDER_MAX_BLOCK frames per Process call */
  int32_t mode;         /* PAVISTO_RENDER_INTERPOLATED or PAVISTO_RENDER_NEAREST */
  int32_t updateFrames; /* update period, 1..4096 frames; 0: rate x 128 / 44100 */
  int32_t fadeFrames;   /* crossfade, 1..updateFrames; 0: an eighth of the
                           update period interpolated (neighbouring blends
                           differ little), all of it nearest */
} PavistoRenderSettings;

/* Fills the settings with the defaults: 44100 Hz, set 0, 64 taps, 16
 * sources, 1024 frames, interpolated, default update and fade. */
void PavistoRenderDefaults(PavistoRenderSettings* settings);

/* Creates a renderer for the designer's table of the given set, rate and
 * length. When the designer's filter length differs, it is set (which
 * discards the designer's earlier designs and tap pointers); the designer's
 * set and rate are restored afterwards. The whole table is designed with
 * DesignAll (the designer's callbacks run) and copied. *out is set to null
 * first. E_POINTER: designer, settings or out null. E_INVALIDARG: a setting
 * out of range. E_OUTOFMEMORY: an allocation failed. Any other failure of
 * the designer, or the non-zero result of its progress callback, is passed
 * back unchanged. Nothing is left allocated on failure. */
PAVISTO_HRESULT PavistoRendererCreate(IHrtfDesigner* designer, const PavistoRenderSettings* settings,
                                      PavistoRenderer** out);

/* Frees the renderer; null is ignored. */
void PavistoRendererDestroy(PavistoRenderer* renderer);

/* The largest gain magnitude a source takes (+120 dB): the glide between any
 * two gains then stays finite. */
#define PAVISTO_RENDER_MAX_GAIN 1.0e6f

/* Direction (degrees) and linear gain of source 0..maxSources-1. A new
 * source is at azimuth 0, elevation 0, gain 1. E_INVALIDARG for a source out
 * of range, a non-finite value or a gain beyond +-PAVISTO_RENDER_MAX_GAIN,
 * nothing changed. */
PAVISTO_HRESULT PavistoRendererSetSource(PavistoRenderer* renderer, int32_t source, float azimuth,
                                         float elevation, float gain);

/* Listener orientation in degrees; 0, 0, 0 on a new renderer. E_INVALIDARG
 * for a non-finite value, nothing changed. */
PAVISTO_HRESULT PavistoRendererSetListener(PavistoRenderer* renderer, float yaw, float pitch,
                                           float roll);

/* Switches the mode; applies from the next update boundary. E_INVALIDARG for
 * an unknown mode. */
PAVISTO_HRESULT PavistoRendererSetMode(PavistoRenderer* renderer, int32_t mode);

/* Renders frames (0..maxBlock) into left and right, which are overwritten.
 * inputs holds `sources` (0..maxSources) pointers to frames mono samples
 * each; a null pointer, and every source from `sources` on, is silence (its
 * filter tails still ring out). The output arrays must not overlap any
 * input. E_INVALIDARG for frames or sources out of range or a null output
 * (with frames > 0), nothing rendered and no state changed. */
PAVISTO_HRESULT PavistoRendererProcess(PavistoRenderer* renderer, const float* const* inputs,
                                       int32_t sources, float* left, float* right, int32_t frames);

/* Clears all signal history (delay lines, filter tails, running fades) and
 * lets every source jump to its current direction and gain without a glide.
 * Directions, gains, listener and mode stay. */
void PavistoRendererReset(PavistoRenderer* renderer);

/* The settings the renderer runs with, defaults resolved. */
void PavistoRendererGetSettings(const PavistoRenderer* renderer, PavistoRenderSettings* settings);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAVISTO_RENDER_H */
