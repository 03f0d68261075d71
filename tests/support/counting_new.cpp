// The counting operator new and delete of counting_new.h.
#include "counting_new.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace pavisto_test {

int g_newCalls = 0;
bool g_countNew = false;
int g_failAt = -1;
int g_nothrowCalls = 0;

}  // namespace pavisto_test

using pavisto_test::g_countNew;
using pavisto_test::g_failAt;
using pavisto_test::g_newCalls;
using pavisto_test::g_nothrowCalls;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t bytes) {
  if (g_countNew) ++g_newCalls;
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  if (g_countNew) ++g_newCalls;
  if (g_failAt >= 0 && g_nothrowCalls++ == g_failAt) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept { return operator new(bytes, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
