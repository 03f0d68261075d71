/* A C host of the headphone correction: a peak and a preamp on the left ear,
 * run on one block in place. */
#include <stddef.h>

#include "pavisto_headphone_eq.h"

int HeadphoneEqFromC(float* left, float* right, int frames) {
  PavistoHeadphoneEqSettings settings;
  PavistoHeadphoneEq* eq = NULL;
  PavistoEqFilter peak;
  PAVISTO_HRESULT hr;
  PavistoHeadphoneEqDefaults(&settings);
  settings.maxBlock = frames;
  settings.preamp[0] = -6.0f;
  peak.type = PAVISTO_EQ_PEAK;
  peak.frequency = 1000.0f;
  peak.gain = 6.0f;
  peak.q = 1.0f;
  settings.filterCount[0] = 1;
  settings.filters[0] = &peak;
  hr = PavistoHeadphoneEqCreate(&settings, &eq);
  if (hr != PAVISTO_S_OK) return (int)hr;
  hr = PavistoHeadphoneEqProcess(eq, left, right, frames);
  PavistoHeadphoneEqDestroy(eq);
  return (int)hr;
}
