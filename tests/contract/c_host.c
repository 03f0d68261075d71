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

static int32_t PAVISTO_CALL StopAtOnce(void* user, int32_t percent) {
  (void)percent;
  ++*(int*)user;
  return 5;
}

static void PAVISTO_CALL CountDesign(void* user, int32_t rate, int32_t set, int32_t azimuth,
                                     int32_t elevation) {
  (void)rate;
  (void)set;
  (void)azimuth;
  (void)elevation;
  ++*(int*)user;
}

/* Every one of the 27 slots, each with an answer only that slot gives. */
int CHostEverySlot(void) {
  IHrtfDesigner* hrtf = CreatePavisto();
  const IHrtfDesignerVtbl* t;
  void* out = 0;
  int designs = 0, progress = 0;
  int16_t d1 = -1, d2 = -1;
  const int16_t* p1 = 0;
  const int16_t* p2 = 0;
  int16_t taps[30] = {0};
  if (hrtf == 0) return 1;
  t = hrtf->lpVtbl;
  if (t->QueryInterface(hrtf, &IID_IHrtfDesigner, &out) != PAVISTO_S_OK || out != hrtf) return 2;
  if (t->AddRef(hrtf) != 3u) return 3;
  if (t->Release(hrtf) != 2u) return 4;
  if (t->SetFilterLength(hrtf, 30) != PAVISTO_S_OK) return 5;
  if (t->SetSampleRate(hrtf, 22050) != PAVISTO_S_OK) return 6;
  if (t->SetAlternateSet(hrtf, 1) != PAVISTO_S_OK) return 7;
  if (t->SetDelayScale(hrtf, 0.625f) != PAVISTO_S_OK) return 8;
  if (t->SetFrequencyScale(hrtf, 0.75f) != PAVISTO_S_OK) return 9;
  if (t->SetBandShift(hrtf, 1.125f) != PAVISTO_S_OK) return 10;
  if (t->SetFlattening(hrtf, 1.5f) != PAVISTO_S_OK) return 11;
  if (t->GetFilterLength(hrtf) != 30) return 12;
  if (t->GetSampleRate(hrtf) != 22050) return 13;
  if (t->GetAlternateSet(hrtf) != 1) return 14;
  if (t->GetDelayScale(hrtf) != 0.625f) return 15;
  if (t->GetFrequencyScale(hrtf) != 0.75f) return 16;
  if (t->GetBandShift(hrtf) != 1.125f) return 17;
  if (t->GetFlattening(hrtf) != 1.5f) return 18;
  if (t->SetDesignCallback(hrtf, &designs, &CountDesign) != PAVISTO_S_OK) return 25;
  if (t->SetProgressCallback(hrtf, &progress, &StopAtOnce) != PAVISTO_S_OK) return 26;
  if (t->GetFilter(hrtf, -90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK) return 19;
  if (designs != 1 || d1 != 0 || d2 <= 0 || p1 != p2 + 31) return 20;
  if (t->SetFilter(hrtf, 90, 0, 3, taps, 4, taps) != PAVISTO_S_OK || p2[30] != 3 || p1[30] != 4) {
    return 21;
  }
  if (t->DesignFilter(hrtf, 90, 0) != PAVISTO_S_OK || designs != 2) return 22;
  if (t->DesignElevation(hrtf, 90) != PAVISTO_S_OK || designs != 3) return 23;
  if (t->DesignAll(hrtf) != 5 || progress != 1) return 24;
  if (t->DesignAllSetsAndRates(hrtf) != 5 || progress != 2) return 27;
  if (t->GetSampleRate(hrtf) != 22050 || t->GetAlternateSet(hrtf) != 1) return 28;
  if (t->Reserved1(hrtf, 1) != PAVISTO_E_NOTIMPL || t->Reserved2(hrtf, 2) != PAVISTO_E_NOTIMPL) {
    return 29;
  }
  if (t->Release(hrtf) != 1u || t->Release(hrtf) != 0u) return 30;
  return 0;
}

/* One GetFilter with the outputs chosen by mask (bit 0 first delay, 1 first
 * taps, 2 second delay, 3 second taps) left null; the others start dirty and
 * must come back cleared. Returns 0 when the call answered E_POINTER. */
static int GetFilterWithNulls(IHrtfDesigner* hrtf, int32_t azimuth, int32_t elevation,
                              unsigned mask) {
  int16_t d1 = 7, d2 = 7;
  const int16_t* p1 = (const int16_t*)hrtf;
  const int16_t* p2 = (const int16_t*)hrtf;
  if (hrtf->lpVtbl->GetFilter(hrtf, azimuth, elevation, (mask & 1u) ? 0 : &d1,
                              (mask & 2u) ? 0 : &p1, (mask & 4u) ? 0 : &d2,
                              (mask & 8u) ? 0 : &p2) != PAVISTO_E_POINTER) {
    return 1;
  }
  if (!(mask & 1u) && d1 != 0) return 2;
  if (!(mask & 2u) && p1 != 0) return 3;
  if (!(mask & 4u) && d2 != 0) return 4;
  if (!(mask & 8u) && p2 != 0) return 5;
  return 0;
}

/* Every pointer argument of the table, null in turn: E_POINTER, and nothing
 * designed, written or counted. */
int CHostNullPointers(void) {
  IHrtfDesigner* hrtf = CreatePavisto();
  const IHrtfDesignerVtbl* t;
  void* out = (void*)&out;
  int designs = 0;
  unsigned mask;
  int16_t d1 = 0, d2 = 0;
  const int16_t* p1 = 0;
  const int16_t* p2 = 0;
  int16_t taps[32];
  int16_t kept[66];
  int i;
  if (hrtf == 0) return 1;
  t = hrtf->lpVtbl;
  for (i = 0; i < 32; ++i) taps[i] = (int16_t)(1000 + i);

  /* QueryInterface: a null id still clears the out pointer; a null out
   * address is not written. Neither adds a reference. */
  if (t->QueryInterface(hrtf, 0, &out) != PAVISTO_E_POINTER || out != 0) return 2;
  if (t->QueryInterface(hrtf, &IID_IHrtfDesigner, 0) != PAVISTO_E_POINTER) return 3;
  if (t->QueryInterface(hrtf, 0, 0) != PAVISTO_E_POINTER) return 4;
  if (t->AddRef(hrtf) != 2u || t->Release(hrtf) != 1u) return 5;

  /* Before any length: the null is the answer, not the missing tables. */
  for (mask = 1u; mask < 16u; ++mask) {
    if (GetFilterWithNulls(hrtf, 90, 0, mask) != 0) return 6;
  }
  if (t->SetFilter(hrtf, 90, 0, 1, 0, 2, taps) != PAVISTO_E_POINTER) return 7;

  if (t->SetFilterLength(hrtf, 32) != PAVISTO_S_OK) return 8;
  if (t->SetDesignCallback(hrtf, &designs, &CountDesign) != PAVISTO_S_OK) return 9;
  for (mask = 1u; mask < 16u; ++mask) {
    /* Undesigned, designed, off the grid, mirror image: never a design. */
    if (GetFilterWithNulls(hrtf, 90, 0, mask) != 0) return 10;
    if (GetFilterWithNulls(hrtf, 1, 0, mask) != 0) return 11;
    if (GetFilterWithNulls(hrtf, -90, 0, mask) != 0) return 12;
  }
  if (designs != 0) return 13;
  if (t->GetFilter(hrtf, 90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK || designs != 1) return 14;
  for (mask = 1u; mask < 16u; ++mask) {
    if (GetFilterWithNulls(hrtf, 90, 0, mask) != 0) return 15;
  }

  /* SetFilter: either tap array null writes nothing and keeps the mark. */
  for (i = 0; i < 66; ++i) kept[i] = p1[i];
  if (t->SetFilter(hrtf, 90, 0, 1, 0, 2, taps) != PAVISTO_E_POINTER) return 16;
  if (t->SetFilter(hrtf, 90, 0, 1, taps, 2, 0) != PAVISTO_E_POINTER) return 17;
  if (t->SetFilter(hrtf, 90, 0, 1, 0, 2, 0) != PAVISTO_E_POINTER) return 18;
  if (t->SetFilter(hrtf, -90, 0, 1, 0, 2, taps) != PAVISTO_E_POINTER) return 19;
  for (i = 0; i < 66; ++i) {
    if (p1[i] != kept[i]) return 20;
  }
  if (t->GetFilter(hrtf, 90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK || designs != 1) return 21;
  if (t->Release(hrtf) != 0u) return 22;
  return 0;
}

/* A block the host makes itself: every record a unit impulse (8192, 0.5 in
 * Q14) with an ITD of 0, which keeps the form in both sets. */
static uint8_t g_impulses[PAVISTO_HRIR_SETS_BYTES];

static void MakeImpulses(void) {
  uint32_t offset;
  for (offset = 0; offset < PAVISTO_HRIR_SETS_BYTES; offset += 204u) {
    g_impulses[offset] = 0x00u; /* 8192, little-endian */
    g_impulses[offset + 1u] = 0x20u;
  }
}

static int SameTaps(const int16_t* a, const int16_t* b, int n) {
  int i;
  for (i = 0; i < n; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

/* IHrirSets from C: reached by QueryInterface, the same object and count,
 * loading changes the design and the compiled sets come back. */
int CHostHrirSets(void) {
  IHrtfDesigner* hrtf = CreatePavisto();
  IHrirSets* sets = 0;
  void* out = 0;
  int16_t d1 = 0, d2 = 0, before1 = 0;
  const int16_t* p1 = 0;
  const int16_t* p2 = 0;
  int16_t compiled[2 * 33];
  int i;
  if (hrtf == 0) return 1;
  MakeImpulses();
  if (hrtf->lpVtbl->QueryInterface(hrtf, &IID_IHrirSets, &out) != PAVISTO_S_OK) return 2;
  sets = (IHrirSets*)out;
  if (sets == 0 || (void*)sets == (void*)hrtf) return 3;
  if (sets->lpVtbl->QueryInterface(sets, &PAVISTO_IID_IUnknown, &out) != PAVISTO_S_OK) return 4;
  if (out != (void*)hrtf) return 5;
  if (sets->lpVtbl->QueryInterface(sets, &IID_IHrirSets, &out) != PAVISTO_S_OK) return 6;
  if (out != (void*)sets) return 7;
  if (sets->lpVtbl->AddRef(sets) != 5u) return 8;          /* 1 + 3 queries + this */
  if (hrtf->lpVtbl->Release(hrtf) != 4u) return 9;
  if (sets->lpVtbl->Release(sets) != 3u) return 10;
  if (sets->lpVtbl->Release(sets) != 2u) return 11;
  if (sets->lpVtbl->GetSetSource(sets) != PAVISTO_SETS_BUILT_IN) return 12;

  if (hrtf->lpVtbl->SetFilterLength(hrtf, 32) != PAVISTO_S_OK) return 13;
  if (hrtf->lpVtbl->GetFilter(hrtf, 90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK) return 14;
  before1 = d1;
  for (i = 0; i < 2 * 33; ++i) compiled[i] = p1[i];
  if (before1 <= 0) return 15;

  if (sets->lpVtbl->LoadSets(sets, g_impulses, PAVISTO_HRIR_SETS_BYTES - 204u) !=
      PAVISTO_E_INVALIDARG)
    return 16;
  if (sets->lpVtbl->LoadSets(sets, 0, PAVISTO_HRIR_SETS_BYTES) != PAVISTO_E_POINTER) return 17;
  if (sets->lpVtbl->LoadSets(sets, g_impulses, PAVISTO_HRIR_SETS_BYTES) != PAVISTO_S_OK) return 18;
  if (sets->lpVtbl->GetSetSource(sets) != PAVISTO_SETS_LOADED) return 19;
  if (hrtf->lpVtbl->GetFilter(hrtf, 90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK) return 20;
  if (d1 != 0 || d2 != 0) return 21; /* no ITD in the host's block */
  if (!SameTaps(p1, p1 + 33, 32)) return 22; /* identical ears */
  if (SameTaps(p1, compiled, 32)) return 23;

  if (sets->lpVtbl->UseBuiltInSets(sets) != PAVISTO_S_OK) return 24;
  if (sets->lpVtbl->GetSetSource(sets) != PAVISTO_SETS_BUILT_IN) return 25;
  if (hrtf->lpVtbl->GetFilter(hrtf, 90, 0, &d1, &p1, &d2, &p2) != PAVISTO_S_OK) return 26;
  if (d1 != before1 || !SameTaps(p1, compiled, 2 * 33)) return 27;

  if (hrtf->lpVtbl->Release(hrtf) != 1u) return 28;
  if (sets->lpVtbl->Release(sets) != 0u) return 29;
  return 0;
}
