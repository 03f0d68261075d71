/*
 * Checks the form of a host's HRIR block and switches a source between its own copy of such a
 * block and the compiled one. Load tests nothing itself, so HasHrirBlockForm has to accept the
 * block first. A null copy_ also tells that the compiled block is in use.
 */
#include "data/hrir_source.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "storage/allocation.h"
#include "storage/direction_grid.h"

namespace pavisto {
namespace {

// The ITD field of record r of a set starting at set, read byte-wise: the
// host's block need not be aligned.
float ItdOf(const std::uint8_t* set, std::int32_t record) noexcept {
  float itd;
  std::memcpy(&itd, set + static_cast<std::size_t>(record) * kHrirRecordBytes +
                        offsetof(HrirRecord, itd),
              sizeof itd);
  return itd;
}

bool SameSamples(const std::uint8_t* set, std::int32_t a, std::int32_t b) noexcept {
  // Covers the 200 sample bytes and leaves out the ITD behind them.
  return std::memcmp(set + static_cast<std::size_t>(a) * kHrirRecordBytes,
                     set + static_cast<std::size_t>(b) * kHrirRecordBytes,
                     sizeof(HrirRecord::samples)) == 0;
}

bool SetHasForm(const std::uint8_t* set, float largestItd) noexcept {
  for (std::int32_t elevation = -90; elevation <= 90; elevation += 6) {
    for (std::int32_t azimuth = 0; azimuth <= 180; azimuth += 3) {
      // The loops step through 31 x 61 = 1891 pairs, but only 1111 are grid directions with
      // records to check.
      if (IsValidDirection(azimuth, elevation) == 0) continue;
      const std::int32_t d = static_cast<std::int32_t>(RecordIndexOf(azimuth, elevation));
      const float itd = ItdOf(set, d);
      // Written so that NaN fails.
      if (!(itd >= 0.0f && itd <= largestItd)) return false;
      // NaN fails here too, while -0.0 passes.
      if (ItdOf(set, d + 1) != 0.0f) return false;
      if (azimuth == 0 || azimuth == 180) {
        if (itd != 0.0f || !SameSamples(set, d, d + 1)) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool HasHrirBlockForm(const std::uint8_t* block, float largestItd) noexcept {
  return SetHasForm(block, largestItd) && SetHasForm(block + kHrirSetBytes, largestItd);
}

HrirSource::~HrirSource() { UseBuiltIn(); }

PAVISTO_HRESULT HrirSource::Load(const std::uint8_t* block) noexcept {
  if (copy_ == nullptr) {
    void* memory = RequestMemory(kHrirBlockBytes);
    if (memory == nullptr) return PAVISTO_E_OUTOFMEMORY;
    copy_ = static_cast<HrirRecord*>(memory);
  }
  std::memcpy(copy_, block, kHrirBlockBytes);
  records_ = copy_;
  return PAVISTO_S_OK;
}

void HrirSource::UseBuiltIn() noexcept {
  // Redirected before the copy is freed, so records_ does not point at released memory.
  records_ = BuiltInRecords();
  ReleaseMemory(copy_);
  copy_ = nullptr;
}

}  // namespace pavisto
