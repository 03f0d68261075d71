// Filter access and batch design: reading and writing a direction's pair in
// the current table, and designing a direction, a ring, the sphere or all
// six tables.
#include "design/filter_access.h"

#include <cstring>

#include "design/direction_design.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

constexpr std::int32_t kTablesDirections = kTableCount * kDirectionCount;  // 6666

struct RecordPair {
  std::int16_t* farRecord;
  std::int16_t* nearRecord;
};

RecordPair RecordsOf(std::int16_t* table, std::int32_t n, std::int32_t azimuth,
                     std::int32_t elevation) {
  std::int16_t* farRecord =
      table + static_cast<std::ptrdiff_t>(RecordIndexOf(azimuth, elevation)) * (n + 1);
  return {farRecord, farRecord + n + 1};
}

// Designs a valid direction of the current table unless its mark says it is
// up to date.
void EnsureDesigned(DesignerState& designer, std::int32_t azimuth, std::int32_t elevation) {
  if (designer.IsDesigned(azimuth, elevation) == 0) DesignDirection(designer, azimuth, elevation);
}

// The 31 rings of the current table, reporting count x 100 / total after
// each. A non-zero answer of the progress callback stops the run.
PAVISTO_HRESULT DesignRings(DesignerState& designer, std::int32_t& count, std::int32_t total) {
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    DesignElevation(designer, elevation);  // result ignored: the run goes on
    count += RingSize(elevation);
    // Looked up after every ring: a callback may register another.
    if (designer.progressCallback != nullptr) {
      const std::int32_t answer =
          designer.progressCallback(designer.progressUser, count * 100 / total);
      if (answer != 0) return answer;
    }
  }
  return PAVISTO_S_OK;
}

inline void HandOut(const std::int16_t* first, const std::int16_t* second, std::int32_t n,
                    std::int16_t* firstDelay, const std::int16_t** firstTaps,
                    std::int16_t* secondDelay, const std::int16_t** secondTaps) {
  *firstTaps = first;
  *firstDelay = first[n];
  *secondTaps = second;
  *secondDelay = second[n];
}

}  // namespace

namespace detail {

// Called with GetFilter's own arguments, as a tail call.
PAVISTO_HRESULT DesignThenHandOut(DesignerState& designer, std::int32_t azimuth,
                                  std::int32_t elevation, std::int16_t* firstDelay,
                                  const std::int16_t** firstTaps, std::int16_t* secondDelay,
                                  const std::int16_t** secondTaps) noexcept {
  if (!designer.storage.HasTables()) {
    return RefuseFilter(PAVISTO_E_UNEXPECTED, firstDelay, firstTaps, secondDelay, secondTaps);
  }
  // The outputs read 0 and null while the design and its callback run.
  *firstDelay = 0;
  *firstTaps = nullptr;
  *secondDelay = 0;
  *secondTaps = nullptr;
  const bool exchange = azimuth < 0;
  if (exchange) azimuth = -azimuth;
  // The pair handed out is the one of the table current at the call, which
  // the design fills: a design callback that switches set or rate changes
  // only what later calls see.
  const std::int32_t n = designer.filterLength;
  const RecordPair records = RecordsOf(designer.CurrentTable(), n, azimuth, elevation);
  // The scope keeps the object alive until the outputs are written, even if
  // a callback gave up the last reference.
  CallScope scope(designer);
  DesignDirection(designer, azimuth, elevation);
  HandOut(exchange ? records.nearRecord : records.farRecord,
          exchange ? records.farRecord : records.nearRecord, n, firstDelay, firstTaps, secondDelay,
          secondTaps);
  return PAVISTO_S_OK;
}

// No pair: the outputs that were given read zero (a null one is the reason
// for the refusal itself).
[[gnu::cold]] PAVISTO_HRESULT RefuseFilter(PAVISTO_HRESULT result, std::int16_t* firstDelay,
                                           const std::int16_t** firstTaps,
                                           std::int16_t* secondDelay,
                                           const std::int16_t** secondTaps) noexcept {
  if (firstDelay != nullptr) *firstDelay = 0;
  if (firstTaps != nullptr) *firstTaps = nullptr;
  if (secondDelay != nullptr) *secondDelay = 0;
  if (secondTaps != nullptr) *secondTaps = nullptr;
  return result;
}

}  // namespace detail

PAVISTO_HRESULT SetFilter(DesignerState& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t firstDelay, const std::int16_t* firstTaps,
                          std::int16_t secondDelay, const std::int16_t* secondTaps) noexcept {
  if (firstTaps == nullptr || secondTaps == nullptr) return PAVISTO_E_POINTER;
  if (IsValidDirection(azimuth, elevation) == 0) return PAVISTO_E_INVALIDARG;
  if (!designer.storage.HasTables()) return PAVISTO_E_UNEXPECTED;
  const std::int32_t n = designer.filterLength;
  const RecordPair records = RecordsOf(designer.CurrentTable(), n, azimuth, elevation);
  records.farRecord[n] = firstDelay;
  records.nearRecord[n] = secondDelay;
  std::memmove(records.farRecord, firstTaps, static_cast<std::size_t>(n) * sizeof(std::int16_t));
  std::memmove(records.nearRecord, secondTaps, static_cast<std::size_t>(n) * sizeof(std::int16_t));
  // Left undesigned: the written pair stands until the next design here.
  designer.SetDesigned(azimuth, elevation, 0);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT DesignFilter(DesignerState& designer, std::int32_t azimuth,
                             std::int32_t elevation) noexcept {
  if (IsValidDirection(azimuth, elevation) == 0) return PAVISTO_E_INVALIDARG;
  if (!designer.storage.HasTables()) return PAVISTO_E_UNEXPECTED;
  CallScope scope(designer);
  EnsureDesigned(designer, azimuth, elevation);
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT DesignElevation(DesignerState& designer, std::int32_t elevation) noexcept {
  if (IsValidDirection(0, elevation) == 0) return PAVISTO_E_INVALIDARG;
  if (!designer.storage.HasTables()) return PAVISTO_E_UNEXPECTED;
  CallScope scope(designer);
  for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
    if (IsValidDirection(azimuth, elevation) == 0) continue;
    EnsureDesigned(designer, azimuth, elevation);
  }
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT DesignAll(DesignerState& designer) noexcept {
  if (!designer.storage.HasTables()) return PAVISTO_E_UNEXPECTED;
  CallScope scope(designer);
  std::int32_t count = 0;
  return DesignRings(designer, count, kDirectionCount);
}

PAVISTO_HRESULT DesignAllSetsAndRates(DesignerState& designer) noexcept {
  if (!designer.storage.HasTables()) return PAVISTO_E_UNEXPECTED;
  CallScope scope(designer);
  const std::int32_t savedSet = designer.setIndex;
  const std::int32_t savedRate = designer.rateIndex;
  std::int32_t count = 0;
  PAVISTO_HRESULT result = PAVISTO_S_OK;
  for (std::int32_t set = 0; set < kSetCount && result == PAVISTO_S_OK; ++set) {
    for (std::int32_t rate = 0; rate < kRateCount && result == PAVISTO_S_OK; ++rate) {
      designer.Select(set, rate);
      result = DesignRings(designer, count, kTablesDirections);
    }
  }
  designer.Select(savedSet, savedRate);
  return result;
}

}  // namespace pavisto
