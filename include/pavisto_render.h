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
 *  - PAVISTO_RENDER_INTERPOLATED (default): at creation every designed
 *    filter is replaced by the minimum-phase filter of its magnitude, and
 *    the part of its ear's delay that its taps carried (the designer builds
 *    the fraction of the interaural delay into the taps) is added to the
 *    ear's delay. The taps of each ear are then a bilinear blend (in
 *    elevation between the two neighbouring rings, in azimuth within each
 *    ring) of those filters of the up to four surrounding grid directions,
 *    and each ear's delay, fraction included, the same blend of theirs,
 *    applied by the delay line through an 8-tap Kaiser-windowed sinc
 *    (shape 3, its taps interpolated between 1024 tabulated fractions).
 *    Minimum-phase filters of neighbouring directions have nearly the same
 *    phase, so the blend keeps the spectrum: each ear's 1/3-octave band
 *    levels to 16 kHz stay within 0.5 dB of the dB-linear interpolation of
 *    the neighbours' designed pairs, the interaural delay within 1.5 us of
 *    the linear interpolation of theirs. On a grid direction the output has
 *    the designed pair's magnitudes and delays, not its taps.
 *  - PAVISTO_RENDER_NEAREST: the designed pair and delays of the nearest
 *    grid direction, tap for tap (delay glides through a 4-point Lagrange
 *    interpolator).
 * In both modes the pair is re-evaluated once per update period (about
 * 2.9 ms); a changed pair is crossfaded in over the fade length, while the
 * delays and the gain glide linearly over the update period, so that no
 * change clicks. A direction or gain set between two Process calls takes
 * effect at the next update boundary. Each ear's delay acts on its filtered
 * signal: while a delay glides by s samples per frame, the ear's filter is
 * heard scaled in frequency by 1 - s, as the input is (0.3 % for a source
 * moved a fraction of a degree per block).
 *
 * Rates: at the designer's own rates (11025, 22050, 44100 Hz) the renderer
 * uses its table at that rate. At 48, 88.2, 96, 176.4 and 192 kHz it designs
 * the 44.1 kHz table and carries it over once, at creation: each split
 * filter's magnitude is read off at the new rate's bins to 22.05 kHz, rolled
 * off by 60 dB over its last tenth and held there above (what was measured,
 * band-limited), and rebuilt as a minimum-phase filter of filterLength x
 * rate / 44100 taps (rounded up: the same span in time); each delay is
 * scaled by rate / 44100 with its fraction kept, so the interaural time
 * difference is the same in microseconds (no cap of the designer's integer
 * delay applies beyond its 44.1 kHz table's). Both modes then use these
 * filters and the windowed sinc. Nothing of the audio is resampled; the
 * output above 22.05 kHz is at least 60 dB down. Per-frame cost grows with
 * the taps: n in the cost figures below is the output rate's.
 *
 * Latency: the output lags the direct convolution with the designed filters
 * and delays by PAVISTO_RENDER_LATENCY frames (three samples, the look-ahead
 * of the windowed sinc).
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
 * convolution (n taps per ear), 2n more on frames inside a crossfade, 16 for
 * the two fractional delays (32 while a delay glides: two 8-tap filters per
 * run of 16 frames whose taps move linearly, or for a glide faster than
 * 1/256 sample per frame each frame's own taps) and 1 for the gain; per update period and source
 * a few trigonometric functions and 8n multiply-adds for the blend. A source
 * whose input has been silent (null) for longer than its filters ring costs
 * only the update. Nothing depends on the grid's size. Subnormal numbers
 * cost no more than others: Process flushes them to zero (flush-to-zero and
 * denormals-are-zero on x86, FZ on AArch64) for its own work and restores
 * the caller's floating-point mode before it returns.
 *
 * Memory of the tables, per renderer: the designed filters and their
 * minimum-phase split, 2 x 2222 x n floats (1.1 MB at 64 taps), 2 x 2222
 * delays (17 KB) and the sinc's 1025 x 8 taps (32 KB); then per source
 * about 5 n + 7 x update period + 2.5 x delay reach floats, the delay reach
 * being the table's longest delay plus n and the head's diameter of travel
 * (plus maxDistance / 343 m/s with Doppler) in samples. Creation designs the
 * table and splits it: four 256-point transforms per direction (both ears
 * at once) and a log, an exp, a sine and a cosine per bin and ear, about
 * 25 ms on one core of a current x86-64 machine.
 *
 * Distance: each source also has a distance from the centre of the head in
 * metres, at first the distance the set was measured at
 * (`measurementDistance`, 1.4 m for the built-in sets), where nothing of the
 * following applies and the output is what it was without distance. At any
 * other distance, evaluated at each update period like the direction:
 *  - gain: the distance model's gain at the distance over its gain at the
 *    measurement distance (the set's level is that of a source there), so
 *    that with the default inverse model (reference 1 m, rolloff 1, clamped
 *    to reference..maxDistance) a source at 2 m is 6.02 dB below one at 1 m;
 *  - near field (a rigid sphere of `headRadius`): per ear, a first-order
 *    shelf fitted to the ratio of the sphere's response at the distance to
 *    its response at the measurement distance, for the angle between the
 *    source and that ear seen from the centre; designed for a table of ear
 *    angles and distances at creation (about 40 ms, once per process and
 *    head) and blended per
 *    update. Closer than PAVISTO_RENDER_MIN_DISTANCE the source is treated
 *    as at that distance;
 *  - parallax: each ear's filters and delay are those of the set's direction
 *    at which the line from that ear through the source meets the
 *    measurement sphere, the delay corrected by the difference of the two
 *    paths (speed of sound 343 m/s);
 *  - air absorption (off by default, PavistoRendererSetAirAbsorption): two
 *    one-pole low-passes per source that lose what the standard atmospheric
 *    formula gives for the distance where it takes 6 dB;
 *  - Doppler (`doppler` set at creation, off by default): the propagation
 *    delay distance / 343 m/s is added to both ears' delays; as they glide,
 *    a moving source changes pitch.
 * Cost per frame and source at a distance other than the measurement
 * distance: 6 multiply-adds for the two shelves, 4 more with air
 * absorption; per update period two ray-sphere intersections, a second
 * grid look-up and blend (the ears' directions differ) and a table look-up.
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
#define PAVISTO_RENDER_LATENCY 3

/* Distance models; each clamps the distance to reference..maxDistance:
 * NONE 1; INVERSE ref / (ref + rolloff (d - ref)); LINEAR
 * max(0, 1 - rolloff (d - ref) / (maxDistance - ref)); EXPONENTIAL
 * (d / ref)^-rolloff. */
#define PAVISTO_DISTANCE_NONE 0
#define PAVISTO_DISTANCE_INVERSE 1
#define PAVISTO_DISTANCE_LINEAR 2
#define PAVISTO_DISTANCE_EXPONENTIAL 3

/* Metres: the nearest distance modelled (closer is taken as this), and the
 * accepted ranges of the distance settings. */
#define PAVISTO_RENDER_MIN_DISTANCE 0.15f
#define PAVISTO_RENDER_DEFAULT_HEAD_RADIUS 0.0875f
#define PAVISTO_RENDER_MIN_HEAD_RADIUS 0.05f
#define PAVISTO_RENDER_MAX_HEAD_RADIUS 0.12f
#define PAVISTO_RENDER_DEFAULT_MEASUREMENT_DISTANCE 1.4f
#define PAVISTO_RENDER_DEFAULT_MAX_DISTANCE 100.0f
#define PAVISTO_RENDER_MAX_MAX_DISTANCE 1000.0f

/* Largest accepted maxSources and maxBlock. */
#define PAVISTO_RENDER_MAX_SOURCES 1024
#define PAVISTO_RENDER_MAX_BLOCK 65536

typedef struct PavistoRenderSettings {
  int32_t rate;         /* output rate: 11025, 22050 or 44100 Hz (the designer's
                           table at that rate), or 48000, 88200, 96000, 176400
                           or 192000 Hz (its 44.1 kHz table carried to that
                           rate at creation, see above) */
  int32_t alternateSet; /* 0: HRIR set 0, non-zero: set 1 */
  int32_t filterLength; /* 25..100 taps of the designer's table; above 44.1 kHz
                           the renderer's filters have filterLength x rate /
                           44100 taps, rounded up */
  int32_t maxSources;   /* 1..PAVISTO_RENDER_MAX_SOURCES */
  int32_t maxBlock;     /* 1..PAVISTO_RENDER_MAX_BLOCK frames per Process call */
  int32_t mode;         /* PAVISTO_RENDER_INTERPOLATED or PAVISTO_RENDER_NEAREST */
  int32_t updateFrames; /* update period, 1..4096 frames; 0: rate x 128 / 44100 */
  int32_t fadeFrames;   /* crossfade, 1..updateFrames; 0: an eighth of the
                           update period interpolated (neighbouring blends
                           differ little), all of it nearest */
  /* Distance (see above); a zero field takes its default, so that a host
   * that fills only the fields before these gets the defaults. */
  float headRadius;          /* sphere radius, MIN..MAX_HEAD_RADIUS m; 0: 0.0875 */
  float measurementDistance; /* distance of the set's measurements, 0.5..10 m; 0: 1.4 */
  float maxDistance;         /* farthest distance accepted, measurementDistance..
                                PAVISTO_RENDER_MAX_MAX_DISTANCE m; 0: 100 */
  int32_t doppler;           /* non-zero: propagation delay and Doppler shift; it
                                adds maxDistance / 343 m/s of delay line (2.5 x
                                as many floats) per source */
} PavistoRenderSettings;

/* Fills the settings with the defaults: 44100 Hz, set 0, 64 taps, 16
 * sources, 1024 frames, interpolated, default update and fade, head radius
 * 0.0875 m, measurement distance 1.4 m, maximum distance 100 m, no
 * Doppler. */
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

/* PavistoRendererCreate without the interpolated table's split (about 25 ms
 * of a core at 44.1 kHz), for a host that creates renderers on a thread that
 * must not stall that long (a web page's audio worklet): the renderer is
 * made, allocated and set up, but PavistoRendererProcess refuses with
 * PAVISTO_E_UNEXPECTED, rendering nothing, until PavistoRendererPrepare has
 * returned 0. Results as PavistoRendererCreate. */
PAVISTO_HRESULT PavistoRendererCreateUnprepared(IHrtfDesigner* designer, const PavistoRenderSettings* settings,
                                                PavistoRenderer** out);

/* Splits up to `directions` (1 or more) further stored directions of the
 * table (1111 in all; each about 25 us of a core at 44.1 kHz, four 256-point
 * transforms) and returns how many are left: 0 once the renderer is ready,
 * at once for one made by PavistoRendererCreate. Allocates nothing, takes
 * no lock, never blocks. Negative: PAVISTO_E_POINTER for a null renderer,
 * PAVISTO_E_INVALIDARG for directions below 1, nothing changed. */
int32_t PavistoRendererPrepare(PavistoRenderer* renderer, int32_t directions);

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

/* Distance of source 0..maxSources-1 from the centre of the head in metres;
 * a new source is at the measurement distance. E_INVALIDARG for a source
 * out of range or a distance that is not finite, not above 0 or above
 * maxDistance, nothing changed. */
PAVISTO_HRESULT PavistoRendererSetSourceDistance(PavistoRenderer* renderer, int32_t source,
                                                 float distance);

/* The distance model (PAVISTO_DISTANCE_*), its reference distance (above 0,
 * at most maxDistance) and rolloff factor (0..100); PAVISTO_DISTANCE_INVERSE,
 * 1 m and 1 on a new renderer. E_INVALIDARG for anything out of range,
 * nothing changed. */
PAVISTO_HRESULT PavistoRendererSetDistanceModel(PavistoRenderer* renderer, int32_t model,
                                                float referenceDistance, float rolloff);

/* Air absorption on (non-zero) or off, for air at temperature -20..50
 * degrees C and relative humidity 0..100 %; off, 20 and 50 on a new
 * renderer. E_INVALIDARG for a value out of range, nothing changed. */
PAVISTO_HRESULT PavistoRendererSetAirAbsorption(PavistoRenderer* renderer, int32_t enabled,
                                                float temperature, float humidity);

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
 * lets every source jump to its current direction, gain and distance
 * without a glide. Directions, gains, distances, listener, mode, distance
 * model and air stay. */
void PavistoRendererReset(PavistoRenderer* renderer);

/* The settings the renderer runs with, defaults resolved. */
void PavistoRendererGetSettings(const PavistoRenderer* renderer, PavistoRenderSettings* settings);

/* How many frames the output runs on after the last input frame before it
 * is silent: the table's longest interaural delay plus the filter length
 * (carried to the output rate) plus the delay line's reach, not counting
 * the latency. A host that
 * renders a whole sound renders this much silence after it (on top of
 * PAVISTO_RENDER_LATENCY) so that no tail is cut. 0 for NULL. */
int32_t PavistoRendererGetTail(const PavistoRenderer* renderer);

/* ---- Room ----------------------------------------------------------------
 *
 * A shoebox room around the listener, on top of a renderer. Coordinates in
 * metres, the room from (0, 0, 0) to (length, width, height): x along the
 * length, y along the width, z up from the floor. A listener at yaw 0 faces
 * +x with +y to the right (the renderer's convention: azimuth 90 is +y).
 * The six surfaces are numbered 0: x = 0 (behind at yaw 0), 1: x = length
 * (ahead), 2: y = 0 (left), 3: y = width (right), 4: the floor, 5: the
 * ceiling.
 *
 * What a source sends to the ears:
 *  - dry: the direct sound, exactly as the renderer renders a source at its
 *    direction and distance from the listener (distance law, near field,
 *    air absorption when on: on by default in a room, at 20 C and 50 %);
 *  - early: every image source up to the reflection order (0..
 *    PAVISTO_ROOM_MAX_ORDER, 2 by default; 6, 24 and 62 images at orders 1,
 *    2 and 3), each one more source of the renderer: the head's filters from
 *    the image's own direction, its distance through the same distance law
 *    and air absorption, the propagation delay of its path, and the product
 *    of the pressure reflection factors sqrt(1 - absorption) of the surfaces
 *    it met (per octave band where bands are given: two first-order shelves
 *    on its input carry the low and high bands' ratio to the middle ones).
 *    The renderer glides every delay and crossfades every filter pair, so a
 *    moving source or listener moves its reflections without a click, their
 *    delays gliding like a Doppler shift;
 *  - late: a shared feedback delay network of 16 lines (a Hadamard matrix,
 *    per line a gain and a graphic equaliser of seven second-order sections
 *    that give it, per octave band 125 Hz .. 8 kHz, the decay of the
 *    reverberation time: Eyring's from the geometry, the absorption and the
 *    air, the 8 kHz band with the 4 kHz absorption, or the time the host
 *    sets). Each source feeds it at the
 *    arrival of its nearest image of the order above the last one rendered,
 *    less the shortest line, at the diffuse-field level of that moment (the
 *    image sources' energy density 4 pi c / V, decaying with the
 *    reverberation time), so that it joins the early part where the image
 *    sources stop, neither leaving a gap nor doubling them. Two orthogonal
 *    outputs become mid and side, each through a linear-phase filter made at
 *    creation from the HRTF set: the ears' diffuse-field power spectrum, and
 *    the diffuse-field interaural coherence of that set (the mean of
 *    Re(HL conj(HR)) over the sphere, solid-angle weighted, over the mean
 *    power), so that the two ears' late parts have the head's coherence.
 * Every source gets a propagation delay: distance / 343 m/s for the direct
 * sound too, so the direct sound glides (Doppler) as the renderer's Doppler
 * option does.
 *
 * Cost per frame (n taps per ear at the output rate): per source, (1 +
 * images) renderer sources (each 2n multiply-adds of convolution, 16 for
 * the fractional delays, 6 for the near field, 4 for air absorption), plus
 * 10 per image for banded absorption; shared, the late part: 16 lines x 36
 * (gain, seven second-order sections), 64 additions of the Hadamard matrix and 2 x 255
 * multiply-adds of the mid and side filters (at 44.1 kHz). Measured
 * (bench/bench_room.cpp, one core of an AMD EPYC, 64 taps): a source costs
 * about 5.6, 22 and 60 anechoic renderer sources at orders 1, 2 and 3, the
 * late part about 5 to 8, once for all sources.
 *
 * Threads and real time as for the renderer: Create and Destroy allocate,
 * everything else allocates nothing, takes no lock and never blocks.
 * Setting the shape re-lays the network's lines, keeping what rings in
 * them.
 */
typedef struct PavistoRoom PavistoRoom;

#define PAVISTO_ROOM_MAX_ORDER 3
#define PAVISTO_ROOM_SURFACES 6
/* Octave bands of banded absorption: 125, 250, 500, 1000, 2000, 4000 Hz. */
#define PAVISTO_ROOM_BANDS 6
#define PAVISTO_ROOM_DEFAULT_MAX_DIMENSION 20.0f
#define PAVISTO_ROOM_MAX_DIMENSION 100.0f
/* The shortest edge accepted, metres. */
#define PAVISTO_ROOM_MIN_DIMENSION 0.5f

typedef struct PavistoRoomSettings {
  PavistoRenderSettings render; /* the renderer's; maxSources is the room's sources
                                   (each times 1 + its images must stay within
                                   PAVISTO_RENDER_MAX_SOURCES), doppler is
                                   ignored (always on) */
  int32_t maxOrder;             /* highest reflection order it takes, 0..MAX_ORDER */
  float maxDimension;           /* longest edge it takes, MIN..MAX_DIMENSION m */
} PavistoRoomSettings;

/* The renderer's defaults with 4 sources, maximum order 2 and edges up to
 * 20 m. */
void PavistoRoomDefaults(PavistoRoomSettings* settings);

/* Creates a room of 6 x 4 x 3 m, absorption 0.2 everywhere, order
 * min(2, maxOrder), the listener at the middle of the floor plan at 1.2 m,
 * every source 2 m ahead of it, dry, early and late levels 1. Results as
 * PavistoRendererCreate; E_INVALIDARG for a room setting out of range. */
PAVISTO_HRESULT PavistoRoomCreate(IHrtfDesigner* designer, const PavistoRoomSettings* settings,
                                  PavistoRoom** out);
void PavistoRoomDestroy(PavistoRoom* room);

/* PavistoRoomCreate without the long parts (about 45 ms of a core: the
 * renderer's split, the HRTF set's diffuse field, the ear filters), for a
 * host that must not stall that long (a web page's audio worklet):
 * PavistoRoomProcess refuses with PAVISTO_E_UNEXPECTED until
 * PavistoRoomPrepare has returned 0. The designer is read while preparing:
 * it must stay alive with its table unchanged until then. */
PAVISTO_HRESULT PavistoRoomCreateUnprepared(IHrtfDesigner* designer, const PavistoRoomSettings* settings,
                                            PavistoRoom** out);

/* Does up to `steps` (1 or more) further steps of the preparation (each
 * about as long as one direction of PavistoRendererPrepare) and returns how
 * many are left, 0 once the room renders. Allocates nothing. Negative: a
 * status (E_POINTER, E_INVALIDARG for steps below 1, or the designer's
 * failure). */
int32_t PavistoRoomPrepare(PavistoRoom* room, int32_t steps);

/* The room's edges. E_INVALIDARG for an edge not finite, below
 * PAVISTO_ROOM_MIN_DIMENSION or above maxDimension, or a listener or source
 * that would then be outside; nothing changed. */
PAVISTO_HRESULT PavistoRoomSetShape(PavistoRoom* room, float length, float width, float height);

/* Absorption coefficients (energy, 0..1): count 1 (every surface), 6 (per
 * surface, in the order above), or 36 (per surface, 6 octave bands each).
 * E_INVALIDARG for another count, a null array or a value outside 0..1 or
 * not finite; nothing changed. */
PAVISTO_HRESULT PavistoRoomSetAbsorption(PavistoRoom* room, const float* absorption, int32_t count);

/* Image sources up to `order` (0..maxOrder). E_INVALIDARG otherwise. */
PAVISTO_HRESULT PavistoRoomSetReflectionOrder(PavistoRoom* room, int32_t order);

/* Reverberation time in seconds (0.05..30), the same in every band, or 0
 * for Eyring's from the room. E_INVALIDARG otherwise. */
PAVISTO_HRESULT PavistoRoomSetReverbTime(PavistoRoom* room, float seconds);

/* The reverberation time (seconds) of octave band 0..PAVISTO_ROOM_BANDS-1
 * the late part is built for; with `sabine` non-zero Sabine's prediction
 * instead (for comparison). Negative for a bad band or a null room. */
float PavistoRoomGetReverbTime(const PavistoRoom* room, int32_t band, int32_t sabine);

/* Listener position (strictly inside the room) and orientation (degrees, as
 * PavistoRendererSetListener). E_INVALIDARG for a value not finite or a
 * position not inside (on a wall is not inside), or one that would leave a
 * source outside; nothing changed. */
PAVISTO_HRESULT PavistoRoomSetListener(PavistoRoom* room, float x, float y, float z, float yaw,
                                       float pitch, float roll);

/* Source 0..maxSources-1 at a position strictly inside the room, with a
 * linear gain (as PavistoRendererSetSource). E_INVALIDARG for a source out
 * of range, a value not finite, a position not inside or within 1 mm of the
 * listener; nothing changed. */
PAVISTO_HRESULT PavistoRoomSetSource(PavistoRoom* room, int32_t source, float x, float y, float z,
                                     float gain);

/* The same, placed from the listener's position: azimuth and elevation in
 * the room's frame (not turned with the head) and distance in metres. The
 * position is kept: a listener moving away leaves the source where it is. */
PAVISTO_HRESULT PavistoRoomSetSourceRelative(PavistoRoom* room, int32_t source, float azimuth,
                                             float elevation, float distance, float gain);

/* Linear levels of the direct sound, the early reflections and the late
 * part, each 0..16 (1 by default). E_INVALIDARG otherwise. */
PAVISTO_HRESULT PavistoRoomSetLevels(PavistoRoom* room, float dry, float early, float late);

/* Air absorption for the direct sound and the reflections, as
 * PavistoRendererSetAirAbsorption. */
PAVISTO_HRESULT PavistoRoomSetAirAbsorption(PavistoRoom* room, int32_t enabled, float temperature,
                                            float humidity);

/* As PavistoRendererProcess, for the room's sources. */
PAVISTO_HRESULT PavistoRoomProcess(PavistoRoom* room, const float* const* inputs, int32_t sources,
                                   float* left, float* right, int32_t frames);

/* Clears all signal history, the late part's included. */
void PavistoRoomReset(PavistoRoom* room);

/* Frames the output runs on after the last input: the renderer's tail, the
 * longest path of the order the room takes, and two reverberation times of
 * the slowest band (the late part 120 dB down) after the late part's onset.
 * 0 for NULL. */
int32_t PavistoRoomGetTail(const PavistoRoom* room);

/* The diffuse-field interaural coherence of the HRTF set the room was made
 * with, at `frequency` Hz (as the late part's filters carry it). 2 for a
 * null room. */
float PavistoRoomGetCoherence(const PavistoRoom* room, float frequency);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAVISTO_RENDER_H */
