// A DesignerState on its own, as the operations of design/ see it: no COM
// face, no reference count in use. For the tests that link the design layer
// and nothing above it.
#ifndef PAVISTO_TESTS_DESIGNER_STATE_FIXTURE_H
#define PAVISTO_TESTS_DESIGNER_STATE_FIXTURE_H

#include <cstddef>
#include <cstdint>

#include "design/designer_state.h"
#include "storage/direction_grid.h"

namespace pavisto::test {

class BareState final : public DesignerState {
 public:
  BareState() noexcept = default;
  ~BareState() = default;
  // The state is owned by the test, never ended from inside a call.
  void Destroy() noexcept override {}
};

// 64-bit FNV-1a over the six tables in set-major order, as little-endian
// bytes.
inline std::uint64_t TablesChecksum(const DesignerState& d) {
  std::uint64_t hash = 1469598103934665603ull;
  const std::size_t elements = static_cast<std::size_t>(kRecordCount) * (d.filterLength + 1);
  for (std::int32_t slot = 0; slot < kTableCount; ++slot) {
    const std::int16_t* table = d.storage.directory->tables[slot];
    for (std::size_t i = 0; i < elements; ++i) {
      const auto v = static_cast<std::uint16_t>(table[i]);
      for (std::uint16_t byte : {static_cast<std::uint16_t>(v & 0xffu), static_cast<std::uint16_t>(v >> 8)}) {
        hash ^= byte;
        hash *= 1099511628211ull;
      }
    }
  }
  return hash;
}

}  // namespace pavisto::test

#endif
