/* An external C host of the installed renderer: renders an impulse from 30
 * degrees to the right and prints where each ear's response peaks and a
 * checksum of the samples' bits; then decodes a first-order plane wave from
 * the right with the installed Ambisonic decoder and prints how much louder
 * the right ear is (failing unless it is). */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <pavisto_ambisonics.h>
#include <pavisto_render.h>

enum { kFrames = 256 };

static uint32_t Checksum(const float* samples, int count, uint32_t sum) {
  int i;
  for (i = 0; i < count; ++i) {
    uint32_t bits;
    memcpy(&bits, &samples[i], sizeof bits);
    sum = (sum ^ bits) * 16777619u;
  }
  return sum;
}

static double Energy(const float* samples) {
  double sum = 0.0;
  int i;
  for (i = 0; i < kFrames; ++i) sum += (double)samples[i] * samples[i];
  return sum;
}

static int Peak(const float* samples) {
  int i, at = 0;
  for (i = 1; i < kFrames; ++i) {
    if (fabsf(samples[i]) > fabsf(samples[at])) at = i;
  }
  return at;
}

int main(void) {
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderer* renderer = NULL;
  float input[kFrames] = {1.0f};
  float left[kFrames], right[kFrames];
  const float* inputs[1];
  PavistoAmbisonicSettings ambisonic;
  PavistoAmbisonicDecoder* decoder = NULL;
  /* AmbiX W, Y, Z, X of a wave from the right: the field's azimuth -90. */
  float field[4][kFrames] = {{1.0f}, {-1.0f}, {0.0f}, {0.0f}};
  const float* channels[4];
  double louder;
  PAVISTO_HRESULT hr;
  int c;
  if (designer == NULL) return 1;
  PavistoRenderDefaults(&settings);
  settings.maxSources = 1;
  settings.maxBlock = kFrames;
  hr = PavistoRendererCreate(designer, &settings, &renderer);
  if (hr != PAVISTO_S_OK) {
    designer->lpVtbl->Release(designer);
    return 2;
  }
  inputs[0] = input;
  PavistoRendererSetSource(renderer, 0, 30.0f, 0.0f, 1.0f);
  PavistoRendererReset(renderer);
  hr = PavistoRendererProcess(renderer, inputs, 1, left, right, kFrames);
  PavistoRendererDestroy(renderer);
  if (hr != PAVISTO_S_OK) {
    designer->lpVtbl->Release(designer);
    return 3;
  }
  printf("peaks left %d right %d, checksum %08x", Peak(left), Peak(right),
         (unsigned)Checksum(right, kFrames, Checksum(left, kFrames, 2166136261u)));

  PavistoAmbisonicDefaults(&ambisonic);
  ambisonic.maxBlock = kFrames;
  hr = PavistoAmbisonicDecoderCreate(designer, &ambisonic, &decoder);
  designer->lpVtbl->Release(designer);
  if (hr != PAVISTO_S_OK) return 4;
  for (c = 0; c < 4; ++c) channels[c] = field[c];
  hr = PavistoAmbisonicDecoderProcess(decoder, channels, left, right, kFrames);
  PavistoAmbisonicDecoderDestroy(decoder);
  if (hr != PAVISTO_S_OK) return 5;
  louder = 10.0 * log10(Energy(right) / Energy(left));
  printf(", decoded from the right: right ear %+.1f dB\n", louder);
  return louder > 3.0 ? 0 : 6;
}
