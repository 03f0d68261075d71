// pavisto.dll as a Windows host uses it: loaded at run time, the factory
// found with GetProcAddress, every call made through the interface table.
// On 32-bit x86 the stack pointer is watched around every call: a slot or
// callback compiled with another calling convention than __stdcall leaves it
// displaced.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pavisto.h"
#include "host/grid.h"
#if defined(__i386__)
#include "stack_probe.h"
#endif

namespace {

using CreateFunction = IHrtfDesigner* (*)();

// void (*)() is the neutral function type both casts go through.
template <typename Function>
Function FunctionFrom(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

LPCSTR Ordinal(WORD ordinal) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)); }

TEST(HostLoading, FindsCreatePavistoByNameAndByOrdinal1) {
  HMODULE wide = LoadLibraryW(L"pavisto.dll");
  ASSERT_NE(wide, nullptr) << "LoadLibraryW: error " << GetLastError();
  HMODULE narrow = LoadLibraryA("pavisto.dll");
  EXPECT_EQ(narrow, wide);

  FARPROC byName = GetProcAddress(wide, "CreatePavisto");
  FARPROC byOrdinal = GetProcAddress(wide, Ordinal(1));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byOrdinal, byName);
  // Nothing else is exported, decorated or not.
  EXPECT_EQ(GetProcAddress(wide, Ordinal(2)), nullptr);
  for (const char* name : {"DllMain", "_DllMain@12", "_CreatePavisto", "CreatePavisto@0"}) {
    EXPECT_EQ(GetProcAddress(wide, name), nullptr) << name;
  }

  IHrtfDesigner* designer = FunctionFrom<CreateFunction>(byOrdinal)();
  ASSERT_NE(designer, nullptr);
  EXPECT_EQ(designer->GetSampleRate(), 44100);
  EXPECT_EQ(designer->AddRef(), 2u);
  EXPECT_EQ(designer->Release(), 1u);
  EXPECT_EQ(designer->Release(), 0u);

  EXPECT_TRUE(FreeLibrary(narrow));
  EXPECT_TRUE(FreeLibrary(wide));
}

struct ThreadWork {
  CreateFunction create;
  std::int32_t rate;
};

DWORD WINAPI UseOwnDesigner(LPVOID parameter) {
  ThreadWork& work = *static_cast<ThreadWork*>(parameter);
  IHrtfDesigner* designer = work.create();
  if (designer == nullptr) return 1;
  work.rate = designer->GetSampleRate();
  return designer->Release() == 0 ? 0 : 2;
}

TEST(HostLoading, UnloadsLoadsAgainAndServesAnotherThread) {
  const bool loadedBefore = GetModuleHandleW(L"pavisto.dll") != nullptr;
  HMODULE module = LoadLibraryW(L"pavisto.dll");
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(FreeLibrary(module));
  if (!loadedBefore) {
    EXPECT_EQ(GetModuleHandleW(L"pavisto.dll"), nullptr) << "not unloaded";
  }
  module = LoadLibraryW(L"pavisto.dll");
  ASSERT_NE(module, nullptr);
  const CreateFunction create =
      FunctionFrom<CreateFunction>(GetProcAddress(module, "CreatePavisto"));
  ASSERT_NE(create, nullptr);

  // A thread of the host attaches to the module and uses its own object.
  ThreadWork work{create, 0};
  HANDLE thread = CreateThread(nullptr, 0, &UseOwnDesigner, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD exitCode = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(work.rate, 44100);
  CloseHandle(thread);
  EXPECT_TRUE(FreeLibrary(module));
}

// The calling-convention checks: 32-bit x86 only, where the interface is
// __stdcall. x86-64 Windows has one calling convention.
#if defined(__i386__)

// pavisto.dll, loaded once for the tests that do not load it themselves.
CreateFunction Factory() {
  static const CreateFunction create = [] {
    HMODULE module = LoadLibraryW(L"pavisto.dll");
    return module == nullptr
               ? nullptr
               : FunctionFrom<CreateFunction>(GetProcAddress(module, "CreatePavisto"));
  }();
  return create;
}

struct Direction {
  std::int32_t azimuth;
  std::int32_t elevation;
};

std::vector<Direction> GridDirections() {
  std::vector<Direction> grid;
  pavisto_host::ForEachGridDirection(
      [&](std::int32_t azimuth, std::int32_t elevation) { grid.push_back({azimuth, elevation}); });
  return grid;
}

std::uint32_t Word(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
std::uint32_t Word(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::uint32_t Word(float value) { return std::bit_cast<std::uint32_t>(value); }

// What the callbacks saw: how often they ran, the stack pointer on entry
// (lowest and highest), and whether their arguments made sense.
struct CallbackLog {
  std::int32_t designs = 0;
  std::int32_t progressCalls = 0;
  std::uintptr_t designStackLow = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t designStackHigh = 0;
  std::uintptr_t progressStackLow = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t progressStackHigh = 0;
  std::int32_t lastPercent = -1;
  bool argumentsMakeSense = true;
  std::int32_t stopOnProgressCall = 0;  // 0: never stop
  std::int32_t stopValue = 0;
};

void PAVISTO_CALL RecordDesign(void* user, std::int32_t rate, std::int32_t set,
                               std::int32_t azimuth, std::int32_t elevation) {
  std::uintptr_t stack = 0;
  PAVISTO_READ_STACK_POINTER(stack);
  CallbackLog& log = *static_cast<CallbackLog*>(user);
  ++log.designs;
  log.designStackLow = std::min(log.designStackLow, stack);
  log.designStackHigh = std::max(log.designStackHigh, stack);
  const bool rateOk = rate == 11025 || rate == 22050 || rate == 44100;
  const bool directionOk = azimuth >= 0 && azimuth <= 180 && elevation >= -90 && elevation <= 90;
  if (!rateOk || (set != 0 && set != 1) || !directionOk) log.argumentsMakeSense = false;
}

std::int32_t PAVISTO_CALL RecordProgress(void* user, std::int32_t percent) {
  std::uintptr_t stack = 0;
  PAVISTO_READ_STACK_POINTER(stack);
  CallbackLog& log = *static_cast<CallbackLog*>(user);
  ++log.progressCalls;
  log.progressStackLow = std::min(log.progressStackLow, stack);
  log.progressStackHigh = std::max(log.progressStackHigh, stack);
  if (percent < log.lastPercent || percent < 0 || percent > 100) log.argumentsMakeSense = false;
  log.lastPercent = percent;
  return log.progressCalls == log.stopOnProgressCall ? log.stopValue : 0;
}

// Counts calls after which the stack pointer was not where it was before.
struct StackWatch {
  std::int32_t calls = 0;
  std::int32_t displaced = 0;
  std::string first;

  void Note(std::uintptr_t before, std::uintptr_t after, const char* call) {
    ++calls;
    if (before == after) return;
    if (displaced++ == 0) {
      first = std::string(call) + " moved esp by " +
              std::to_string(static_cast<long long>(after) - static_cast<long long>(before));
    }
  }
};

#define PAVISTO_WATCHED_CALL(watch, call) \
  do {                                    \
    std::uintptr_t before_ = 0;           \
    std::uintptr_t after_ = 0;            \
    PAVISTO_READ_STACK_POINTER(before_);  \
    static_cast<void>(call);              \
    PAVISTO_READ_STACK_POINTER(after_);   \
    (watch).Note(before_, after_, #call); \
  } while (false)

// Probes for the self-test: one function of each convention.
extern "C" __attribute__((noinline)) std::int32_t CdeclAdd(std::int32_t a, std::int32_t b) {
  return a + b;
}
__attribute__((noinline)) std::int32_t PAVISTO_CALL StdcallAdd(std::int32_t a, std::int32_t b) {
  return a + b;
}

// Calls a C-convention function through a __stdcall pointer, the mismatch
// the watch is there to see, and gives back what it read.
__attribute__((noinline)) long long DisplacementOfMismatchedCall() {
  using StdcallFunction = std::int32_t(PAVISTO_CALL*)(std::int32_t, std::int32_t);
  StdcallFunction volatile mismatched =
      reinterpret_cast<StdcallFunction>(reinterpret_cast<void (*)()>(&CdeclAdd));
  std::uintptr_t before = 0;
  std::uintptr_t after = 0;
  PAVISTO_READ_STACK_POINTER(before);
  static_cast<void>(mismatched(1, 2));
  PAVISTO_READ_STACK_POINTER(after);
  // The callee left its arguments behind: put the stack back.
  __asm__ __volatile__("movl %0, %%esp" : : "r"(before));
  return static_cast<long long>(after) - static_cast<long long>(before);
}

TEST(StackBalance, ProbesSeeAConventionMismatch) {
  // The assembly probe: a __stdcall function removes its arguments, a
  // C-convention one does not.
  const std::uint32_t words[2] = {1, 2};
  std::uint32_t removed = 99;
  EXPECT_EQ(PavistoCallAndMeasure(reinterpret_cast<const void*>(&StdcallAdd), words, 2, &removed,
                                  nullptr),
            3u);
  EXPECT_EQ(removed, 8u);
  EXPECT_EQ(
      PavistoCallAndMeasure(reinterpret_cast<const void*>(&CdeclAdd), words, 2, &removed, nullptr),
      3u);
  EXPECT_EQ(removed, 0u);
  // The inline reading around a call through a typed pointer.
  EXPECT_EQ(DisplacementOfMismatchedCall(), -8);
}

// Each of the 27 slots, called by the assembly probe with the arguments
// pushed by hand, removes exactly its arguments (the object pointer and the
// rest, 4 bytes each) on return, as __stdcall does.
TEST(StackBalance, EverySlotRemovesExactlyItsArguments) {
  ASSERT_NE(Factory(), nullptr);
  IHrtfDesigner* designer = Factory()();
  ASSERT_NE(designer, nullptr);
  const void* const* table = *reinterpret_cast<const void* const* const*>(designer);

  CallbackLog log;
  void* out = nullptr;
  std::int16_t firstDelay = 0;
  std::int16_t secondDelay = 0;
  const std::int16_t* firstTaps = nullptr;
  const std::int16_t* secondTaps = nullptr;
  std::int16_t taps[64] = {};
  for (std::int16_t& tap : taps) tap = 1000;
  const std::uint32_t self = Word(designer);
  const auto onDesign = reinterpret_cast<const void*>(&RecordDesign);
  const auto onProgress = reinterpret_cast<const void*>(&RecordProgress);

  struct Row {
    std::int32_t slot;
    const char* name;
    std::vector<std::uint32_t> words;
    bool returnsFloat;
    std::optional<std::uint32_t> result;  // the value in eax, where it is known
  };
  const std::vector<Row> rows = {
      {0, "QueryInterface", {self, Word(&PAVISTO_IID_IUnknown), Word(&out)}, false, 0u},
      {1, "AddRef", {self}, false, 3u},
      {2, "Release", {self}, false, 2u},
      {3, "SetFilterLength", {self, Word(64)}, false, 0u},
      {4, "SetSampleRate", {self, Word(22050)}, false, 0u},
      {5, "SetAlternateSet", {self, Word(1)}, false, 0u},
      {6, "SetDelayScale", {self, Word(1.5f)}, false, 0u},
      {7, "SetFrequencyScale", {self, Word(0.8f)}, false, 0u},
      {8, "SetBandShift", {self, Word(1.3f)}, false, 0u},
      {9, "SetFlattening", {self, Word(0.7f)}, false, 0u},
      {10, "GetFilterLength", {self}, false, 64u},
      {11, "GetSampleRate", {self}, false, 22050u},
      {12, "GetAlternateSet", {self}, false, 1u},
      {13, "GetDelayScale", {self}, true, std::nullopt},
      {14, "GetFrequencyScale", {self}, true, std::nullopt},
      {15, "GetBandShift", {self}, true, std::nullopt},
      {16, "GetFlattening", {self}, true, std::nullopt},
      {17,
       "GetFilter",
       {self, Word(90), Word(0), Word(&firstDelay), Word(&firstTaps), Word(&secondDelay),
        Word(&secondTaps)},
       false,
       std::nullopt},
      {18,
       "SetFilter",
       {self, Word(90), Word(0), Word(std::int32_t{-3}), Word(taps), Word(std::int32_t{5}),
        Word(taps)},
       false,
       std::nullopt},
      {19, "DesignFilter", {self, Word(90), Word(0)}, false, std::nullopt},
      {20, "DesignElevation", {self, Word(90)}, false, std::nullopt},
      {21, "DesignAll", {self}, false, std::nullopt},
      {22, "DesignAllSetsAndRates", {self}, false, std::nullopt},
      {23, "Reserved1", {self, Word(7)}, false, Word(PAVISTO_E_NOTIMPL)},
      {24, "Reserved2", {self, Word(-7)}, false, Word(PAVISTO_E_NOTIMPL)},
      {25, "SetDesignCallback", {self, Word(&log), Word(onDesign)}, false, 0u},
      {26, "SetProgressCallback", {self, Word(&log), Word(onProgress)}, false, 0u},
  };
  const float floats[] = {1.5f, 0.8f, 1.3f, 0.7f};  // slots 13..16 return what 6..9 set

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t removed = 0;
    float floatResult = std::nanf("");
    const std::uint32_t count = static_cast<std::uint32_t>(row.words.size());
    const std::uint32_t result =
        PavistoCallAndMeasure(table[row.slot], row.words.data(), count, &removed,
                              row.returnsFloat ? &floatResult : nullptr);
    EXPECT_EQ(removed, 4 * count) << "slot " << row.slot << " is not __stdcall";
    if (row.result) {
      EXPECT_EQ(result, *row.result) << "slot " << row.slot;
    }
    if (row.returnsFloat) {
      EXPECT_EQ(floatResult, floats[row.slot - 13]) << "slot " << row.slot;
    }
  }
  EXPECT_EQ(out, static_cast<void*>(designer));
  EXPECT_EQ(designer->Release(), 1u);  // the reference QueryInterface added
  EXPECT_EQ(designer->Release(), 0u);
}

// Every pointer argument of the DLL's table null in turn, pushed by hand as
// a C host's call would push it: E_POINTER, the arguments removed as
// __stdcall does, the other outputs cleared and nothing designed.
TEST(StackBalance, NullPointerArgumentsAreRefusedInTheDll) {
  ASSERT_NE(Factory(), nullptr);
  IHrtfDesigner* designer = Factory()();
  ASSERT_NE(designer, nullptr);
  ASSERT_EQ(designer->SetFilterLength(40), PAVISTO_S_OK);
  CallbackLog log;
  ASSERT_EQ(designer->SetDesignCallback(&log, &RecordDesign), PAVISTO_S_OK);
  const void* const* table = *reinterpret_cast<const void* const* const*>(designer);
  const std::uint32_t self = Word(designer);
  std::int16_t taps[40] = {};
  void* out = nullptr;
  std::int16_t firstDelay = 0, secondDelay = 0;
  const std::int16_t* firstTaps = nullptr;
  const std::int16_t* secondTaps = nullptr;

  struct Row {
    std::int32_t slot;
    const char* name;
    std::vector<std::uint32_t> words;
  };
  const std::uint32_t null = 0;
  const std::vector<Row> rows = {
      {0, "QueryInterface iid", {self, null, Word(&out)}},
      {0, "QueryInterface out", {self, Word(&IID_IHrtfDesigner), null}},
      {17, "GetFilter first delay",
       {self, Word(90), Word(0), null, Word(&firstTaps), Word(&secondDelay), Word(&secondTaps)}},
      {17, "GetFilter first taps",
       {self, Word(90), Word(0), Word(&firstDelay), null, Word(&secondDelay), Word(&secondTaps)}},
      {17, "GetFilter second delay",
       {self, Word(90), Word(0), Word(&firstDelay), Word(&firstTaps), null, Word(&secondTaps)}},
      {17, "GetFilter second taps",
       {self, Word(90), Word(0), Word(&firstDelay), Word(&firstTaps), Word(&secondDelay), null}},
      {18, "SetFilter first taps",
       {self, Word(90), Word(0), Word(1), null, Word(2), Word(taps)}},
      {18, "SetFilter second taps",
       {self, Word(90), Word(0), Word(1), Word(taps), Word(2), null}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    out = designer;
    firstDelay = secondDelay = 9;
    firstTaps = secondTaps = taps;
    std::uint32_t removed = 0;
    const std::uint32_t count = static_cast<std::uint32_t>(row.words.size());
    const std::uint32_t result =
        PavistoCallAndMeasure(table[row.slot], row.words.data(), count, &removed, nullptr);
    EXPECT_EQ(result, Word(PAVISTO_E_POINTER));
    EXPECT_EQ(removed, 4 * count);
    if (row.slot == 0) {
      // A null id still clears the out pointer; a null out is not written.
      EXPECT_EQ(out, row.words[1] == null ? nullptr : static_cast<void*>(designer));
    }
    if (row.slot == 17) {
      // The outputs that were given are cleared.
      EXPECT_TRUE(row.words[3] == null || firstDelay == 0);
      EXPECT_TRUE(row.words[4] == null || firstTaps == nullptr);
      EXPECT_TRUE(row.words[5] == null || secondDelay == 0);
      EXPECT_TRUE(row.words[6] == null || secondTaps == nullptr);
    }
  }
  EXPECT_EQ(log.designs, 0);
  EXPECT_EQ(designer->AddRef(), 2u);  // no reference was added
  EXPECT_EQ(designer->Release(), 1u);
  EXPECT_EQ(designer->Release(), 0u);
}

// The six slots of IHrirSets, reached by QueryInterface: the three IUnknown
// slots go through this-adjusting thunks to the designer's own, which must
// stay __stdcall too.
TEST(StackBalance, EveryHrirSetsSlotRemovesExactlyItsArguments) {
  ASSERT_NE(Factory(), nullptr);
  IHrtfDesigner* designer = Factory()();
  ASSERT_NE(designer, nullptr);
  void* sets = nullptr;
  ASSERT_EQ(designer->QueryInterface(IID_IHrirSets, &sets), PAVISTO_S_OK);
  ASSERT_NE(sets, nullptr);
  const void* const* table = *static_cast<const void* const* const*>(sets);
  ASSERT_EQ(designer->SetFilterLength(32), PAVISTO_S_OK);
  std::int16_t d1 = 0, d2 = 0;
  const std::int16_t *t1 = nullptr, *t2 = nullptr;
  ASSERT_EQ(designer->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  const std::int16_t compiledDelay = d1;

  // A block of impulses without ITD, and one byte too short.
  std::vector<std::uint8_t> block(PAVISTO_HRIR_SETS_BYTES, 0);
  for (std::size_t offset = 0; offset < block.size(); offset += 204) block[offset + 1] = 0x20;
  void* out = nullptr;
  const std::uint32_t self = Word(sets);
  struct Row {
    std::int32_t slot;
    const char* name;
    std::vector<std::uint32_t> words;
    std::uint32_t result;
  };
  const std::vector<Row> rows = {
      {0, "QueryInterface", {self, Word(&PAVISTO_IID_IUnknown), Word(&out)}, 0u},
      {1, "AddRef", {self}, 4u},
      {2, "Release", {self}, 3u},
      {3, "LoadSets", {self, Word(block.data()), Word(static_cast<std::int32_t>(PAVISTO_HRIR_SETS_BYTES - 1))},
       Word(PAVISTO_E_INVALIDARG)},
      {3, "LoadSets", {self, Word(block.data()), Word(static_cast<std::int32_t>(PAVISTO_HRIR_SETS_BYTES))}, 0u},
      {5, "GetSetSource", {self}, Word(PAVISTO_SETS_LOADED)},
      {4, "UseBuiltInSets", {self}, 0u},
      {5, "GetSetSource", {self}, Word(PAVISTO_SETS_BUILT_IN)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint32_t removed = 0;
    const std::uint32_t count = static_cast<std::uint32_t>(row.words.size());
    const std::uint32_t result =
        PavistoCallAndMeasure(table[row.slot], row.words.data(), count, &removed, nullptr);
    EXPECT_EQ(removed, 4 * count) << "slot " << row.slot << " is not __stdcall";
    EXPECT_EQ(result, row.result) << "slot " << row.slot;
    if (row.slot == 3 && row.result == 0u) {
      // The loaded block designs here: no ITD, so no delay.
      ASSERT_EQ(designer->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
      EXPECT_EQ(d1, 0);
    }
  }
  EXPECT_EQ(out, static_cast<void*>(designer));  // IUnknown is the designer
  ASSERT_EQ(designer->GetFilter(90, 0, &d1, &t1, &d2, &t2), PAVISTO_S_OK);
  EXPECT_EQ(d1, compiledDelay);
  EXPECT_EQ(designer->Release(), 2u);
  EXPECT_EQ(static_cast<IHrirSets*>(sets)->Release(), 1u);
  EXPECT_EQ(designer->Release(), 0u);
}

// A long run through all 27 slots in the host's own typed calls, with
// sensible arguments and both callbacks registered, comparing the stack
// pointer before and after every call.
TEST(StackBalance, LongLoopThroughEverySlotAndBothCallbacks) {
  ASSERT_NE(Factory(), nullptr);
  IHrtfDesigner* designer = Factory()();
  ASSERT_NE(designer, nullptr);
  const std::vector<Direction> grid = GridDirections();
  ASSERT_EQ(grid.size(), 1111u);
  CallbackLog log;
  StackWatch watch;
  std::int16_t taps[100];
  for (std::int32_t k = 0; k < 100; ++k) taps[k] = static_cast<std::int16_t>(16384 - 150 * k);
  constexpr std::int32_t rates[3] = {11025, 22050, 44100};

  constexpr std::int32_t kIterations = 2000;
  for (std::int32_t i = 0; i < kIterations; ++i) {
    // Most calls are rejected or find the work done; every 1000th is accepted
    // and sends the batch operations through all 6666 designs again.
    const bool accept = i % 1000 == 0;
    const Direction d = grid[static_cast<std::size_t>(i * 7) % grid.size()];
    void* out = nullptr;
    std::int16_t firstDelay = 0;
    std::int16_t secondDelay = 0;
    const std::int16_t* firstTaps = nullptr;
    const std::int16_t* secondTaps = nullptr;
    PAVISTO_WATCHED_CALL(
        watch, designer->QueryInterface(i % 2 ? PAVISTO_IID_IUnknown : IID_IHrtfDesigner, &out));
    PAVISTO_WATCHED_CALL(watch, designer->AddRef());
    PAVISTO_WATCHED_CALL(watch, designer->Release());
    PAVISTO_WATCHED_CALL(watch, designer->Release());
    PAVISTO_WATCHED_CALL(watch, designer->SetFilterLength(accept ? 64 : 24 + (i % 2) * 77));
    PAVISTO_WATCHED_CALL(watch, designer->SetSampleRate(i % 5 == 4 ? 48000 : rates[i % 3]));
    PAVISTO_WATCHED_CALL(watch, designer->SetAlternateSet(i % 2));
    PAVISTO_WATCHED_CALL(watch, designer->SetDelayScale(accept ? 1.5f : 2.5f));
    PAVISTO_WATCHED_CALL(watch, designer->SetFrequencyScale(accept ? 0.8f : 0.25f));
    PAVISTO_WATCHED_CALL(watch, designer->SetBandShift(accept ? 1.3f : std::nanf("")));
    PAVISTO_WATCHED_CALL(watch, designer->SetFlattening(accept ? 0.7f : -1.0f));
    PAVISTO_WATCHED_CALL(watch, designer->GetFilterLength());
    PAVISTO_WATCHED_CALL(watch, designer->GetSampleRate());
    PAVISTO_WATCHED_CALL(watch, designer->GetAlternateSet());
    PAVISTO_WATCHED_CALL(watch, designer->GetDelayScale());
    PAVISTO_WATCHED_CALL(watch, designer->GetFrequencyScale());
    PAVISTO_WATCHED_CALL(watch, designer->GetBandShift());
    PAVISTO_WATCHED_CALL(watch, designer->GetFlattening());
    PAVISTO_WATCHED_CALL(watch, designer->SetDesignCallback(&log, &RecordDesign));
    PAVISTO_WATCHED_CALL(watch, designer->SetProgressCallback(&log, &RecordProgress));
    PAVISTO_WATCHED_CALL(
        watch, designer->GetFilter(i % 2 ? -d.azimuth : d.azimuth, d.elevation, &firstDelay,
                                   &firstTaps, &secondDelay, &secondTaps));
    PAVISTO_WATCHED_CALL(watch, designer->SetFilter(d.azimuth, d.elevation, 7, taps, 0, taps));
    PAVISTO_WATCHED_CALL(watch, designer->DesignFilter(d.azimuth, d.elevation));
    PAVISTO_WATCHED_CALL(watch, designer->DesignElevation(d.elevation));
    log.lastPercent = -1;  // each batch counts up from 0
    PAVISTO_WATCHED_CALL(watch, designer->DesignAll());
    log.lastPercent = -1;
    PAVISTO_WATCHED_CALL(watch, designer->DesignAllSetsAndRates());
    PAVISTO_WATCHED_CALL(watch, designer->Reserved1(i));
    PAVISTO_WATCHED_CALL(watch, designer->Reserved2(-i));
  }
  EXPECT_EQ(watch.calls, kIterations * 28);
  EXPECT_EQ(watch.displaced, 0) << "first: " << watch.first;
  EXPECT_TRUE(log.argumentsMakeSense);
  EXPECT_EQ(designer->Release(), 0u);
}

// The module calls both callbacks as __stdcall functions: over a whole batch
// each callback is entered at one and the same stack depth, so no call of it
// left the module's stack displaced, and the batch returns with the host's
// stack where it was.
TEST(StackBalance, CallbacksLeaveTheModuleStackInPlace) {
  ASSERT_NE(Factory(), nullptr);
  IHrtfDesigner* designer = Factory()();
  ASSERT_NE(designer, nullptr);
  ASSERT_EQ(designer->SetFilterLength(64), PAVISTO_S_OK);
  CallbackLog log;
  ASSERT_EQ(designer->SetDesignCallback(&log, &RecordDesign), PAVISTO_S_OK);
  ASSERT_EQ(designer->SetProgressCallback(&log, &RecordProgress), PAVISTO_S_OK);
  StackWatch watch;

  PAVISTO_HRESULT result = PAVISTO_E_UNEXPECTED;
  PAVISTO_WATCHED_CALL(watch, result = designer->DesignAllSetsAndRates());
  EXPECT_EQ(result, PAVISTO_S_OK);
  EXPECT_EQ(log.designs, 6666);
  EXPECT_EQ(log.progressCalls, 186);
  EXPECT_EQ(log.lastPercent, 100);
  EXPECT_TRUE(log.argumentsMakeSense);
  EXPECT_EQ(log.designStackLow, log.designStackHigh) << "the design callback drifted";
  EXPECT_EQ(log.progressStackLow, log.progressStackHigh) << "the progress callback drifted";

  // A progress callback's result comes back through the convention too: the
  // third call stops the batch with 7.
  ASSERT_EQ(designer->SetFlattening(0.7f), PAVISTO_S_OK);  // everything to design again
  log = CallbackLog{};
  log.stopOnProgressCall = 3;
  log.stopValue = 7;
  PAVISTO_WATCHED_CALL(watch, result = designer->DesignAll());
  EXPECT_EQ(result, 7);
  EXPECT_EQ(log.progressCalls, 3);
  EXPECT_EQ(log.designs, 1 + 16 + 16);  // the rings -90, -84 and -78
  EXPECT_EQ(log.designStackLow, log.designStackHigh);
  EXPECT_EQ(log.progressStackLow, log.progressStackHigh);
  EXPECT_EQ(watch.displaced, 0) << "first: " << watch.first;
  EXPECT_EQ(designer->Release(), 0u);
}

#endif  // __i386__

}  // namespace
