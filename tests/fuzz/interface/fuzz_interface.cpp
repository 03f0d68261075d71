// libFuzzer target on the designer's interface: random call sequences on up
// to four objects, calls back into the designers from inside their design
// and progress callbacks, and failed allocations injected at chosen
// requests. Every result is held against a model of what the interface
// promises: result codes, getters, reference counts, the designed marks of
// all six tables, the allocations made (none outside SetFilterLength and
// creation), and the taps and delays, compared with those of fresh reference
// designers that run the same settings without anything else going on. The
// objects' IHrirSets interface loads host blocks (good ones, ones out of
// form, from inside callbacks too) and returns to the built-in sets; the
// references load the same block.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "data/hrir_data.h"
#include "designer/hrtf_designer.h"
#include "storage/allocation.h"

namespace {

using pavisto::HrtfDesigner;

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "fuzz_interface: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}
#define CHECK(condition, ...) \
  do {                        \
    if (!(condition)) Fail(#condition, ##__VA_ARGS__); \
  } while (false)

// ---- Allocation seam: counts requests, fails the chosen one. -------------
struct Injector {
  long long requests = 0;
  long long failAt = 0;     // request number to fail, 0 = none
  bool failFrom = false;    // and every later one
  bool bypass = false;      // reference designers: neither counted nor failed
};
Injector g_inject;

void* Allocate(std::size_t bytes) {
  if (!g_inject.bypass) {
    const long long k = ++g_inject.requests;
    if (g_inject.failAt != 0 && (k == g_inject.failAt || (g_inject.failFrom && k > g_inject.failAt)))
      return nullptr;
  }
  return std::malloc(bytes);
}
void Release(void* block) { std::free(block); }

// Will request number `requests + offset` (1-based offset) fail?
bool WillFail(long long offset) {
  const long long k = g_inject.requests + offset;
  return g_inject.failAt != 0 && (k == g_inject.failAt || (g_inject.failFrom && k > g_inject.failAt));
}

// ---- The grid, stated independently of the library. ---------------------
bool OnGrid(std::int32_t az, std::int32_t el) {
  if (el < -90 || el > 90 || el % 6 != 0 || az < 0 || az > 180) return false;
  const std::int32_t a = el < 0 ? -el : el;
  const std::int32_t step = a == 90 ? 181 : a > 60 ? 12 : a > 30 ? 6 : 3;
  return az % step == 0;
}
std::int32_t Ring(std::int32_t el) {
  const std::int32_t a = el < 0 ? -el : el;
  return a == 90 ? 1 : a > 60 ? 16 : a > 30 ? 31 : 61;
}
std::int32_t RateOf(std::int32_t index) { return index == 0 ? 11025 : index == 1 ? 22050 : 44100; }
std::size_t MarkAt(std::int32_t set, std::int32_t rate, std::int32_t az, std::int32_t el) {
  return static_cast<std::size_t>((set * 3 + rate) * 1891 + (az / 3) * 31 + el / 6 + 15);
}

// ---- Reference designers: fresh objects per setting combination. --------
// ---- Host blocks for IHrirSets::LoadSets. ---------------------------------
// Good blocks 1 and 2 (0 stands for the built-in sets): the built-in block
// with its two sets exchanged, and with every ITD 1.5 times as large. Then
// blocks out of form: a NaN, a negative and a too large far-ear ITD, a
// near-ear ITD that is not 0, a median-plane pair whose ears differ, and a
// good block one byte short.
constexpr int kGoodBlocks = 3;
std::vector<std::vector<std::uint8_t>>& g_blocks = *new std::vector<std::vector<std::uint8_t>>;

constexpr std::size_t kRecordBytes = pavisto::kHrirRecordBytes;
void PutItd(std::vector<std::uint8_t>& block, std::size_t record, float itd) {
  std::memcpy(block.data() + record * kRecordBytes + offsetof(pavisto::HrirRecord, itd), &itd, 4);
}
float ItdAt(const std::vector<std::uint8_t>& block, std::size_t record) {
  float itd;
  std::memcpy(&itd, block.data() + record * kRecordBytes + offsetof(pavisto::HrirRecord, itd), 4);
  return itd;
}

void MakeBlocks() {
  const std::uint8_t* builtIn = pavisto::HrirBlock();
  const auto setBytes = static_cast<std::size_t>(pavisto::kHrirSetBytes);
  const auto records = static_cast<std::size_t>(2 * pavisto::kRecordCount);
  const std::vector<std::uint8_t> original(builtIn, builtIn + 2 * setBytes);
  std::vector<std::uint8_t> swapped(original.begin() + static_cast<std::ptrdiff_t>(setBytes), original.end());
  swapped.insert(swapped.end(), original.begin(), original.begin() + static_cast<std::ptrdiff_t>(setBytes));
  std::vector<std::uint8_t> wider = original;
  for (std::size_t r = 0; r < records; ++r) PutItd(wider, r, ItdAt(original, r) * 1.5f);
  g_blocks = {{}, swapped, wider};
  const std::size_t lateral = pavisto::RecordIndexOf(90, 0), median = pavisto::RecordIndexOf(0, 30);
  for (const float itd : {std::numeric_limits<float>::quiet_NaN(), -1.0f, PAVISTO_LARGEST_LOADED_ITD * 1.01f}) {
    g_blocks.push_back(swapped);
    PutItd(g_blocks.back(), static_cast<std::size_t>(pavisto::kRecordCount) + lateral, itd);  // in set 1
  }
  g_blocks.push_back(swapped);
  PutItd(g_blocks.back(), lateral + 1, 0.5f);
  g_blocks.push_back(swapped);
  g_blocks.back()[median * kRecordBytes] ^= 1u;
  g_blocks.push_back(swapped);
  g_blocks.back().pop_back();
}

using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t, std::uint32_t, std::int32_t>;
// Kept from input to input (they are only ever read), and never destroyed,
// so that they stay reachable and are no leak.
std::map<Key, IHrtfDesigner*>& g_references = *new std::map<Key, IHrtfDesigner*>;

std::uint32_t Bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The designed pair (far record then near record, 2 (n + 1) elements).
std::vector<std::int16_t> ReferencePair(std::int32_t n, std::int32_t set, std::int32_t rate,
                                        const float (&p)[4], std::int32_t sets, std::int32_t az,
                                        std::int32_t el) {
  const Key key{n, set, rate, Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[3]), sets};
  g_inject.bypass = true;
  if (g_references.count(key) == 0 && g_references.size() >= 8) {  // bounded memory
    for (auto& entry : g_references) entry.second->Release();
    g_references.clear();
  }
  IHrtfDesigner*& ref = g_references[key];
  if (ref == nullptr) {
    ref = CreatePavisto();
    CHECK(ref != nullptr && ref->SetFilterLength(n) == PAVISTO_S_OK);
    ref->SetAlternateSet(set);
    ref->SetSampleRate(RateOf(rate));
    ref->SetDelayScale(p[0]);
    ref->SetFrequencyScale(p[1]);
    ref->SetBandShift(p[2]);
    ref->SetFlattening(p[3]);
    if (sets != 0) {
      void* pointer = nullptr;
      CHECK(ref->QueryInterface(IID_IHrirSets, &pointer) == PAVISTO_S_OK);
      auto* loader = static_cast<IHrirSets*>(pointer);
      const std::vector<std::uint8_t>& block = g_blocks[static_cast<std::size_t>(sets)];
      CHECK(loader->LoadSets(block.data(), static_cast<std::uint32_t>(block.size())) == PAVISTO_S_OK);
      loader->Release();
    }
  }
  std::int16_t d1, d2;
  const std::int16_t *t1, *t2;
  CHECK(ref->GetFilter(az, el, &d1, &t1, &d2, &t2) == PAVISTO_S_OK);
  g_inject.bypass = false;
  return std::vector<std::int16_t>(t1, t1 + 2 * (n + 1));
}

// ---- Model of one fuzzed object. -----------------------------------------
struct Model {
  IHrtfDesigner* hrtf = nullptr;
  std::uint32_t count = 0;
  std::int32_t depth = 0;  // operations of this object running (callbacks)
  bool hasDirectory = false;
  bool hasTables = false;
  std::int32_t length = 0, rate = 2, set = 0;
  float params[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::int32_t sets = 0;    // 0: the built-in sets, else the good block loaded
  bool hasCopy = false;     // holds the copy of a loaded block
  std::vector<std::uint8_t> marks = std::vector<std::uint8_t>(6 * 1891, 0);
  bool designCallback = false, progressCallback = false;
  std::vector<std::int32_t> percents;
  bool allTables = false;  // inside DesignAllSetsAndRates
};

// Marks rings [0, rings) of tables [firstTable, ...) as designed, 31 rings a
// table in set-major order: what a batch leaves when no callback interferes.
void MarkRings(Model& m, std::int32_t table, std::size_t rings, std::int32_t onlyElevation = 99) {
  for (std::size_t k = 0; k < rings; ++k) {
    const std::int32_t t = table + static_cast<std::int32_t>(k / 31);
    const std::int32_t el = onlyElevation != 99 ? onlyElevation : -90 + 6 * static_cast<std::int32_t>(k % 31);
    for (std::int32_t az = 0; az <= 180; az += 3)
      if (OnGrid(az, el)) m.marks[MarkAt(t / 3, t % 3, az, el)] = 1;
  }
}

constexpr int kObjects = 4;
std::array<Model, kObjects> g_models;
FuzzedDataProvider* g_data = nullptr;
long long g_disturbances = 0;  // settings or records changed from a callback
int g_batchBudget = 0;          // whole-table batches left in this input
bool g_allTablesAllowed = false;

const float kValues[] = {0.5f, 0.75f, 1.0f, 1.25f, 2.0f, 0.4999999702f, 2.0000002f, 0.0f, -1.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};

std::int32_t Int(std::int32_t low, std::int32_t high) {
  return g_data->ConsumeIntegralInRange<std::int32_t>(low, high);
}

float PickValue() {
  if (g_data->ConsumeBool()) return g_data->PickValueInArray(kValues);
  return g_data->ConsumeFloatingPointInRange(0.4f, 2.1f);
}
bool Valid(float v) { return v >= 0.5f && v <= 2.0f; }

// After any call on object i: destroyed once its count is 0 and nothing of
// it runs any more.
void AfterCall(int i) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  if (m.hrtf != nullptr && m.count == 0 && m.depth == 0) m = Model{};
}

void CheckMarks(const Model& m) {
  if (!m.hasTables) return;
  const HrtfDesigner& d = *HrtfDesigner::From(m.hrtf);
  CHECK(std::memcmp(d.storage.marks, m.marks.data(), m.marks.size()) == 0);
}

void ClearMarks(Model& m) { std::fill(m.marks.begin(), m.marks.end(), 0); }

void PickDirection(std::int32_t& az, std::int32_t& el, bool mirror) {
  if (Int(0, 15) == 15) {
    az = Int(-200, 200);
    el = Int(-100, 100);
    return;
  }
  if (g_data->ConsumeBool()) {
    // A few directions often, so that calls meet on the same records.
    static constexpr std::int32_t kOften[][2] = {{90, 0}, {0, 0}, {3, -6}, {180, 84}, {0, 90}};
    const auto& d = kOften[Int(0, 4)];
    az = mirror && g_data->ConsumeBool() ? -d[0] : d[0];
    el = d[1];
    return;
  }
  el = -90 + 6 * Int(0, 30);
  const std::int32_t a = el < 0 ? -el : el;
  const std::int32_t step = a == 90 ? 181 : a > 60 ? 12 : a > 30 ? 6 : 3;
  az = step * Int(0, 180 / step);
  if (mirror && g_data->ConsumeBool()) az = -az;
}

void DoGetFilter(int i, bool topLevel);

// What a design callback does: one byte of the input chooses.
void PAVISTO_CALL OnDesign(void* user, std::int32_t rate, std::int32_t set, std::int32_t az,
                           std::int32_t el) {
  const int i = static_cast<int>(reinterpret_cast<std::intptr_t>(user));
  Model& m = g_models[static_cast<std::size_t>(i)];
  CHECK(m.hrtf != nullptr && m.depth > 0);
  const std::int32_t rateIndex = rate == 11025 ? 0 : rate == 22050 ? 1 : 2;
  if (m.allTables) {
    m.set = set;  // the batch steps through the six tables
    m.rate = rateIndex;
  }
  CHECK(rate == RateOf(m.rate) && set == m.set, rate, set);
  CHECK(OnGrid(az, el), az, el);
  m.marks[MarkAt(set, rateIndex, az, el)] = 1;
  if (g_data->remaining_bytes() == 0 || m.depth > 2) return;
  switch (Int(0, 15)) {
    case 4:
      CHECK(m.hrtf->SetFilterLength(32) == PAVISTO_E_UNEXPECTED);
      break;
    case 5:
      DoGetFilter(i, false);
      break;
    case 6: {
      const std::int32_t r = Int(0, 2);
      CHECK(m.hrtf->SetSampleRate(RateOf(r)) == PAVISTO_S_OK);
      m.rate = r;
      ++g_disturbances;
      break;
    }
    case 7: {
      const float v = g_data->PickValueInArray({0.5f, 1.0f, 1.5f, 2.0f});
      CHECK(m.hrtf->SetFlattening(v) == PAVISTO_S_OK);
      m.params[3] = v;
      ClearMarks(m);
      ++g_disturbances;
      break;
    }
    case 8:
      CHECK(m.hrtf->Release() == (m.count == 0 ? 0u : m.count - 1));
      if (m.count != 0) --m.count;
      break;
    case 9:
      CHECK(m.hrtf->AddRef() == m.count + 1);
      ++m.count;
      break;
    case 10: {
      std::int16_t taps[100] = {};
      taps[0] = 1234;
      CHECK(m.hrtf->SetFilter(az, el, 3, taps, 4, taps) == PAVISTO_S_OK);
      m.marks[MarkAt(m.set, m.rate, az, el)] = 0;
      ++g_disturbances;
      break;
    }
    case 11: {
      const int j = Int(0, kObjects - 1);
      if (j != i && g_models[static_cast<std::size_t>(j)].hrtf != nullptr) DoGetFilter(j, false);
      break;
    }
    case 12:
    case 13: {
      // The sets cannot change under a running design.
      void* pointer = nullptr;
      CHECK(m.hrtf->QueryInterface(IID_IHrirSets, &pointer) == PAVISTO_S_OK);
      ++m.count;
      auto* sets = static_cast<IHrirSets*>(pointer);
      const std::vector<std::uint8_t>& block = g_blocks[1];
      const PAVISTO_HRESULT r = Int(0, 1) == 0
                                    ? sets->LoadSets(block.data(), static_cast<std::uint32_t>(block.size()))
                                    : sets->UseBuiltInSets();
      CHECK(r == PAVISTO_E_UNEXPECTED, r);
      CHECK(sets->GetSetSource() == (m.sets != 0 ? PAVISTO_SETS_LOADED : PAVISTO_SETS_BUILT_IN));
      CHECK(sets->Release() == m.count - 1);
      --m.count;
      break;
    }
    default:
      break;
  }
}

std::int32_t PAVISTO_CALL OnProgress(void* user, std::int32_t percent) {
  const int i = static_cast<int>(reinterpret_cast<std::intptr_t>(user));
  Model& m = g_models[static_cast<std::size_t>(i)];
  CHECK(m.hrtf != nullptr && m.depth > 0);
  m.percents.push_back(percent);
  if (g_data->remaining_bytes() == 0) return 0;
  const std::int32_t choice = Int(0, 31);
  if (choice == 1) return 7;
  if (choice == 2) return -5;
  if (choice == 3) {
    CHECK(m.hrtf->AddRef() == m.count + 1);
    ++m.count;
  }
  if (choice == 4) {
    CHECK(m.hrtf->Release() == (m.count == 0 ? 0u : m.count - 1));
    if (m.count != 0) --m.count;
  }
  return 0;
}

// A call on object i that may call back: the model's depth follows it.
template <typename Call>
auto Running(int i, Call call) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  ++m.depth;
  const long long before = g_inject.requests;
  auto result = call(m.hrtf);
  CHECK(g_inject.requests == before, g_inject.requests - before);  // designs allocate nothing
  --m.depth;
  return result;
}

void DoGetFilter(int i, bool topLevel) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  std::int32_t az, el;
  PickDirection(az, el, true);
  const unsigned nulls = topLevel && Int(0, 7) == 7
                             ? Int(1, 15)
                             : 0u;
  std::int16_t d1 = 9, d2 = 9;
  const std::int16_t* t1 = reinterpret_cast<const std::int16_t*>(&m);
  const std::int16_t* t2 = t1;
  const std::int32_t folded = az < 0 ? -az : az;
  const bool valid = az >= -180 && OnGrid(folded, el);
  const std::int32_t n = m.length, set = m.set, rate = m.rate, sets = m.sets;
  const float params[4] = {m.params[0], m.params[1], m.params[2], m.params[3]};
  const long long disturbances = g_disturbances;
  const PAVISTO_HRESULT expected = nulls != 0   ? PAVISTO_E_POINTER
                                   : !valid      ? PAVISTO_E_INVALIDARG
                                   : !m.hasTables ? PAVISTO_E_UNEXPECTED
                                                 : PAVISTO_S_OK;
  const PAVISTO_HRESULT result = Running(i, [&](IHrtfDesigner* h) {
    return h->GetFilter(az, el, (nulls & 1u) ? nullptr : &d1, (nulls & 2u) ? nullptr : &t1,
                        (nulls & 4u) ? nullptr : &d2, (nulls & 8u) ? nullptr : &t2);
  });
  CHECK(result == expected, result, expected);
  if (result == PAVISTO_S_OK && !m.designCallback) m.marks[MarkAt(set, rate, folded, el)] = 1;
  if (result != PAVISTO_S_OK) {
    CHECK(((nulls & 1u) || d1 == 0) && ((nulls & 4u) || d2 == 0));
    CHECK(((nulls & 2u) || t1 == nullptr) && ((nulls & 8u) || t2 == nullptr));
  } else if (topLevel && disturbances == g_disturbances && m.count > 0) {
    // The handed-out pair, in first-ear/second-ear order, against a design
    // made by a reference designer with the settings of the call.
    const std::vector<std::int16_t> ref = ReferencePair(n, set, rate, params, sets, folded, el);
    const std::int16_t* far = az < 0 ? t2 : t1;
    const std::int16_t* near = az < 0 ? t1 : t2;
    CHECK(near == far + n + 1);
    CHECK(std::memcmp(far, ref.data(), ref.size() * sizeof(std::int16_t)) == 0, folded, el);
    CHECK((az < 0 ? d2 : d1) == ref[static_cast<std::size_t>(n)]);
    CHECK((az < 0 ? d1 : d2) == ref[static_cast<std::size_t>(2 * n + 1)]);
  }
  AfterCall(i);
}

// A marked direction holds the design of the settings in force.
void CheckMarkedDirection(int i) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  std::int32_t az, el;
  PickDirection(az, el, false);
  if (!m.hasTables || !OnGrid(az, el) || m.marks[MarkAt(m.set, m.rate, az, el)] == 0) return;
  const HrtfDesigner& d = *HrtfDesigner::From(m.hrtf);
  const std::int16_t* records =
      d.CurrentTable() +
      static_cast<std::ptrdiff_t>(pavisto::RecordIndexOf(az, el)) * (m.length + 1);
  const std::vector<std::int16_t> ref = ReferencePair(m.length, m.set, m.rate, m.params, m.sets, az, el);
  CHECK(std::memcmp(records, ref.data(), ref.size() * sizeof(std::int16_t)) == 0, az, el);
}

void DoSetFilterLength(int i) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  const std::int32_t n = g_data->PickValueInArray({32, 25, 40, 64, 100, 24, 101, 0, -5});
  PAVISTO_HRESULT expected = PAVISTO_S_OK;
  if (n < 25 || n > 100) {
    expected = PAVISTO_E_INVALIDARG;
  } else if (!m.hasDirectory && WillFail(1)) {
    expected = PAVISTO_E_OUTOFMEMORY;  // nothing changes
  } else {
    const long long first = m.hasDirectory ? 1 : 2;
    bool tableFailed = false, bufferFailed = false;
    for (long long k = 0; k < 6; ++k) {
      if (WillFail(first + k)) {
        tableFailed = true;
        break;
      }
    }
    if (!tableFailed)
      for (long long k = 6; k < 10; ++k) bufferFailed = bufferFailed || WillFail(first + k);
    m.hasDirectory = true;
    m.length = n;
    m.hasTables = !tableFailed && !bufferFailed;
    if (!tableFailed) ClearMarks(m);  // cleared once all six tables exist
    expected = m.hasTables ? PAVISTO_S_OK : PAVISTO_E_OUTOFMEMORY;
  }
  CHECK(m.hrtf->SetFilterLength(n) == expected, n, expected);
  CHECK(m.hrtf->GetFilterLength() == m.length);
}

void DoBatch(int i, int which) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  m.percents.clear();
  const std::int32_t el = -90 + 6 * Int(0, 31);  // 96: off the rings
  const std::int32_t savedSet = m.set, savedRate = m.rate;
  // Whole tables are slow under the sanitizers: at most one per input, one
  // table in inputs whose length is a multiple of 4, all six when it is a
  // multiple of 16.
  if (which >= 2) {
    if (g_batchBudget == 0 || (which == 3 && !g_allTablesAllowed)) return;
    --g_batchBudget;
  }
  // Stop values come from the progress callback; the model cannot know the
  // ring at which the script stops, so it reads the answer off the percents.
  const long long disturbances = g_disturbances;
  m.allTables = which == 3;
  const PAVISTO_HRESULT result = Running(i, [&](IHrtfDesigner* h) {
    switch (which) {
      case 0: return h->DesignElevation(el);
      case 1: {
        std::int32_t az, e;
        PickDirection(az, e, false);
        const PAVISTO_HRESULT r = h->DesignFilter(az, e);
        CHECK(r == (!OnGrid(az, e) ? PAVISTO_E_INVALIDARG
                    : !m.hasTables ? PAVISTO_E_UNEXPECTED
                                   : PAVISTO_S_OK), r);
        if (r == PAVISTO_S_OK && !m.designCallback) m.marks[MarkAt(m.set, m.rate, az, e)] = 1;
        if (r == PAVISTO_S_OK && disturbances == g_disturbances)
          CHECK(m.marks[MarkAt(m.set, m.rate, az, e)] == 1);
        return r;
      }
      case 2: return h->DesignAll();
      default: return h->DesignAllSetsAndRates();
    }
  });
  m.allTables = false;
  if (m.hasTables && !m.designCallback && which != 1) {
    // Without a design callback nothing can interfere: the rings done are
    // designed, as many as the progress calls say.
    if (which == 0 && result == PAVISTO_S_OK) MarkRings(m, savedSet * 3 + savedRate, 1, el);
    const std::size_t rings = m.progressCallback ? m.percents.size() : (which == 2 ? 31u : 186u);
    if (which == 2) MarkRings(m, savedSet * 3 + savedRate, rings);
    if (which == 3) MarkRings(m, 0, rings);
  }
  if (!m.hasTables) {
    CHECK(result == PAVISTO_E_UNEXPECTED || (which == 0 && result == PAVISTO_E_INVALIDARG) ||
          which == 1, result);
    CHECK(m.percents.empty());
  } else if (which == 0) {
    CHECK(result == (el <= 90 ? PAVISTO_S_OK : PAVISTO_E_INVALIDARG), result, el);
    if (result == PAVISTO_S_OK && disturbances == g_disturbances)
      for (std::int32_t az = 0; az <= 180; az += 3)
        if (OnGrid(az, el)) CHECK(m.marks[MarkAt(m.set, m.rate, az, el)] == 1, az, el);
  } else if (which >= 2) {
    // Percents ring by ring; a batch stopped by a non-zero answer returns it.
    const std::int32_t total = which == 2 ? 1111 : 6666;
    std::int32_t count = 0;
    for (std::size_t k = 0; k < m.percents.size(); ++k) {
      count += Ring(-90 + 6 * static_cast<std::int32_t>(k % 31));
      CHECK(m.percents[k] == count * 100 / total, m.percents[k], static_cast<long long>(k));
    }
    if (result == PAVISTO_S_OK) {
      CHECK(!m.progressCallback || m.percents.size() == (which == 2 ? 31u : 186u));
    } else {
      CHECK(result == 7 || result == -5, result);
    }
    if (which == 3) {
      // Restored however the batch ended, whatever the callbacks switched.
      m.set = savedSet;
      m.rate = savedRate;
      if (m.count > 0)
        CHECK(m.hrtf->GetAlternateSet() == savedSet && m.hrtf->GetSampleRate() == RateOf(savedRate));
    }
  }
  AfterCall(i);
}

// The object's IHrirSets: a block loaded (good, out of form or null), the
// built-in sets taken back, the source read; through a pointer of its own,
// which shares the designer's count.
void DoSets(int i) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  void* pointer = nullptr;
  CHECK(m.hrtf->QueryInterface(IID_IHrirSets, &pointer) == PAVISTO_S_OK && pointer != nullptr);
  ++m.count;
  auto* sets = static_cast<IHrirSets*>(pointer);
  void* back = nullptr;
  CHECK(sets->QueryInterface(IID_IHrtfDesigner, &back) == PAVISTO_S_OK && back == m.hrtf);
  CHECK(m.hrtf->Release() == m.count);
  switch (Int(0, 3)) {
    case 0:
    case 1: {
      const int which = Int(1, static_cast<std::int32_t>(g_blocks.size()));  // the last: null
      const bool null = which == static_cast<int>(g_blocks.size()), good = which < kGoodBlocks;
      const std::vector<std::uint8_t>& block = g_blocks[static_cast<std::size_t>(null ? 1 : which)];
      const PAVISTO_HRESULT expected = null                        ? PAVISTO_E_POINTER
                                       : !good                     ? PAVISTO_E_INVALIDARG
                                       : !m.hasCopy && WillFail(1) ? PAVISTO_E_OUTOFMEMORY
                                                                   : PAVISTO_S_OK;
      const PAVISTO_HRESULT r =
          sets->LoadSets(null ? nullptr : block.data(), static_cast<std::uint32_t>(block.size()));
      CHECK(r == expected, r, which);
      if (r == PAVISTO_S_OK) {
        m.sets = which;
        m.hasCopy = true;
        ClearMarks(m);
      }
      break;
    }
    case 2: {
      const long long before = g_inject.requests;
      CHECK(sets->UseBuiltInSets() == PAVISTO_S_OK);
      CHECK(g_inject.requests == before);
      if (m.sets != 0) ClearMarks(m);
      m.sets = 0;
      m.hasCopy = false;
      break;
    }
    default:
      break;
  }
  CHECK(sets->GetSetSource() == (m.sets != 0 ? PAVISTO_SETS_LOADED : PAVISTO_SETS_BUILT_IN));
  CHECK(sets->Release() == m.count - 1);
  --m.count;
}

// One step of the script on object i.
void Step(int i) {
  Model& m = g_models[static_cast<std::size_t>(i)];
  if (m.hrtf == nullptr) {
    // CreatePavisto: the object, then its directory.
    const bool objectFails = WillFail(1), directoryFails = WillFail(2);
    IHrtfDesigner* h = CreatePavisto();
    CHECK((h == nullptr) == objectFails);
    if (h == nullptr) return;
    m.hrtf = h;
    m.count = 1;
    m.hasDirectory = !directoryFails;
    CHECK(HrtfDesigner::From(h)->storage.directory != nullptr || directoryFails);
    DoSetFilterLength(i);  // most scripts want tables soon
    return;
  }
  switch (Int(0, 19)) {
    case 0: CHECK(m.hrtf->AddRef() == m.count + 1); ++m.count; break;
    case 1:
      CHECK(m.hrtf->Release() == m.count - 1);
      --m.count;
      AfterCall(i);
      break;
    case 2: {
      // Through the C table, where a null id can be passed.
      const IHrtfDesignerVtbl* table = *reinterpret_cast<const IHrtfDesignerVtbl* const*>(m.hrtf);
      PAVISTO_GUID other = IID_IHrtfDesigner;
      other.Data4[Int(0, 7)] ^= 1u;
      const PAVISTO_GUID* ids[] = {&IID_IHrtfDesigner, &PAVISTO_IID_IUnknown, &other, nullptr};
      const int which = Int(0, 3);
      const bool nullOut = Int(0, 3) == 3;
      void* out = &m;
      const PAVISTO_HRESULT r = table->QueryInterface(m.hrtf, ids[which], nullOut ? nullptr : &out);
      if (nullOut || which == 3) {
        CHECK(r == PAVISTO_E_POINTER);
        CHECK(nullOut || out == nullptr);
      } else if (which == 2) {
        CHECK(r == PAVISTO_E_NOINTERFACE && out == nullptr);
      } else {
        CHECK(r == PAVISTO_S_OK && out == m.hrtf);
        ++m.count;
      }
      break;
    }
    case 3: DoSetFilterLength(i); break;
    case 4: {
      const std::int32_t r = g_data->PickValueInArray({11025, 22050, 44100, 48000, 0, -1});
      const PAVISTO_HRESULT res = m.hrtf->SetSampleRate(r);
      const std::int32_t idx = r == 11025 ? 0 : r == 22050 ? 1 : r == 44100 ? 2 : -1;
      CHECK(res == (idx < 0 ? PAVISTO_E_INVALIDARG : PAVISTO_S_OK));
      if (idx >= 0) m.rate = idx;
      CHECK(m.hrtf->GetSampleRate() == RateOf(m.rate));
      break;
    }
    case 5: {
      const std::int32_t on = Int(-2, 2);
      CHECK(m.hrtf->SetAlternateSet(on) == PAVISTO_S_OK);
      m.set = on != 0 ? 1 : 0;
      CHECK(m.hrtf->GetAlternateSet() == m.set);
      break;
    }
    case 6: {
      const int which = Int(0, 3);
      const float v = PickValue();
      PAVISTO_HRESULT (IHrtfDesigner::*setters[])(float) = {
          &IHrtfDesigner::SetDelayScale, &IHrtfDesigner::SetFrequencyScale,
          &IHrtfDesigner::SetBandShift, &IHrtfDesigner::SetFlattening};
      CHECK((m.hrtf->*setters[which])(v) == (Valid(v) ? PAVISTO_S_OK : PAVISTO_E_INVALIDARG));
      if (Valid(v)) {
        m.params[which] = v;
        ClearMarks(m);
      }
      break;
    }
    case 7:
      CHECK(m.hrtf->GetFilterLength() == m.length && m.hrtf->GetSampleRate() == RateOf(m.rate) &&
            m.hrtf->GetAlternateSet() == m.set);
      CHECK(Bits(m.hrtf->GetDelayScale()) == Bits(m.params[0]) &&
            Bits(m.hrtf->GetFrequencyScale()) == Bits(m.params[1]) &&
            Bits(m.hrtf->GetBandShift()) == Bits(m.params[2]) &&
            Bits(m.hrtf->GetFlattening()) == Bits(m.params[3]));
      CHECK(m.hrtf->Reserved1(g_data->ConsumeIntegral<std::int32_t>()) == PAVISTO_E_NOTIMPL);
      break;
    case 8: case 9: DoGetFilter(i, true); break;
    case 10: {
      std::int32_t az, el;
      PickDirection(az, el, true);
      std::int16_t taps[100];
      const std::int16_t seed = g_data->ConsumeIntegral<std::int16_t>();
      for (std::int16_t& t : taps) t = static_cast<std::int16_t>(seed + (&t - taps));
      const int nulls = Int(0, 7) == 7 ? Int(1, 3) : 0;
      const PAVISTO_HRESULT expected = nulls != 0       ? PAVISTO_E_POINTER
                                       : !OnGrid(az, el) ? PAVISTO_E_INVALIDARG
                                       : !m.hasTables    ? PAVISTO_E_UNEXPECTED
                                                         : PAVISTO_S_OK;
      const long long before = g_inject.requests;
      CHECK(m.hrtf->SetFilter(az, el, 5, (nulls & 1) ? nullptr : taps, -5,
                              (nulls & 2) ? nullptr : taps) == expected);
      CHECK(g_inject.requests == before);
      if (expected == PAVISTO_S_OK) m.marks[MarkAt(m.set, m.rate, az, el)] = 0;
      break;
    }
    case 11: DoBatch(i, 1); break;
    case 12: DoBatch(i, 0); break;
    case 13: DoBatch(i, Int(0, 7) == 0 ? 3 : 2); break;
    case 14:
      m.designCallback = g_data->ConsumeBool();
      m.hrtf->SetDesignCallback(reinterpret_cast<void*>(static_cast<std::intptr_t>(i)),
                                m.designCallback ? &OnDesign : nullptr);
      break;
    case 15:
      m.progressCallback = g_data->ConsumeBool();
      m.hrtf->SetProgressCallback(reinterpret_cast<void*>(static_cast<std::intptr_t>(i)),
                                  m.progressCallback ? &OnProgress : nullptr);
      break;
    case 16:
      // Fail the k-th request from now (or it and every later one).
      g_inject.failAt = g_data->ConsumeBool() ? 0 : g_inject.requests + Int(1, 12);
      g_inject.failFrom = g_data->ConsumeBool();
      break;
    case 17: DoSets(i); break;
    default: CheckMarkedDirection(i); break;
  }
  if (g_models[static_cast<std::size_t>(i)].hrtf != nullptr) CheckMarks(g_models[static_cast<std::size_t>(i)]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pavisto::ExchangeAllocatorForTesting(pavisto::Allocator{&Allocate, &Release});
  MakeBlocks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  g_data = &data;
  g_inject = Injector{};
  g_batchBudget = size % 4 == 0 ? 1 : 0;
  g_allTablesAllowed = size % 16 == 0;
  for (int steps = 0; steps < 200 && data.remaining_bytes() > 0; ++steps) {
    Step(Int(0, kObjects - 1));
  }
  // Give back every reference the script still holds.
  g_inject.failAt = 0;
  for (Model& m : g_models) {
    while (m.hrtf != nullptr) {
      const std::uint32_t left = m.hrtf->Release();
      CHECK(left == m.count - 1);
      if (--m.count == 0) m = Model{};
    }
  }
  g_data = nullptr;
  return 0;
}
