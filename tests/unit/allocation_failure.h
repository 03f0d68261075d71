// Test allocator: counts requests through the allocation seam and can make
// chosen requests fail. Installed for the lifetime of the object.
#ifndef PAVISTO_TESTS_ALLOCATION_FAILURE_H
#define PAVISTO_TESTS_ALLOCATION_FAILURE_H

#include <cstdlib>

#include "storage/allocation.h"

namespace pavisto::test {

class ScopedAllocator {
 public:
  // failAt: the 1-based request number to fail (0 = none); failFrom: fail
  // that request and every later one.
  explicit ScopedAllocator(int failAt = 0, bool failFrom = false) {
    state_ = State{0, 0, failAt, failFrom};
    previous_ = ExchangeAllocatorForTesting(Allocator{&Allocate, &Release});
  }
  ~ScopedAllocator() { ExchangeAllocatorForTesting(previous_); }
  ScopedAllocator(const ScopedAllocator&) = delete;
  ScopedAllocator& operator=(const ScopedAllocator&) = delete;

  int requests() const { return state_.requests; }
  int releases() const { return state_.releases; }
  void FailAt(int request, bool from = false) {
    state_.failAt = request;
    state_.failFrom = from;
  }

 private:
  struct State {
    int requests, releases, failAt;
    bool failFrom;
  };
  static void* Allocate(std::size_t bytes) {
    const int k = ++state_.requests;
    if (state_.failAt != 0 && (k == state_.failAt || (state_.failFrom && k > state_.failAt))) {
      return nullptr;
    }
    return std::malloc(bytes);
  }
  static void Release(void* block) {
    ++state_.releases;
    std::free(block);
  }
  static inline State state_{};
  Allocator previous_{};
};

}  // namespace pavisto::test

#endif
