// The one seam through which the library takes and returns memory: the
// designer object, its table directory, the six tables and the four work
// buffers. Tests swap the allocator to count requests or to make the k-th
// request fail; nothing else ever changes it.
#ifndef PAVISTO_STORAGE_ALLOCATION_H
#define PAVISTO_STORAGE_ALLOCATION_H

#include <cstddef>

namespace pavisto {

struct Allocator {
  void* (*allocate)(std::size_t bytes);  // null on failure, never throws
  void (*release)(void* block);          // accepts null
};

// Takes a block from the current allocator; null on failure.
void* RequestMemory(std::size_t bytes) noexcept;
// Returns a block taken by RequestMemory; null is harmless.
void ReleaseMemory(void* block) noexcept;

// For tests: replaces the allocator and returns the previous one.
Allocator ExchangeAllocatorForTesting(Allocator replacement) noexcept;

}  // namespace pavisto

#endif
