// Where a designer's HRIR records come from: the block compiled into the
// library, or a host's block copied into memory the source owns. A design
// reads its two records through the source in use.
#ifndef PAVISTO_DATA_HRIR_SOURCE_H
#define PAVISTO_DATA_HRIR_SOURCE_H

#include <cstdint>

#include "data/hrir_data.h"
#include "pavisto.h"

namespace pavisto {

// True when the kHrirBlockBytes bytes at block (any alignment) keep the form
// the design relies on, in both sets: every far-ear ITD finite and within
// 0.0..largestItd, every near-ear ITD field 0.0, and on the median plane
// (azimuth 0 or 180) an ITD of 0.0 and the same samples in both records.
bool HasHrirBlockForm(const std::uint8_t* block, float largestItd) noexcept;

class HrirSource {
 public:
  HrirSource() noexcept = default;
  ~HrirSource();
  HrirSource(const HrirSource&) = delete;
  HrirSource& operator=(const HrirSource&) = delete;

  // Record 0..2221 of set 0 (set == 0) or set 1 (any other set).
  const HrirRecord& Record(std::int32_t set, std::int32_t record) const noexcept {
    return records_[(set == 0 ? 0 : kRecordCount) + record];
  }
  bool IsBuiltIn() const noexcept { return copy_ == nullptr; }

  // Copies kHrirBlockBytes bytes (already checked) into the source's own
  // memory and reads from there; the first copy takes the memory, later
  // ones reuse it. E_OUTOFMEMORY, nothing changed, when it cannot be had.
  PAVISTO_HRESULT Load(const std::uint8_t* block) noexcept;
  // Back to the compiled block; frees the copy.
  void UseBuiltIn() noexcept;

 private:
  const HrirRecord* records_ = BuiltInRecords();
  HrirRecord* copy_ = nullptr;
};

}  // namespace pavisto

#endif
