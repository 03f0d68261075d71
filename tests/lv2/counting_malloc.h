// Counting replacements of malloc and its kin, for the plugin tests: the
// plugin module is loaded into the test process and calls the same malloc,
// so the allocations of its run() and work_response are seen. A test binary
// links counting_malloc.cpp once (and exports its symbols, so the module
// binds to them).
#ifndef PAVISTO_COUNTING_MALLOC_H
#define PAVISTO_COUNTING_MALLOC_H

#include <atomic>

namespace pavisto_test {

// Allocations made on a thread while its g_counting is set: the host's
// audio thread (the test's) is the one counted, not a receiver's.
extern thread_local bool g_counting;
extern std::atomic<long> g_allocations;

}  // namespace pavisto_test

#endif  // PAVISTO_COUNTING_MALLOC_H
