/*
 * Obtains, zeroes and frees the filter tables and work buffers behind FilterStorage.
 * EnsureDirectory has to succeed before AllocateTables, because SetTable stores nothing without a
 * directory. A failed request in AllocateTables rolls everything back through FreeTables, so its
 * caller finds either the full set of blocks or none, while the directory itself stays for the
 * next attempt.
 */
#include "storage/filter_tables.h"

#include <cstring>
#include <new>

namespace pavisto {
namespace {

constexpr std::size_t kWorkBufferBytes = kWorkBufferLength * sizeof(float);

}  // namespace

bool FilterStorage::EnsureDirectory() noexcept {
  if (directory != nullptr) return true;
  void* block = RequestMemory(sizeof(TableDirectory));
  if (block == nullptr) return false;
  // The braces set all six table pointers to null, which TableFor and FreeTables rely on for slots
  // not yet filled.
  directory = new (block) TableDirectory{};
  return true;
}

PAVISTO_HRESULT FilterStorage::AllocateTables(std::int32_t n) noexcept {
  for (std::int32_t set = 0; set < kSetCount; ++set) {
    for (std::int32_t rate = 0; rate < kRateCount; ++rate) {
      // AllocateTable has already freed the earlier tables when it fails.
      if (AllocateTable(set, rate, n) != PAVISTO_S_OK) return PAVISTO_E_OUTOFMEMORY;
    }
  }
  ClearTablesAndMarks(n);
  // All four requests are made before any is tested.
  nearBuffer = static_cast<float*>(RequestMemory(kWorkBufferBytes));
  farBuffer = static_cast<float*>(RequestMemory(kWorkBufferBytes));
  imaginaryBuffer = static_cast<float*>(RequestMemory(kWorkBufferBytes));
  spareBuffer = static_cast<float*>(RequestMemory(kWorkBufferBytes));
  if (nearBuffer == nullptr || farBuffer == nullptr || imaginaryBuffer == nullptr ||
      spareBuffer == nullptr) {
    // HasTables looks at nearBuffer alone, so a partial set must not survive.
    FreeTables();
    return PAVISTO_E_OUTOFMEMORY;
  }
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT FilterStorage::AllocateTable(std::int32_t set, std::int32_t rate,
                                             std::int32_t n) noexcept {
  void* block = RequestMemory(TableBytes(n));
  if (block == nullptr) {
    FreeTables();
    return PAVISTO_E_OUTOFMEMORY;
  }
  SetTable(set, rate, static_cast<std::int16_t*>(block));
  return PAVISTO_S_OK;
}

void FilterStorage::FreeTables() noexcept {
  if (directory != nullptr) {
    for (std::int16_t*& table : directory->tables) {
      ReleaseMemory(table);
      // Nulling each slot keeps a second call from releasing the same block twice.
      table = nullptr;
    }
  }
  for (float** buffer : {&nearBuffer, &farBuffer, &imaginaryBuffer, &spareBuffer}) {
    ReleaseMemory(*buffer);
    *buffer = nullptr;
  }
}

void FilterStorage::ClearTable(std::int32_t set, std::int32_t rate, std::int32_t n) noexcept {
  std::int16_t* table = TableFor(set, rate);
  // For n = 32 this clears 2222 * 33 * 2 = 146 652 bytes, delays included.
  if (table != nullptr) std::memset(table, 0, TableBytes(n));
}

void FilterStorage::ClearTablesAndMarks(std::int32_t n) noexcept {
  for (std::int32_t set = 0; set < kSetCount; ++set) {
    for (std::int32_t rate = 0; rate < kRateCount; ++rate) ClearTable(set, rate, n);
  }
  ClearDesignedMarks();
}

void FilterStorage::ClearDesignedMarks() noexcept { std::memset(marks, 0, sizeof marks); }

}  // namespace pavisto
