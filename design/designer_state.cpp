#include "design/designer_state.h"

namespace pavisto {

DesignerState::DesignerState() noexcept {
  // A failed directory leaves the object usable; SetFilterLength asks again.
  storage.EnsureDirectory();
  SelectTable();
}

DesignerState::~DesignerState() {
  storage.FreeTables();
  ReleaseMemory(storage.directory);
  storage.directory = nullptr;
}

CallScope::~CallScope() {
  --state_.callDepth;
  if (state_.callDepth != 0) return;
  if (state_.destroyPending && state_.referenceCount == 0) {
    state_.Destroy();
  } else {
    state_.destroyPending = false;  // revived by an AddRef from a callback
  }
}

}  // namespace pavisto
