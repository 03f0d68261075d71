#include "design/designer_state.h"

#include <new>

namespace pavisto {

DesignerState::DesignerState() noexcept {
  void* block = RequestMemory(sizeof(TableDirectory));
  if (block != nullptr) {
    storage.directory = new (block) TableDirectory{};
  }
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
