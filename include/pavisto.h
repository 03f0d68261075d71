/*
 * pavisto.h - host interface of the Pavisto HRTF filter designer.
 *
 * A host calls CreatePavisto() once per designer object and talks to the
 * object through the COM-style interface IHrtfDesigner: a pointer to a table
 * of 27 operations, each taking the object pointer first. C hosts call
 * through obj->lpVtbl->Operation(obj, ...); C++ hosts call obj->Operation(...).
 *
 * Directions are integer degrees. Azimuth 0 is straight ahead, positive
 * azimuths lie to the listener's right, 180 is behind; positive elevations
 * are up. The grid holds 1111 directions with azimuth 0..180: elevations
 * -90..+90 in steps of 6; azimuth step 3 up to |elevation| 30, 6 up to 60,
 * 12 up to 84, and azimuth 0 alone at the poles. GetFilter also takes the
 * mirror images -180..-3 and exchanges the ears for them.
 *
 * Each direction has two filters of n taps (n = 25..100, Q14: 16384 is 1.0)
 * and a delay in samples. The "first ear" is the ear on the side of negative
 * azimuths (the left ear), the "second ear" the one on the side of positive
 * azimuths (the right ear).
 *
 * Threads: none. The host serialises every call on one object (AddRef and
 * Release included); separate objects may live on separate threads. Both
 * callbacks run synchronously inside the call that designs.
 *
 * No operation throws, logs, reads files or starts threads. Designs, reads
 * and writes of filters allocate nothing; all memory is taken by
 * SetFilterLength.
 */
#ifndef PAVISTO_H
#define PAVISTO_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every interface operation and both callbacks:
 * __stdcall on 32-bit x86 Windows, the platform default elsewhere. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define PAVISTO_CALL __stdcall
#else
#define PAVISTO_CALL
#endif

/* Import/export decoration of CreatePavisto. The library's own build defines
 * PAVISTO_BUILDING_LIBRARY; hosts define nothing. */
#if defined(_WIN32)
#if defined(PAVISTO_BUILDING_LIBRARY)
#define PAVISTO_EXPORT __declspec(dllexport)
#else
#define PAVISTO_EXPORT __declspec(dllimport)
#endif
#elif defined(PAVISTO_BUILDING_LIBRARY)
#define PAVISTO_EXPORT __attribute__((visibility("default")))
#else
#define PAVISTO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit status, laid out and valued as a Windows HRESULT. */
typedef int32_t PAVISTO_HRESULT;

/* 32-bit Windows BOOL. */
typedef int32_t PAVISTO_BOOL;

#ifdef __cplusplus
#define PAVISTO_HR_(value) static_cast<PAVISTO_HRESULT>(value)
#define PAVISTO_CONST_ static constexpr
#else
#define PAVISTO_HR_(value) ((PAVISTO_HRESULT)(value))
#define PAVISTO_CONST_ static const
#endif

#define PAVISTO_S_OK PAVISTO_HR_(0)
/* A value out of range or a direction off the grid. */
#define PAVISTO_E_INVALIDARG PAVISTO_HR_(0x80070057u)
/* A failed allocation. */
#define PAVISTO_E_OUTOFMEMORY PAVISTO_HR_(0x8007000Eu)
/* QueryInterface for an interface the object does not have. */
#define PAVISTO_E_NOINTERFACE PAVISTO_HR_(0x80004002u)
/* The two reserved positions of the table. */
#define PAVISTO_E_NOTIMPL PAVISTO_HR_(0x80004001u)
/* A null address given where the operation reads or writes through one: the
 * interface id and out address of QueryInterface, the four outputs of
 * GetFilter, the two tap arrays of SetFilter, the block of
 * IHrirSets::LoadSets. Tested before anything else;
 * nothing is changed, designed or counted. */
#define PAVISTO_E_POINTER PAVISTO_HR_(0x80004003u)
/* A filter operation while no tables exist (before the first successful
 * SetFilterLength, or after one whose allocation failed), or a
 * SetFilterLength from inside a callback of a running design. */
#define PAVISTO_E_UNEXPECTED PAVISTO_HR_(0x8000FFFFu)

/* A 16-byte interface id, laid out as a Windows GUID. */
typedef struct PAVISTO_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} PAVISTO_GUID;

/* IHrtfDesigner: {FA0B467A-4E75-44C2-8588-C84ECB61FBFA}. */
PAVISTO_CONST_ PAVISTO_GUID IID_IHrtfDesigner = {
    0xFA0B467Au, 0x4E75u, 0x44C2u, {0x85u, 0x88u, 0xC8u, 0x4Eu, 0xCBu, 0x61u, 0xFBu, 0xFAu}};

/* IHrirSets: {6224F01B-29E2-408D-9081-C4F35C655037}. */
PAVISTO_CONST_ PAVISTO_GUID IID_IHrirSets = {
    0x6224F01Bu, 0x29E2u, 0x408Du, {0x90u, 0x81u, 0xC4u, 0xF3u, 0x5Cu, 0x65u, 0x50u, 0x37u}};

/* IUnknown: {00000000-0000-0000-C000-000000000046}, the same bytes as the
 * system's IID_IUnknown (named apart so as not to clash with <unknwn.h>). */
PAVISTO_CONST_ PAVISTO_GUID PAVISTO_IID_IUnknown = {
    0x00000000u, 0x0000u, 0x0000u, {0xC0u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x00u, 0x46u}};

/* Called once for every direction designed, after its two records and its
 * mark are complete: (user data as registered, rate in Hz 11025/22050/44100,
 * set index 0/1, azimuth 0..180 as designed, elevation -90..90). */
typedef void(PAVISTO_CALL* DesignCallback)(void* user, int32_t rate, int32_t set, int32_t azimuth,
                                           int32_t elevation);

/* Called after every elevation ring of DesignAll and DesignAllSetsAndRates
 * with the percentage done, 0..100. Return 0 to go on; any other value stops
 * the batch, which returns that value unchanged as its result. */
typedef int32_t(PAVISTO_CALL* ProgressCallback)(void* user, int32_t percent);

#ifdef __cplusplus
struct IHrtfDesigner;
#else
typedef struct IHrtfDesigner IHrtfDesigner;
#endif

/* The operation table, one slot per operation in this fixed order. */
typedef struct IHrtfDesignerVtbl {
  /* 0. Sets *out to null, then for PAVISTO_IID_IUnknown or IID_IHrtfDesigner
   * stores the object's pointer there, for IID_IHrirSets the object's
   * IHrirSets pointer, adds a reference and returns S_OK; any other id:
   * E_NOINTERFACE, count unchanged. out null: E_POINTER, nothing written.
   * iid null: *out set to null, E_POINTER, count unchanged. */
  PAVISTO_HRESULT(PAVISTO_CALL* QueryInterface)(IHrtfDesigner* self, const PAVISTO_GUID* iid,
                                                void** out);
  /* 1. Adds one reference; returns the new count. The count saturates at
   * 2^32 - 1 and then stays there: the object is never freed (a leak rather
   * than a free while references are held). */
  uint32_t(PAVISTO_CALL* AddRef)(IHrtfDesigner* self);
  /* 2. Drops one reference; returns the new count. At 0 the object, its
   * tables and its buffers are freed and every tap pointer becomes invalid
   * (from inside a callback: when the running operation returns, see
   * below). A saturated count is not lowered. */
  uint32_t(PAVISTO_CALL* Release)(IHrtfDesigner* self);

  /* 3. Filter length n, 25..100 (else E_INVALIDARG, nothing changed).
   * Frees all storage, stores n, allocates six zeroed tables and the work
   * buffers and clears every mark: every earlier design and tap pointer is
   * gone, also when n equals the current length. E_OUTOFMEMORY when an
   * allocation fails: n stays stored but no table exists until a later call
   * succeeds. E_UNEXPECTED, nothing changed, when called from a callback
   * while a design on this object is running. An object whose small table
   * directory could not be allocated at creation asks for it here first:
   * while that fails, E_OUTOFMEMORY with nothing changed (the length stays
   * as it was); once it succeeds the call goes on as above. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetFilterLength)(IHrtfDesigner* self, int32_t length);
  /* 4. Output rate 11025, 22050 or 44100 Hz (else E_INVALIDARG, unchanged).
   * Only selects which table later operations use; no design is lost. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetSampleRate)(IHrtfDesigner* self, int32_t rate);
  /* 5. Non-zero selects HRIR set 1, zero set 0. Always S_OK; selects a table,
   * loses nothing. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetAlternateSet)(IHrtfDesigner* self, PAVISTO_BOOL on);
  /* 6-9. Shaping parameters, each 0.5..2.0 inclusive, 1.0 neutral. NaN,
   * infinities and values outside the range: E_INVALIDARG, nothing changed.
   * An accepted value (also the one in force) marks every direction of all
   * six tables as not designed; the tables keep their old taps until each
   * direction is designed again.
   *   DelayScale: scales the interaural delay.
   *   FrequencyScale: scales the frequency axis of the spectra.
   *   BandShift: moves the 5 kHz breakpoint by trunc((1 - value) x 4000) Hz.
   *   Flattening: scales the spectral contrast about DC by 2 - value. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetDelayScale)(IHrtfDesigner* self, float value);
  PAVISTO_HRESULT(PAVISTO_CALL* SetFrequencyScale)(IHrtfDesigner* self, float value);
  PAVISTO_HRESULT(PAVISTO_CALL* SetBandShift)(IHrtfDesigner* self, float value);
  PAVISTO_HRESULT(PAVISTO_CALL* SetFlattening)(IHrtfDesigner* self, float value);
  /* 10. The stored filter length: 0 before the first SetFilterLength, else
   * the last valid length passed, whether or not its allocation succeeded. */
  int32_t(PAVISTO_CALL* GetFilterLength)(IHrtfDesigner* self);
  /* 11. The output rate in Hz; 44100 on a new object. */
  int32_t(PAVISTO_CALL* GetSampleRate)(IHrtfDesigner* self);
  /* 12. 1 when set 1 is selected, else 0. */
  PAVISTO_BOOL(PAVISTO_CALL* GetAlternateSet)(IHrtfDesigner* self);
  /* 13-16. The stored shaping parameters; 1.0 on a new object. */
  float(PAVISTO_CALL* GetDelayScale)(IHrtfDesigner* self);
  float(PAVISTO_CALL* GetFrequencyScale)(IHrtfDesigner* self);
  float(PAVISTO_CALL* GetBandShift)(IHrtfDesigner* self);
  float(PAVISTO_CALL* GetFlattening)(IHrtfDesigner* self);

  /* 17. The filter pair of a direction in the current table (set, rate).
   * Azimuth -180..180: a negative azimuth is served by its mirror image with
   * the ears exchanged. Designs the direction first if it is not designed
   * (the design callback runs inside this call). Outputs: each ear's delay
   * in samples and a pointer to its n taps inside the table; nothing is
   * copied. The pointers stay valid until the next SetFilterLength or the
   * final Release; what they show changes when the direction is designed
   * again or written by SetFilter. All four outputs are set to 0/null first
   * and stay so on failure. E_POINTER, before any other test: one or more
   * of the four output addresses null; the others are set to 0/null and
   * nothing is designed. E_INVALIDARG: off the grid, nothing designed.
   * E_UNEXPECTED: no tables. */
  PAVISTO_HRESULT(PAVISTO_CALL* GetFilter)(IHrtfDesigner* self, int32_t azimuth, int32_t elevation,
                                           int16_t* firstDelay, const int16_t** firstTaps,
                                           int16_t* secondDelay, const int16_t** secondTaps);
  /* 18. Writes a direction's pair (azimuth 0..180 only; first = far ear,
   * second = near ear) into the current table and marks it not designed, so
   * the written pair stands until the direction is next designed there.
   * Copies n taps from each array. E_POINTER, before any other test, when
   * either array is null; E_INVALIDARG off the grid; E_UNEXPECTED without
   * tables; nothing written on any failure. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetFilter)(IHrtfDesigner* self, int32_t azimuth, int32_t elevation,
                                           int16_t firstDelay, const int16_t* firstTaps,
                                           int16_t secondDelay, const int16_t* secondTaps);
  /* 19. Designs one direction (azimuth 0..180) unless already designed.
   * E_INVALIDARG off the grid; E_UNEXPECTED without tables. */
  PAVISTO_HRESULT(PAVISTO_CALL* DesignFilter)(IHrtfDesigner* self, int32_t azimuth,
                                              int32_t elevation);
  /* 20. Designs every undesigned direction of one ring (-90, -84, ... 90) in
   * ascending azimuth. E_INVALIDARG for any other elevation; E_UNEXPECTED
   * without tables. */
  PAVISTO_HRESULT(PAVISTO_CALL* DesignElevation)(IHrtfDesigner* self, int32_t elevation);
  /* 21. Designs the 31 rings of the current table from -90 to +90, calling
   * the progress callback after each with count x 100 / 1111. S_OK, or the
   * callback's non-zero result (the batch stops after that ring and keeps
   * what it designed). E_UNEXPECTED without tables, no callback called. */
  PAVISTO_HRESULT(PAVISTO_CALL* DesignAll)(IHrtfDesigner* self);
  /* 22. DesignAll over all six tables: set 0 at 11025, 22050, 44100 Hz, then
   * set 1, with count x 100 / 6666. The set and rate are switched for each
   * table (getters called from a callback see them) and restored however the
   * batch ends. Results as DesignAll. */
  PAVISTO_HRESULT(PAVISTO_CALL* DesignAllSetsAndRates)(IHrtfDesigner* self);
  /* 23-24. Reserved: always E_NOTIMPL, change nothing. */
  PAVISTO_HRESULT(PAVISTO_CALL* Reserved1)(IHrtfDesigner* self, int32_t ignored);
  PAVISTO_HRESULT(PAVISTO_CALL* Reserved2)(IHrtfDesigner* self, int32_t ignored);
  /* 25-26. Register a callback with its user data, replacing the previous
   * pair; a null function removes the callback. Calls nothing. S_OK. */
  PAVISTO_HRESULT(PAVISTO_CALL* SetDesignCallback)(IHrtfDesigner* self, void* user,
                                                   DesignCallback callback);
  PAVISTO_HRESULT(PAVISTO_CALL* SetProgressCallback)(IHrtfDesigner* self, void* user,
                                                     ProgressCallback callback);
} IHrtfDesignerVtbl;

/*
 * Calls from inside a callback. Every operation may be called on the object
 * from inside its own design or progress callback, with these two rules:
 *  - SetFilterLength returns E_UNEXPECTED and changes nothing while a design
 *    or batch runs on that object, so storage never vanishes under it;
 *  - a Release that brings the count to 0 returns 0 at once, but the object
 *    is destroyed only when the outermost running operation returns. Until
 *    then a further Release is ignored and returns 0 (the count never goes
 *    below 0, so the object is freed exactly once), and an AddRef takes the
 *    object back, as if the last reference had not been released.
 * IHrirSets' LoadSets and UseBuiltInSets follow the first rule too.
 * A nested design is allowed. A batch keeps its place in the rings; a
 * setting changed from a callback applies to the designs that follow. A
 * GetFilter that designs hands out the pair of the table that was current
 * when it was called, even if its design callback switched set or rate.
 */

/* Creates a designer with filter length 0 (no tables yet), 44100 Hz, set 0,
 * the four shaping parameters at 1.0 and no callbacks, with a reference
 * count of 1. Null when the object cannot be allocated. If only its table
 * directory cannot, the object is still returned and SetFilterLength asks
 * for the directory again. The module's only export, C calling
 * convention. */
PAVISTO_EXPORT IHrtfDesigner* CreatePavisto(void);

#ifdef __cplusplus
} /* extern "C" */

/* The C++ view of the same table: each virtual function occupies the slot of
 * the same name above, in the same order. */
struct IHrtfDesigner {
  virtual PAVISTO_HRESULT PAVISTO_CALL QueryInterface(const PAVISTO_GUID& iid, void** out) = 0;
  virtual uint32_t PAVISTO_CALL AddRef() = 0;
  virtual uint32_t PAVISTO_CALL Release() = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetFilterLength(int32_t length) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetSampleRate(int32_t rate) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetAlternateSet(PAVISTO_BOOL on) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetDelayScale(float value) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetFrequencyScale(float value) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetBandShift(float value) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetFlattening(float value) = 0;
  virtual int32_t PAVISTO_CALL GetFilterLength() = 0;
  virtual int32_t PAVISTO_CALL GetSampleRate() = 0;
  virtual PAVISTO_BOOL PAVISTO_CALL GetAlternateSet() = 0;
  virtual float PAVISTO_CALL GetDelayScale() = 0;
  virtual float PAVISTO_CALL GetFrequencyScale() = 0;
  virtual float PAVISTO_CALL GetBandShift() = 0;
  virtual float PAVISTO_CALL GetFlattening() = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL GetFilter(int32_t azimuth, int32_t elevation,
                                                 int16_t* firstDelay, const int16_t** firstTaps,
                                                 int16_t* secondDelay,
                                                 const int16_t** secondTaps) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetFilter(int32_t azimuth, int32_t elevation,
                                                 int16_t firstDelay, const int16_t* firstTaps,
                                                 int16_t secondDelay,
                                                 const int16_t* secondTaps) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL DesignFilter(int32_t azimuth, int32_t elevation) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL DesignElevation(int32_t elevation) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL DesignAll() = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL DesignAllSetsAndRates() = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL Reserved1(int32_t ignored) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL Reserved2(int32_t ignored) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetDesignCallback(void* user, DesignCallback callback) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL SetProgressCallback(void* user,
                                                           ProgressCallback callback) = 0;

 protected:
  /* Objects are destroyed by Release only. */
  ~IHrtfDesigner() = default;
};

#define PAVISTO_SLOT_(name, index)                                               \
  static_assert(offsetof(IHrtfDesignerVtbl, name) == (index) * sizeof(void (*)()), \
                "IHrtfDesigner slot " #name " out of place")
#else
struct IHrtfDesigner {
  const IHrtfDesignerVtbl* lpVtbl;
};
#define PAVISTO_SLOT_(name, index)                                                      \
  _Static_assert(offsetof(IHrtfDesignerVtbl, name) == (index) * sizeof(void (*)(void)), \
                 "IHrtfDesigner slot " #name " out of place")
#endif

/* The slot order is part of the binary interface: pin every position. */
PAVISTO_SLOT_(QueryInterface, 0);
PAVISTO_SLOT_(AddRef, 1);
PAVISTO_SLOT_(Release, 2);
PAVISTO_SLOT_(SetFilterLength, 3);
PAVISTO_SLOT_(SetSampleRate, 4);
PAVISTO_SLOT_(SetAlternateSet, 5);
PAVISTO_SLOT_(SetDelayScale, 6);
PAVISTO_SLOT_(SetFrequencyScale, 7);
PAVISTO_SLOT_(SetBandShift, 8);
PAVISTO_SLOT_(SetFlattening, 9);
PAVISTO_SLOT_(GetFilterLength, 10);
PAVISTO_SLOT_(GetSampleRate, 11);
PAVISTO_SLOT_(GetAlternateSet, 12);
PAVISTO_SLOT_(GetDelayScale, 13);
PAVISTO_SLOT_(GetFrequencyScale, 14);
PAVISTO_SLOT_(GetBandShift, 15);
PAVISTO_SLOT_(GetFlattening, 16);
PAVISTO_SLOT_(GetFilter, 17);
PAVISTO_SLOT_(SetFilter, 18);
PAVISTO_SLOT_(DesignFilter, 19);
PAVISTO_SLOT_(DesignElevation, 20);
PAVISTO_SLOT_(DesignAll, 21);
PAVISTO_SLOT_(DesignAllSetsAndRates, 22);
PAVISTO_SLOT_(Reserved1, 23);
PAVISTO_SLOT_(Reserved2, 24);
PAVISTO_SLOT_(SetDesignCallback, 25);
PAVISTO_SLOT_(SetProgressCallback, 26);
#ifdef __cplusplus
static_assert(sizeof(IHrtfDesignerVtbl) == 27 * sizeof(void (*)()), "IHrtfDesigner has 27 slots");
#else
_Static_assert(sizeof(IHrtfDesignerVtbl) == 27 * sizeof(void (*)(void)),
               "IHrtfDesigner has 27 slots");
#endif
#undef PAVISTO_SLOT_

/*
 * IHrirSets: the HRIR sets a designer designs from. Reached by
 * QueryInterface(IID_IHrirSets) on a designer; it is the same object with
 * one reference count, and its QueryInterface hands out the same pointers
 * as the designer's (the IUnknown pointer is the IHrtfDesigner pointer).
 * Same calling convention, threading and no-throw rules as IHrtfDesigner.
 *
 * A new designer designs from the sets compiled into the library. A host
 * can give it its own: a block of 906 576 bytes in the layout of the
 * compiled one, set 0 then set 1, each 2222 records of 204 bytes in record
 * index order, little-endian: 100 int16 samples at 44100 Hz in Q14, then a
 * float32 ITD in samples at 44100 Hz. Record d (even) of a direction is its
 * far ear and carries the ITD, record d + 1 its near ear. The block must
 * keep the form the design relies on, in both sets:
 *  - every far-ear ITD finite, 0.0 or more and at most
 *    PAVISTO_LARGEST_LOADED_ITD, so that every delay at every rate, at
 *    delay scale 2.0, fits a filter record's delay;
 *  - every near-ear ITD field 0.0;
 *  - on the median plane (azimuth 0 or 180, the poles included) an ITD of
 *    0.0 and the same 100 samples in both records of the pair, so that a
 *    direction and its mirror image are one.
 * The two sets may have different ITDs.
 */
#define PAVISTO_HRIR_SETS_BYTES 906576u
/* The largest ITD, in samples at 44100 Hz, that a loaded block may hold. */
#define PAVISTO_LARGEST_LOADED_ITD 16383.0f

/* Which sets a designer designs from (IHrirSets::GetSetSource). */
#define PAVISTO_SETS_BUILT_IN 0
#define PAVISTO_SETS_LOADED 1

#ifdef __cplusplus
struct IHrirSets;
#else
typedef struct IHrirSets IHrirSets;
#endif

typedef struct IHrirSetsVtbl {
  /* 0-2. IUnknown, shared with the designer: QueryInterface answers the
   * same three ids with the same pointers; AddRef and Release change the
   * designer's one count. */
  PAVISTO_HRESULT(PAVISTO_CALL* QueryInterface)(IHrirSets* self, const PAVISTO_GUID* iid,
                                                void** out);
  uint32_t(PAVISTO_CALL* AddRef)(IHrirSets* self);
  uint32_t(PAVISTO_CALL* Release)(IHrirSets* self);
  /* 3. Checks a block of bytes (above) and copies it into the object, which
   * then designs from the copy; the host's block is not kept. Clears every
   * designed mark of all six tables (the tables keep their old taps until
   * each direction is designed again), also when the same block is loaded
   * again. The first load takes one allocation of 906 576 bytes; later ones
   * reuse it. E_POINTER, before any other test, for a null block;
   * E_INVALIDARG for another size or a block out of form; E_OUTOFMEMORY
   * when the copy cannot be allocated; E_UNEXPECTED from a callback while a
   * design or batch runs on the object. Every failure changes nothing. */
  PAVISTO_HRESULT(PAVISTO_CALL* LoadSets)(IHrirSets* self, const void* block, uint32_t bytes);
  /* 4. Returns to the compiled sets and frees the loaded copy, clearing
   * every designed mark; does nothing when the compiled sets are in use.
   * S_OK; E_UNEXPECTED, nothing changed, from a callback while a design or
   * batch runs on the object. */
  PAVISTO_HRESULT(PAVISTO_CALL* UseBuiltInSets)(IHrirSets* self);
  /* 5. PAVISTO_SETS_BUILT_IN or PAVISTO_SETS_LOADED. */
  int32_t(PAVISTO_CALL* GetSetSource)(IHrirSets* self);
} IHrirSetsVtbl;

#ifdef __cplusplus
/* The C++ view of the same table. */
struct IHrirSets {
  virtual PAVISTO_HRESULT PAVISTO_CALL QueryInterface(const PAVISTO_GUID& iid, void** out) = 0;
  virtual uint32_t PAVISTO_CALL AddRef() = 0;
  virtual uint32_t PAVISTO_CALL Release() = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL LoadSets(const void* block, uint32_t bytes) = 0;
  virtual PAVISTO_HRESULT PAVISTO_CALL UseBuiltInSets() = 0;
  virtual int32_t PAVISTO_CALL GetSetSource() = 0;

 protected:
  /* Objects are destroyed by Release only. */
  ~IHrirSets() = default;
};
#define PAVISTO_SETS_SLOT_(name, index)                                        \
  static_assert(offsetof(IHrirSetsVtbl, name) == (index) * sizeof(void (*)()), \
                "IHrirSets slot " #name " out of place")
#else
struct IHrirSets {
  const IHrirSetsVtbl* lpVtbl;
};
#define PAVISTO_SETS_SLOT_(name, index)                                             \
  _Static_assert(offsetof(IHrirSetsVtbl, name) == (index) * sizeof(void (*)(void)), \
                 "IHrirSets slot " #name " out of place")
#endif

PAVISTO_SETS_SLOT_(QueryInterface, 0);
PAVISTO_SETS_SLOT_(AddRef, 1);
PAVISTO_SETS_SLOT_(Release, 2);
PAVISTO_SETS_SLOT_(LoadSets, 3);
PAVISTO_SETS_SLOT_(UseBuiltInSets, 4);
PAVISTO_SETS_SLOT_(GetSetSource, 5);
#ifdef __cplusplus
static_assert(sizeof(IHrirSetsVtbl) == 6 * sizeof(void (*)()), "IHrirSets has 6 slots");
#else
_Static_assert(sizeof(IHrirSetsVtbl) == 6 * sizeof(void (*)(void)), "IHrirSets has 6 slots");
#endif
#undef PAVISTO_SETS_SLOT_

#endif /* PAVISTO_H */
