/*
 * Switches a designer between a host's HRIR block and the compiled one, but not while callDepth
 * shows an operation running. A switch clears the designed marks, so later requests design from
 * the new records.
 */
#include "design/hrir_sets.h"

#include "data/hrir_data.h"
#include "data/hrir_source.h"

namespace pavisto {

static_assert(PAVISTO_HRIR_SETS_BYTES == static_cast<std::uint32_t>(kHrirBlockBytes));

PAVISTO_HRESULT LoadSets(DesignerState& state, const void* block, std::uint32_t bytes) noexcept {
  if (block == nullptr) return PAVISTO_E_POINTER;
  // The sets must not change under a design that is running.
  if (state.callDepth > 0) return PAVISTO_E_UNEXPECTED;
  // Tested before the form check, which reads records across all 906576 bytes.
  if (bytes != PAVISTO_HRIR_SETS_BYTES) return PAVISTO_E_INVALIDARG;
  const auto* bytesIn = static_cast<const std::uint8_t*>(block);
  if (!HasHrirBlockForm(bytesIn, PAVISTO_LARGEST_LOADED_ITD)) return PAVISTO_E_INVALIDARG;
  const PAVISTO_HRESULT result = state.hrirSets.Load(bytesIn);
  if (result != PAVISTO_S_OK) return result;
  state.storage.ClearDesignedMarks();
  return PAVISTO_S_OK;
}

PAVISTO_HRESULT UseBuiltInSets(DesignerState& state) noexcept {
  if (state.callDepth > 0) return PAVISTO_E_UNEXPECTED;
  // With no change of source the marks stay, and designed pairs remain usable.
  if (state.hrirSets.IsBuiltIn()) return PAVISTO_S_OK;
  state.hrirSets.UseBuiltIn();
  state.storage.ClearDesignedMarks();
  return PAVISTO_S_OK;
}

}  // namespace pavisto
