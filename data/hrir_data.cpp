#include "data/hrir_data.h"

#include <bit>

// The block is linked in from data/hrir_sets.S: kSetCount x kRecordCount
// records in their stored layout. Its values are little-endian, as on every
// target the library is built for.
static_assert(std::endian::native == std::endian::little);
static_assert(alignof(pavisto::HrirRecord) <= 4);  // the block is 4-byte aligned

extern "C" {
#if !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
extern const pavisto::HrirRecord pavisto_hrir_records[pavisto::kSetCount * pavisto::kRecordCount];
}

namespace pavisto {

const HrirRecord& HrirRecordOf(std::int32_t set, std::int32_t record) noexcept {
  return pavisto_hrir_records[(set == 0 ? 0 : kRecordCount) + record];
}

const HrirRecord* BuiltInRecords() noexcept { return pavisto_hrir_records; }

const std::uint8_t* HrirBlock() noexcept {
  return reinterpret_cast<const std::uint8_t*>(pavisto_hrir_records);
}

}  // namespace pavisto
