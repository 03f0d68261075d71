// Filter tables, table directory, designed marks and work buffers of one
// designer.
//
// Six tables, one per (set 0..1, rate index 0..2), each 2222 records of n + 1
// int16 elements: n Q14 taps then the delay. Direction with record index d
// owns records d (far ear) and d + 1 (near ear). The marks hold one byte per
// (set, rate, grid position): 1 = the records are up to date.
#ifndef PAVISTO_STORAGE_FILTER_TABLES_H
#define PAVISTO_STORAGE_FILTER_TABLES_H

#include <cstddef>
#include <cstdint>

#include "dsp/spectrum.h"
#include "pavisto.h"
#include "storage/allocation.h"
#include "storage/direction_grid.h"

namespace pavisto {

inline constexpr std::int32_t kSetCount = 2;
inline constexpr std::int32_t kRateCount = 3;
inline constexpr std::int32_t kTableCount = kSetCount * kRateCount;
inline constexpr std::int32_t kMarkCount = kTableCount * kGridPoints;  // 11 346
inline constexpr std::int32_t kWorkBufferLength = kSpectrumLength;  // one spectrum

// Six table pointers in set-major order; null = no table.
struct TableDirectory {
  std::int16_t* tables[kTableCount];
};

// Bytes of one table for filter length n: 2222 records of n + 1 elements.
constexpr std::size_t TableBytes(std::int32_t n) {
  return static_cast<std::size_t>(kRecordCount) * static_cast<std::size_t>(n + 1) *
         sizeof(std::int16_t);
}

// The storage members of a designer, in the designer's member order.
struct FilterStorage {
  TableDirectory* directory = nullptr;
  std::uint8_t marks[kMarkCount] = {};
  float* nearBuffer = nullptr;
  float* farBuffer = nullptr;
  float* imaginaryBuffer = nullptr;
  float* spareBuffer = nullptr;

  // Allocates the zeroed table directory unless it exists; false when that
  // fails (nothing else changes).
  bool EnsureDirectory() noexcept;
  // Allocates the six tables for length n, zeroes them and every mark, then
  // the four work buffers (not zeroed). Any failure frees everything.
  PAVISTO_HRESULT AllocateTables(std::int32_t n) noexcept;
  // One table for (set, rate); on failure frees everything.
  PAVISTO_HRESULT AllocateTable(std::int32_t set, std::int32_t rate, std::int32_t n) noexcept;
  // Frees whatever tables and work buffers exist; harmless when none do.
  void FreeTables() noexcept;
  void ClearTable(std::int32_t set, std::int32_t rate, std::int32_t n) noexcept;
  void ClearTablesAndMarks(std::int32_t n) noexcept;
  // Every mark of every set and rate to 0.
  void ClearDesignedMarks() noexcept;
  // Table of (set, rate); any non-zero set is set 1; null for a rate outside 0..2.
  std::int16_t* TableFor(std::int32_t set, std::int32_t rate) const noexcept {
    if (directory == nullptr || rate < 0 || rate >= kRateCount) return nullptr;
    return directory->tables[DirectorySlot(set, rate)];
  }
  void SetTable(std::int32_t set, std::int32_t rate, std::int16_t* table) noexcept {
    if (directory == nullptr || rate < 0 || rate >= kRateCount) return;
    directory->tables[DirectorySlot(set, rate)] = table;
  }
  // True when the six tables and the four work buffers exist.
  bool HasTables() const noexcept { return nearBuffer != nullptr; }

  // Mark of a valid direction in the block of (set, rate); set must be 0 or 1.
  std::uint8_t IsDesigned(std::int32_t set, std::int32_t rate, std::int32_t azimuth,
                          std::int32_t elevation) const noexcept {
    return marks[MarkIndex(set, rate, azimuth, elevation)];
  }
  void SetDesigned(std::int32_t set, std::int32_t rate, std::int32_t azimuth,
                   std::int32_t elevation, std::uint8_t value) noexcept {
    marks[MarkIndex(set, rate, azimuth, elevation)] = value;
  }

  // The marks of (set, rate), indexed by GridPosition; set must be 0 or 1.
  const std::uint8_t* MarksOf(std::int32_t set, std::int32_t rate) const noexcept {
    return marks + MarkIndex(set, rate, 0, -90);
  }

  static constexpr std::int32_t DirectorySlot(std::int32_t set, std::int32_t rate) {
    return (set != 0 ? 1 : 0) * kRateCount + rate;
  }
  static constexpr std::size_t MarkIndex(std::int32_t set, std::int32_t rate,
                                         std::int32_t azimuth, std::int32_t elevation) {
    return static_cast<std::size_t>((set * kRateCount + rate) * kGridPoints +
                                    GridPosition(azimuth, elevation));
  }
};

}  // namespace pavisto

#endif
