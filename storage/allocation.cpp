#include "storage/allocation.h"

#include <cstdlib>

namespace pavisto {
namespace {

void* DefaultAllocate(std::size_t bytes) { return std::malloc(bytes); }
void DefaultRelease(void* block) { std::free(block); }

Allocator g_allocator{&DefaultAllocate, &DefaultRelease};

}  // namespace

void* RequestMemory(std::size_t bytes) noexcept { return g_allocator.allocate(bytes); }

void ReleaseMemory(void* block) noexcept {
  if (block != nullptr) g_allocator.release(block);
}

Allocator ExchangeAllocatorForTesting(Allocator replacement) noexcept {
  const Allocator previous = g_allocator;
  g_allocator = replacement;
  return previous;
}

}  // namespace pavisto
