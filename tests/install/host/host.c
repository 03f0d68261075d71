/* An external C host, built against an installed Pavisto: designs one
 * direction and prints both ears' delays and a checksum of their taps. */
#include <stdint.h>
#include <stdio.h>

#include <pavisto.h>

static uint32_t Checksum(const int16_t* taps, int32_t length) {
  uint32_t sum = 2166136261u;
  int32_t k;
  for (k = 0; k < length; ++k) sum = (sum ^ (uint16_t)taps[k]) * 16777619u;
  return sum;
}

int main(void) {
  IHrtfDesigner* hrtf = CreatePavisto();
  int16_t leftDelay = 0, rightDelay = 0;
  const int16_t* left = 0;
  const int16_t* right = 0;
  int32_t length;
  if (hrtf == 0) return 1;
  /* A new designer has no tables: the filter length makes them. */
  if (hrtf->lpVtbl->SetFilterLength(hrtf, 64) != PAVISTO_S_OK) return 4;
  length = hrtf->lpVtbl->GetFilterLength(hrtf);
  if (hrtf->lpVtbl->GetFilter(hrtf, 30, 0, &leftDelay, &left, &rightDelay, &right) != PAVISTO_S_OK)
    return 2;
  printf("30 0: %d %08x %d %08x\n", leftDelay, (unsigned)Checksum(left, length), rightDelay,
         (unsigned)Checksum(right, length));
  return hrtf->lpVtbl->Release(hrtf) == 0u ? 0 : 3;
}
