// The two built-in HRIR sets: one constant block of 906 576 bytes compiled
// into the library, set 0 then set 1, each 2222 records (kRecordCount, two
// per grid direction) of 204 bytes: 100 little-endian int16 samples at
// 44100 Hz in Q14, then a float32 ITD in samples at 44100 Hz (far-ear
// records; 0.0 in near-ear records). The record layout below is the one
// tools/importer writes.
#ifndef PAVISTO_DATA_HRIR_DATA_H
#define PAVISTO_DATA_HRIR_DATA_H

#include <cstdint>

#include "storage/direction_grid.h"
#include "storage/filter_tables.h"

namespace pavisto {

inline constexpr std::int32_t kHrirLength = 100;
inline constexpr std::int32_t kHrirRecordBytes = 204;
inline constexpr std::int32_t kHrirSetBytes = kRecordCount * kHrirRecordBytes;  // 453 288
inline constexpr std::int32_t kHrirBlockBytes = kSetCount * kHrirSetBytes;       // 906 576

struct HrirRecord {
  std::int16_t samples[kHrirLength];
  float itd;
};
static_assert(sizeof(HrirRecord) == kHrirRecordBytes);
static_assert(kHrirBlockBytes == 906576);

// Record 0..2221 of set 0 (set == 0) or set 1 (any other set), read in place.
const HrirRecord& HrirRecordOf(std::int32_t set, std::int32_t record) noexcept;

// The whole block, for tests and tools.
const std::uint8_t* HrirBlock() noexcept;

// The block's first record, set 0 record 0; the records follow in order.
const HrirRecord* BuiltInRecords() noexcept;

}  // namespace pavisto

#endif
