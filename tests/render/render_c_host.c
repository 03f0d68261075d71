/* A C host of the renderer: creates one, renders a block, frees it. */
#include <stddef.h>

#include "pavisto_render.h"

int RenderFromC(float* left, float* right, int frames) {
  IHrtfDesigner* designer = CreatePavisto();
  PavistoRenderSettings settings;
  PavistoRenderer* renderer = NULL;
  float input[256];
  const float* inputs[1];
  PAVISTO_HRESULT hr;
  int i;
  if (designer == NULL || frames > 256) return -1;
  PavistoRenderDefaults(&settings);
  settings.maxSources = 1;
  settings.maxBlock = 256;
  hr = PavistoRendererCreate(designer, &settings, &renderer);
  designer->lpVtbl->Release(designer);
  if (hr != PAVISTO_S_OK) return (int)hr;
  for (i = 0; i < frames; ++i) input[i] = i == 0 ? 1.0f : 0.0f;
  inputs[0] = input;
  PavistoRendererSetSource(renderer, 0, 30.0f, 0.0f, 1.0f);
  hr = PavistoRendererProcess(renderer, inputs, 1, left, right, frames);
  PavistoRendererDestroy(renderer);
  return (int)hr;
}
