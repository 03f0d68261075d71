/*
 * pavisto_headphone_eq.h - the last filter before the ear: a headphone
 * correction applied to the renderer's (or the Ambisonic decoder's) stereo
 * output, per ear.
 *
 * A correction is, per ear, a preamp (a gain in dB), a series of up to
 * PAVISTO_EQ_MAX_FILTERS second-order sections and an optional FIR filter,
 * all at the output rate, applied in that order. The sections are the
 * standard audio-EQ cookbook biquads (peaking, low and high shelf, low- and
 * high-pass), designed at creation from type, frequency, gain and Q:
 *  - PAVISTO_EQ_PEAK: gain at `frequency`, bandwidth from Q
 *    (alpha = sin(w0) / (2 Q), A = 10^(gain / 40));
 *  - PAVISTO_EQ_LOW_SHELF, PAVISTO_EQ_HIGH_SHELF: `gain` below (above) the
 *    shelf, half of it in dB at `frequency` (the shelf's midpoint), Q the
 *    steepness (1/sqrt(2) is the steepest slope without overshoot);
 *  - PAVISTO_EQ_LOW_PASS, PAVISTO_EQ_HIGH_PASS: second order, Q at the
 *    corner (1/sqrt(2): Butterworth); `gain` must be 0.
 * The sections run in double precision (transposed direct form II). The
 * FIR's first 128 taps run by direct convolution in single precision; the
 * rest of a filter longer than 256 taps by uniformly partitioned
 * overlap-save convolution (partitions of 128 taps, 256-point transforms in
 * double precision), each partition's output made as the block of input it
 * needs completes: the output is not delayed.
 *
 * Threads and real time: Create allocates and designs (a few
 * trigonometric calls per section), Destroy frees; call them off the audio
 * thread. Process and Reset allocate nothing, take no lock and never block.
 * Calls on one object must be serialised. To change the correction on a
 * running stream, create a new object off the audio thread and swap the
 * pointer (the new one starts from silence).
 *
 * Cost per frame and ear: 5 multiply-adds per section; one per FIR tap up
 * to 256 taps; above, 128 plus, per 128 frames, two 256-point transforms and
 * 256 complex multiply-adds per further partition of 128 taps (a 8192-tap
 * correction: about 128 + 1 x 63 x 2 complex multiply-adds per frame); the
 * partitioned work falls due once every 128 frames.
 *
 * No function throws or logs.
 */
#ifndef PAVISTO_HEADPHONE_EQ_H
#define PAVISTO_HEADPHONE_EQ_H

#include "pavisto.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PavistoHeadphoneEq PavistoHeadphoneEq;

/* Section types. */
#define PAVISTO_EQ_PEAK 0
#define PAVISTO_EQ_LOW_SHELF 1
#define PAVISTO_EQ_HIGH_SHELF 2
#define PAVISTO_EQ_LOW_PASS 3
#define PAVISTO_EQ_HIGH_PASS 4

/* Limits: sections per ear, FIR taps per ear, gains in dB (preamp and
 * sections), Q, rate and block. */
#define PAVISTO_EQ_MAX_FILTERS 64
#define PAVISTO_EQ_MAX_FIR 65536
#define PAVISTO_EQ_MAX_GAIN_DB 60.0f
#define PAVISTO_EQ_MAX_Q 100.0f
#define PAVISTO_EQ_MIN_RATE 8000
#define PAVISTO_EQ_MAX_RATE 384000
#define PAVISTO_EQ_MAX_BLOCK 65536

typedef struct PavistoEqFilter {
  int32_t type;     /* PAVISTO_EQ_* */
  float frequency;  /* Hz, above 0 and below half the rate */
  float gain;       /* dB, -MAX_GAIN_DB..MAX_GAIN_DB; 0 for the passes */
  float q;          /* above 0, at most PAVISTO_EQ_MAX_Q */
} PavistoEqFilter;

typedef struct PavistoHeadphoneEqSettings {
  int32_t rate;      /* output rate, PAVISTO_EQ_MIN_RATE..PAVISTO_EQ_MAX_RATE Hz */
  int32_t maxBlock;  /* 1..PAVISTO_EQ_MAX_BLOCK frames per Process call */
  float preamp[2];   /* dB per ear (left, right), -MAX_GAIN_DB..MAX_GAIN_DB */
  int32_t filterCount[2];            /* sections per ear, 0..PAVISTO_EQ_MAX_FILTERS */
  const PavistoEqFilter* filters[2]; /* filterCount[ear] sections, or null when 0 */
  int32_t firLength[2];              /* FIR taps per ear at `rate`, 0..PAVISTO_EQ_MAX_FIR */
  const float* fir[2];               /* firLength[ear] finite taps, or null when 0 */
} PavistoHeadphoneEqSettings;

/* Fills the settings with a correction that changes nothing: 44100 Hz,
 * 1024 frames, no preamp, no sections, no FIR. */
void PavistoHeadphoneEqDefaults(PavistoHeadphoneEqSettings* settings);

/* Designs the correction and copies every array, so the caller may free
 * them at once. *out is set to null first. E_POINTER: settings or out null,
 * or a null array with a non-zero count. E_INVALIDARG: a value out of range
 * or not finite. E_OUTOFMEMORY: an allocation failed. Nothing is left
 * allocated on failure. */
PAVISTO_HRESULT PavistoHeadphoneEqCreate(const PavistoHeadphoneEqSettings* settings, PavistoHeadphoneEq** out);

/* Frees the correction; null is ignored. */
void PavistoHeadphoneEqDestroy(PavistoHeadphoneEq* eq);

/* Filters frames (0..maxBlock) of left and right in place. E_POINTER for a
 * null correction or a null channel with frames > 0; E_INVALIDARG for
 * frames out of range; nothing changed. */
PAVISTO_HRESULT PavistoHeadphoneEqProcess(PavistoHeadphoneEq* eq, float* left, float* right, int32_t frames);

/* Clears the filters' history. */
void PavistoHeadphoneEqReset(PavistoHeadphoneEq* eq);

/* The largest gain in dB of either ear's whole correction (preamp,
 * sections and FIR) between 20 Hz and 20 kHz or half the rate, on a
 * 1/48-octave grid (about 500 frequencies). Above 0 the correction boosts
 * somewhere, and the host needs that much headroom. Computed at each call,
 * about 1000 x (5 x sections + FIR taps) complex multiply-adds per ear:
 * call it off the audio thread. Allocates nothing; 0 for null. */
float PavistoHeadphoneEqPeakGain(const PavistoHeadphoneEq* eq);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PAVISTO_HEADPHONE_EQ_H */
