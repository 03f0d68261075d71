// Filter access and batch design, the interface operations that read and
// write a direction's pair in the current table and design a direction, a
// ring, the sphere or all six tables. Each answers E_UNEXPECTED, touching
// nothing and calling nothing, while no tables exist.
#ifndef PAVISTO_DESIGN_FILTER_ACCESS_H
#define PAVISTO_DESIGN_FILTER_ACCESS_H

#include <cstdint>

#include "design/designer_state.h"
#include "pavisto.h"
#include "storage/direction_grid.h"

namespace pavisto {

namespace detail {
// The two ways out of GetFilter other than a designed pair, out of line so
// that the read of a designed direction stays a few instructions: a refusal
// (the outputs that were given zeroed) and the design of a valid, undesigned
// direction followed by the hand-out.
PAVISTO_HRESULT RefuseFilter(PAVISTO_HRESULT result, std::int16_t* firstDelay,
                             const std::int16_t** firstTaps, std::int16_t* secondDelay,
                             const std::int16_t** secondTaps) noexcept;
PAVISTO_HRESULT DesignThenHandOut(DesignerState& designer, std::int32_t azimuth,
                                  std::int32_t elevation, std::int16_t* firstDelay,
                                  const std::int16_t** firstTaps, std::int16_t* secondDelay,
                                  const std::int16_t** secondTaps) noexcept;
}  // namespace detail

// Hands out the pair of a direction of the current table, designing it
// first unless its mark says it is up to date. Inline, so that the
// interface's operation is the read itself.
inline PAVISTO_HRESULT GetFilter(DesignerState& designer, std::int32_t azimuth,
                                 std::int32_t elevation, std::int16_t* firstDelay,
                                 const std::int16_t** firstTaps, std::int16_t* secondDelay,
                                 const std::int16_t** secondTaps) noexcept {
  // Tested before anything is written or looked up.
  if (firstDelay == nullptr || firstTaps == nullptr || secondDelay == nullptr ||
      secondTaps == nullptr) [[unlikely]] {
    return detail::RefuseFilter(PAVISTO_E_POINTER, firstDelay, firstTaps, secondDelay,
                                secondTaps);
  }
  // A negative azimuth is its mirror image with the ears exchanged.
  std::uint32_t position = 0;
  const std::uint32_t record = FoldedRecordIndexOf(azimuth, elevation, position);
  if (record == kNoRecord) [[unlikely]] {
    return detail::RefuseFilter(PAVISTO_E_INVALIDARG, firstDelay, firstTaps, secondDelay,
                                secondTaps);
  }
  // Without tables every current mark reads 0, and the way through the
  // design refuses.
  if (designer.currentMarks[position] == 0) [[unlikely]] {
    return detail::DesignThenHandOut(designer, azimuth, elevation, firstDelay, firstTaps,
                                     secondDelay, secondTaps);
  }
  // The far ear's record, then the near ear's; the first ear is the near
  // one for a negative azimuth.
  const std::ptrdiff_t stride = designer.recordLength;
  const std::int16_t* const farRecord =
      designer.currentTable + static_cast<std::ptrdiff_t>(record) * stride;
  const std::ptrdiff_t toFirst = azimuth < 0 ? stride : 0;
  const std::int16_t* const first = farRecord + toFirst;
  const std::int16_t* const second = farRecord + (stride - toFirst);
  *firstTaps = first;
  *firstDelay = first[stride - 1];
  *secondTaps = second;
  *secondDelay = second[stride - 1];
  return PAVISTO_S_OK;
}
PAVISTO_HRESULT SetFilter(DesignerState& designer, std::int32_t azimuth, std::int32_t elevation,
                          std::int16_t firstDelay, const std::int16_t* firstTaps,
                          std::int16_t secondDelay, const std::int16_t* secondTaps) noexcept;
PAVISTO_HRESULT DesignFilter(DesignerState& designer, std::int32_t azimuth,
                             std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignElevation(DesignerState& designer, std::int32_t elevation) noexcept;
PAVISTO_HRESULT DesignAll(DesignerState& designer) noexcept;
PAVISTO_HRESULT DesignAllSetsAndRates(DesignerState& designer) noexcept;

}  // namespace pavisto

#endif
