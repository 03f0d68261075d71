/* A C host: the header compiles as C and the table is called through
 * lpVtbl, as a C program does. Each function returns 0 on success or the
 * number of the first check that failed. */
#include "c_host.h"

#include "pavisto.h"

int CHostLifetime(void) {
  IHrtfDesigner* hrtf = CreatePavisto();
  void* out = 0;
  if (hrtf == 0) return 1;
  if (hrtf->lpVtbl->QueryInterface(hrtf, &PAVISTO_IID_IUnknown, &out) != PAVISTO_S_OK) return 2;
  if (out != (void*)hrtf) return 3;
  if (hrtf->lpVtbl->Release(hrtf) != 1u) return 4;
  if (hrtf->lpVtbl->GetSampleRate(hrtf) != 44100) return 5;
  if (hrtf->lpVtbl->SetSampleRate(hrtf, 22050) != PAVISTO_S_OK) return 6;
  if (hrtf->lpVtbl->GetSampleRate(hrtf) != 22050) return 7;
  if (hrtf->lpVtbl->SetFlattening(hrtf, 2.5f) != PAVISTO_E_INVALIDARG) return 8;
  if (hrtf->lpVtbl->SetFlattening(hrtf, 0.5f) != PAVISTO_S_OK) return 9;
  if (hrtf->lpVtbl->GetFlattening(hrtf) != 0.5f) return 10;
  if (hrtf->lpVtbl->SetFilterLength(hrtf, 64) != PAVISTO_S_OK) return 11;
  if (hrtf->lpVtbl->GetFilterLength(hrtf) != 64) return 12;
  if (hrtf->lpVtbl->Reserved2(hrtf, 3) != PAVISTO_E_NOTIMPL) return 13;
  if (hrtf->lpVtbl->Release(hrtf) != 0u) return 14;
  return 0;
}
