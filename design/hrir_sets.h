// The operations of IHrirSets on a designer's state: loading a host's HRIR
// block, returning to the compiled one, and which of the two is in use.
#ifndef PAVISTO_DESIGN_HRIR_SETS_H
#define PAVISTO_DESIGN_HRIR_SETS_H

#include <cstdint>

#include "design/designer_state.h"
#include "pavisto.h"

namespace pavisto {

// Checks the block, copies it in and clears every mark. E_INVALIDARG (null,
// wrong size, out of form), E_OUTOFMEMORY, or E_UNEXPECTED while a design
// runs; each failure changes nothing.
PAVISTO_HRESULT LoadSets(DesignerState& state, const void* block, std::uint32_t bytes) noexcept;
// Back to the compiled block, marks cleared if the source changes.
// E_UNEXPECTED, nothing changed, while a design runs.
PAVISTO_HRESULT UseBuiltInSets(DesignerState& state) noexcept;
inline std::int32_t GetSetSource(const DesignerState& state) noexcept {
  return state.hrirSets.IsBuiltIn() ? PAVISTO_SETS_BUILT_IN : PAVISTO_SETS_LOADED;
}

}  // namespace pavisto

#endif
